// Hashes and codecs fixed bit for bit: SipHash (1-3 with a zero key by default, incremental),
// FNV-1a 64, 16-digit lower-case hex, and standard padded Base64 (RFC 4648) whose strict decoder
// accepts only the canonical form.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace base {

// SipHash-c-d over a byte stream fed in pieces; the last block carries the length modulo 256.
template <int CRounds, int DRounds>
class SipHasher {
 public:
  explicit SipHasher(std::uint64_t k0 = 0, std::uint64_t k1 = 0);
  void write(std::string_view bytes);
  void write_u8(std::uint8_t b) { write(std::string_view(reinterpret_cast<const char*>(&b), 1)); }
  void write_u32_le(std::uint32_t v);
  void write_u64_le(std::uint64_t v);
  void write_u128_le(std::uint64_t low, std::uint64_t high) {
    write_u64_le(low);
    write_u64_le(high);
  }
  std::uint64_t finish() const;

 private:
  void compress(std::uint64_t m);
  std::uint64_t v_[4];
  std::uint64_t tail_ = 0;  // pending bytes, little-endian
  unsigned tail_len_ = 0;
  std::uint64_t length_ = 0;
};

using SipHasher13 = SipHasher<1, 3>;
using SipHasher24 = SipHasher<2, 4>;

// FNV-1a 64 (offset basis 0xcbf29ce484222325, prime 0x100000001b3).
std::uint64_t fnv1a64(std::string_view bytes);

// Exactly 16 lower-case hexadecimal digits, zero-padded.
std::string hex16(std::uint64_t v);

// Standard alphabet with "+" and "/", "=" padding, no line breaks.
std::string base64_encode(std::string_view bytes);
// Rejects anything but the canonical encoding: wrong length, foreign characters (white space too),
// misplaced or missing padding, non-zero trailing bits. Error "invalid base64".
Result<std::string> base64_decode(std::string_view text);

}  // namespace base
