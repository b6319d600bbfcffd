// The compact layouts of the files subsystem's command results.
#include <gtest/gtest.h>

#include "files/listing.h"
#include "files/path_key.h"
#include "files/taskbar_pins.h"

namespace {

using namespace records;

// Pins the exact JSON text of the listing and taskbar records, so a renamed, reordered or dropped
// field fails.
TEST(FilesRecords, Layouts) {
  // Fields are filled by position, so reordering the struct breaks this line too. Empty optionals
  // are written as null, not left out.
  DesktopEntry plain{"a.txt", "C:\\a.txt", "txt", FileKind::document, {}, {}, {}, {}, 12, 1700000000, {}};
  EXPECT_EQ(write_json(plain),
            R"({"name":"a.txt","path":"C:\\a.txt","extension":"txt","kind":"document","shortcutTargetKind":null,"shortcutTargetExtension":null,"shortcutTargetPath":null,"shortcutTargetSize":null,"size":12,"modifiedAt":1700000000,"icon":null})");
  EXPECT_EQ(file_kind_name(FileKind::document), "document");
  EXPECT_EQ(file_kind_name(FileKind::other), "other");
  // An empty list is written as [].
  EXPECT_EQ(write_json(TaskbarPinnedApps{{{"记事本", "C:\\n.lnk", std::nullopt, std::string("C:\\n.exe"), false}}, {}}),
            R"({"apps":[{"name":"记事本","path":"C:\\n.lnk","icon":null,"targetPath":"C:\\n.exe","searchOnly":false}],"missingApps":[]})");
}

}  // namespace
