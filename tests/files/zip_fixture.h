// ZIP archives written byte by byte, so a test can state sizes, flags and methods that a well-behaved
// writer would never produce (declared sizes that lie, encrypted entries), and deflate streams of
// zeros of any length built from one repeated block.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zip_fixture {

struct Entry {
  std::string name;
  std::string data;  // as stored (already deflated when method is 8)
  std::uint64_t declared_size = 0;
  std::uint32_t crc = 0;
  std::uint16_t method = 0;
  std::uint16_t flags = 0;  // bit 0: encrypted
};

inline Entry stored(std::string name, std::string data) {
  Entry e{std::move(name), std::move(data)};
  e.declared_size = e.data.size();
  e.crc = static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), e.data.size()));
  return e;
}

inline void put16(std::string& o, std::uint32_t v) {
  o += static_cast<char>(v & 0xFF);
  o += static_cast<char>((v >> 8) & 0xFF);
}
inline void put32(std::string& o, std::uint32_t v) {
  put16(o, v & 0xFFFF);
  put16(o, v >> 16);
}

inline std::string archive(const std::vector<Entry>& entries) {
  std::string out, central;
  for (const Entry& e : entries) {
    const auto offset = static_cast<std::uint32_t>(out.size());
    put32(out, 0x04034b50);
    put16(out, 20);
    put16(out, e.flags);
    put16(out, e.method);
    put32(out, 0);  // time and date
    put32(out, e.crc);
    put32(out, static_cast<std::uint32_t>(e.data.size()));
    put32(out, static_cast<std::uint32_t>(e.declared_size));
    put16(out, static_cast<std::uint32_t>(e.name.size()));
    put16(out, 0);
    out += e.name;
    out += e.data;
    put32(central, 0x02014b50);
    put16(central, 20);
    put16(central, 20);
    put16(central, e.flags);
    put16(central, e.method);
    put32(central, 0);
    put32(central, e.crc);
    put32(central, static_cast<std::uint32_t>(e.data.size()));
    put32(central, static_cast<std::uint32_t>(e.declared_size));
    put16(central, static_cast<std::uint32_t>(e.name.size()));
    put32(central, 0);  // extra and comment lengths
    put32(central, 0);  // disk and internal attributes
    put32(central, 0);  // external attributes
    put32(central, offset);
    central += e.name;
  }
  const auto cd_offset = static_cast<std::uint32_t>(out.size());
  out += central;
  put32(out, 0x06054b50);
  put32(out, 0);
  put16(out, static_cast<std::uint32_t>(entries.size()));
  put16(out, static_cast<std::uint32_t>(entries.size()));
  put32(out, static_cast<std::uint32_t>(central.size()));
  put32(out, cd_offset);
  put16(out, 0);
  return out;
}

// A raw deflate stream of `mebibytes` MiB of zeros: one block after a full flush repeated, so a
// stream that inflates to gigabytes is made in milliseconds. `crc` receives the zeros' CRC-32.
inline std::string deflated_zeros(std::uint64_t mebibytes, std::uint32_t* crc = nullptr) {
  const std::string mib(1 << 20, '\0');
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
  auto run = [&](const std::string& in, int flush) {
    std::string out(deflateBound(&z, in.size()) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, flush);
    out.resize(out.size() - z.avail_out);
    return out;
  };
  std::string stream = run(mib, Z_FULL_FLUSH);
  const std::string block = mebibytes > 1 ? run(mib, Z_FULL_FLUSH) : std::string();
  for (std::uint64_t i = 1; i < mebibytes; ++i) stream += block;
  stream += run(std::string(), Z_FINISH);
  deflateEnd(&z);
  if (crc) {
    uLong c = crc32(0, nullptr, 0);
    const uLong one = crc32(0, reinterpret_cast<const Bytef*>(mib.data()), mib.size());
    for (std::uint64_t i = 0; i < mebibytes; ++i) c = crc32_combine(c, one, 1 << 20);
    *crc = static_cast<std::uint32_t>(c);
  }
  return stream;
}

}  // namespace zip_fixture
