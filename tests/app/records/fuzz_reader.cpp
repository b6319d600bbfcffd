// libFuzzer target of the record reader: no input may crash it, a record that reads must read back
// the same after writing, and reading through a tiny stream buffer must give the same outcome
// (record or message with position) as reading the whole text.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/records/codec.h"
#include "app/records/recovery_marker.h"
#include "app/records/search_index.h"
#include "app/records/update_policy.h"

namespace {

template <class R>
void check(std::string_view text) {
  base::Result<R> whole = records::read_document<R>(text);
  std::size_t pos = 0;
  base::Result<R> streamed = records::read_document<R>(
      [&](char* buf, std::size_t cap, std::string&) -> std::optional<std::size_t> {
        std::size_t n = std::min(cap, text.size() - pos);
        std::copy_n(text.data() + pos, n, buf);
        pos += n;
        return n;
      },
      3);
  if (whole.has_value() != streamed.has_value()) std::abort();
  if (!whole) {
    if (whole.error() != streamed.error()) std::abort();
    return;
  }
  if (!(*whole == *streamed)) std::abort();
  for (records::Style style : {records::Style::compact, records::Style::pretty}) {
    base::Result<R> again = records::read_document<R>(records::to_json(*whole, style));
    if (!again || !(*again == *whole)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  check<records::RecoveryMarker>(text);
  check<records::RemoteUpdatePolicy>(text);
  check<records::PersistedIndex>(text);
  nlohmann::json value;
  std::string error;
  if (records::parse_json_document(text, value, error)) {
    auto policy = records::read_value<records::RemoteUpdatePolicy>(value);
    (void)policy;
  }
  return 0;
}
