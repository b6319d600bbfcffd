// What lies under a point of the desktop view, through UI Automation: an icon (a list item) or the
// view's empty space. Used by the double-click worker in its multithreaded apartment.
#pragma once

#include <memory>

#include "base/result.h"
#include "platform/win/types.h"

namespace shell {

// Owns the UI Automation object.
struct DesktopHitTester;
struct DesktopHitTesterDeleter {
  void operator()(DesktopHitTester* t) const;
};
using DesktopHitTesterPtr = std::unique_ptr<DesktopHitTester, DesktopHitTesterDeleter>;

// None when the UI Automation object cannot be created.
DesktopHitTesterPtr create_desktop_hit_tester();

enum class DesktopHit { EmptyArea, OnIcon };
// The element under the point and at most five of its ancestors decide: a list item is an icon, the
// list view itself empty space; a missing parent or six elements without an answer count as empty.
// A failed ElementFromPoint, tree walker or control-type query is an error (the Windows error text).
base::Result<DesktopHit> desktop_hit_test(DesktopHitTester& tester, win::POINT point);

}  // namespace shell
