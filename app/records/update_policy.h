// The update policy: `RemoteUpdatePolicy` as downloaded (every key may be absent) and the
// `UpdatePolicy` answer of `load_update_policy` (compact).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/records/record.h"
#include "base/result.h"

namespace records {

// Each member is an optional, so a key that was absent stays distinct from a value that was sent:
// hotUpdateForce can be unset, false or true.
struct RemoteUpdatePolicy {
  std::optional<std::string> minSupportedVersion;
  std::optional<std::string> hotUpdateVersion;
  std::optional<std::string> hotUpdateUrl;
  std::optional<bool> hotUpdateForce;
  std::optional<std::string> hotUpdateMessage;
  bool operator==(const RemoteUpdatePolicy&) const = default;
};

// The plain members have a value in any answer, while the optional ones can be left unset. A
// default-constructed policy does not force an update, and its source is empty until the caller
// sets it.
struct UpdatePolicy {
  std::string minSupportedVersion;
  bool forceUpdate = false;
  std::optional<std::string> message;
  std::optional<std::string> hotUpdateVersion;
  std::optional<std::string> hotUpdateUrl;
  std::optional<bool> hotUpdateForce;
  std::optional<std::string> hotUpdateMessage;
  std::string source;  // "remote" or "fallback"
  // Compares source as well, so a "remote" and a "fallback" answer with otherwise equal members
  // are unequal.
  bool operator==(const UpdatePolicy&) const = default;
};

// The bytes of the downloaded body; failures are reader messages with their position.
base::Result<RemoteUpdatePolicy> parse_remote_update_policy(std::string_view bytes);
std::string write_update_policy(const UpdatePolicy& policy);

template <>
struct Record<RemoteUpdatePolicy> {
  using T = RemoteUpdatePolicy;
  static constexpr std::string_view name = "RemoteUpdatePolicy";
  // Ties each JSON key to its member. A member added to the struct needs an entry here too, since
  // operator== picks it up by itself but this list does not.
  static constexpr auto fields = std::make_tuple(
      optional("minSupportedVersion", &T::minSupportedVersion), optional("hotUpdateVersion", &T::hotUpdateVersion),
      optional("hotUpdateUrl", &T::hotUpdateUrl), optional("hotUpdateForce", &T::hotUpdateForce),
      optional("hotUpdateMessage", &T::hotUpdateMessage));
};

template <>
struct Record<UpdatePolicy> {
  using T = UpdatePolicy;
  static constexpr std::string_view name = "UpdatePolicy";
  // The choice follows the member's type: required for the plain members, optional for the
  // std::optional ones.
  static constexpr auto fields = std::make_tuple(
      required("minSupportedVersion", &T::minSupportedVersion), required("forceUpdate", &T::forceUpdate),
      optional("message", &T::message), optional("hotUpdateVersion", &T::hotUpdateVersion),
      optional("hotUpdateUrl", &T::hotUpdateUrl), optional("hotUpdateForce", &T::hotUpdateForce),
      optional("hotUpdateMessage", &T::hotUpdateMessage), required("source", &T::source));
};

}  // namespace records
