/*
 * Reads the downloaded policy from JSON and writes the answer as JSON, both through the records
 * codec.
 */
#include "app/records/update_policy.h"

#include "app/records/codec.h"

namespace records {

base::Result<RemoteUpdatePolicy> parse_remote_update_policy(std::string_view bytes) {
  return read_document<RemoteUpdatePolicy>(bytes);
}
std::string write_update_policy(const UpdatePolicy& policy) { return to_json(policy); }

}  // namespace records
