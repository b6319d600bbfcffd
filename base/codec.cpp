/*
 * Holds a streaming SipHash, 64-bit FNV-1a, fixed-width hex and strict base64. The hasher gathers
 * input into 8-byte words in `tail_`, mixes each full word into `v_`, and folds the remainder and
 * the length in at the end. The base64 functions share one alphabet, which the decoder looks up
 * through a reverse table built at compile time.
 */
#include "base/codec.h"

#include <array>
#include <bit>

namespace base {
namespace {

inline void sip_round(std::uint64_t (&v)[4]) {
  v[0] += v[1];
  v[1] = std::rotl(v[1], 13);
  v[1] ^= v[0];
  v[0] = std::rotl(v[0], 32);
  v[2] += v[3];
  v[3] = std::rotl(v[3], 16);
  v[3] ^= v[2];
  v[0] += v[3];
  v[3] = std::rotl(v[3], 21);
  v[3] ^= v[0];
  v[2] += v[1];
  v[1] = std::rotl(v[1], 17);
  v[1] ^= v[2];
  v[2] = std::rotl(v[2], 32);
}

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Maps a character to its 6-bit value, 'A' to 0 and '/' to 63; -1 marks every byte outside the
// alphabet, '=' included.
constexpr std::array<int8_t, 256> decode_table() {
  std::array<int8_t, 256> t{};
  for (auto& x : t) x = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
  return t;
}
constexpr auto kDecode = decode_table();

}  // namespace

template <int C, int D>
SipHasher<C, D>::SipHasher(std::uint64_t k0, std::uint64_t k1)
    : v_{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
         k1 ^ 0x7465646279746573ULL} {}

template <int C, int D>
void SipHasher<C, D>::compress(std::uint64_t m) {
  v_[3] ^= m;
  for (int i = 0; i < C; ++i) sip_round(v_);
  v_[0] ^= m;
}

template <int C, int D>
void SipHasher<C, D>::write(std::string_view bytes) {
  length_ += bytes.size();
  for (unsigned char b : bytes) {
    // Fills the word from its low byte up: bytes 01 02 give 0x0201. The partial word survives
    // between calls, so writing "ab" and then "c" hashes the same as "abc"; callers who need the
    // boundary must write it themselves.
    tail_ |= static_cast<std::uint64_t>(b) << (8 * tail_len_);
    if (++tail_len_ == 8) {
      compress(tail_);
      tail_ = 0;
      tail_len_ = 0;
    }
  }
}

template <int C, int D>
void SipHasher<C, D>::write_u32_le(std::uint32_t v) {
  char b[4];
  // Splitting by shifts gives the same bytes, and so the same hash, whatever the machine's byte
  // order.
  for (int i = 0; i < 4; ++i) b[i] = static_cast<char>(v >> (8 * i));
  write(std::string_view(b, 4));
}

template <int C, int D>
void SipHasher<C, D>::write_u64_le(std::uint64_t v) {
  char b[8];
  for (int i = 0; i < 8; ++i) b[i] = static_cast<char>(v >> (8 * i));
  write(std::string_view(b, 8));
}

template <int C, int D>
std::uint64_t SipHasher<C, D>::finish() const {
  // Finishing a copy leaves this hasher as it was, so more can be written and finish called again.
  SipHasher copy = *this;
  // At most 7 bytes are pending, so the top byte is free for the length modulo 256: after the
  // bytes 01 02 03 the word is 0x0300000000030201.
  const std::uint64_t last = copy.tail_ | ((length_ & 0xFF) << 56);
  copy.compress(last);
  copy.v_[2] ^= 0xFF;
  for (int i = 0; i < D; ++i) sip_round(copy.v_);
  return copy.v_[0] ^ copy.v_[1] ^ copy.v_[2] ^ copy.v_[3];
}

// The template bodies live in this source file, so another pair of round counts needs its own line
// here to link.
template class SipHasher<1, 3>;
template class SipHasher<2, 4>;

// Each byte is xored in before the multiplication, which wraps modulo 2^64. Empty input returns
// the starting value.
std::uint64_t fnv1a64(std::string_view bytes) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (unsigned char b : bytes) {
    h ^= b;
    h *= 0x100000001b3ULL;
  }
  return h;
}

std::string hex16(std::uint64_t v) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out(16, '0');
  // Fills from the last digit backwards and keeps leading zeros: 0x2a becomes "000000000000002a".
  for (int i = 15; i >= 0; --i, v >>= 4) out[static_cast<size_t>(i)] = digits[v & 0xF];
  return out;
}

std::string base64_encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Three bytes make 24 bits, cut into four 6-bit indexes: "Man" is 0x4D616E and gives "TWFu".
    const std::uint32_t n = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8 |
                            static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[n >> 18];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  const size_t rest = bytes.size() - i;
  if (rest > 0) {
    // One or two leftover bytes sit at the top of the 24 bits with zeros below, so "M" gives
    // "TQ==".
    std::uint32_t n = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[n >> 18];
    out += kAlphabet[(n >> 12) & 63];
    out += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

Result<std::string> base64_decode(std::string_view text) {
  const auto invalid = [] { return err("invalid base64"); };
  if (text.size() % 4 != 0) return invalid();
  size_t pad = 0;
  // A non-empty text has at least 4 characters after the length check, so the second to last
  // exists.
  if (!text.empty() && text.back() == '=') pad = text[text.size() - 2] == '=' ? 2 : 1;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    const size_t data = last ? 4 - pad : 4;
    std::uint32_t n = 0;
    for (size_t j = 0; j < 4; ++j) {
      // Padding adds zero bits, which keeps the real digits in their usual places within the 24
      // bits.
      int8_t d = 0;
      if (j < data) {
        d = kDecode[static_cast<unsigned char>(text[i + j])];
        if (d < 0) return invalid();  // also catches "=" in the middle
      }
      n = n << 6 | static_cast<std::uint32_t>(d);
    }
    // Bits below the last whole byte must be zero, or two texts would decode alike.
    if ((pad == 1 && last && (n & 0xFF) != 0) || (pad == 2 && last && (n & 0xFFFF) != 0)) return invalid();
    // "TQ==" arrives here as 0x4D0000 and yields "M" alone; "TR==" makes 0x4D1000 and was refused
    // above.
    out += static_cast<char>(n >> 16);
    if (data >= 3) out += static_cast<char>((n >> 8) & 0xFF);
    if (data == 4) out += static_cast<char>(n & 0xFF);
  }
  return out;
}

}  // namespace base
