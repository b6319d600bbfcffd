// Build tool: turns the web build's output folder into the embedded asset table (a generated C++ file
// holding the keys and hashes, and one blob of brotli streams that the C++ file includes).
#include <brotli/encode.h>
#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string compress(const std::string& data) {
  std::string out(BrotliEncoderMaxCompressedSize(data.size()) + 64, '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(9, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                             reinterpret_cast<const uint8_t*>(data.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    std::cerr << "brotli compression failed\n";
    std::exit(1);
  }
  out.resize(size);
  return out;
}

std::string sha256_source(const std::string& data) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(data.data()), data.size());
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return std::string("'sha256-") + b64 + "'";
}

std::string c_string(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char b[8];
      std::snprintf(b, sizeof b, "\\%03o", c);
      out += b;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// The path as it must appear inside the asm string: \"path\" with the C escapes of both levels.
std::string quoted_inner(const std::string& path) {
  std::string twice = c_string(c_string(path));
  return twice.substr(1, twice.size() - 2);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::cerr << "usage: orvelane_asset_gen <web build folder> <out.cpp> <out.bin> [function name]\n";
    return 2;
  }
  std::string function = argc == 5 ? argv[4] : "embedded_assets";
  std::string blob_symbol = "orvelane_" + function + "_blob";
  if (sodium_init() < 0) return 1;
  fs::path dist = argv[1];
  struct Entry {
    std::string key;
    std::size_t offset, size;
  };
  std::vector<std::pair<std::string, fs::path>> files;
  std::error_code ec;
  if (fs::is_directory(dist, ec)) {
    for (const auto& e : fs::recursive_directory_iterator(dist)) {
      if (!e.is_regular_file()) continue;
      files.emplace_back("/" + fs::relative(e.path(), dist).generic_string(), e.path());
    }
  }
  std::sort(files.begin(), files.end());
  std::string blob;
  std::vector<Entry> entries;
  std::vector<std::string> script_hashes;
  for (const auto& [key, path] : files) {
    std::string data = read_file(path);
    std::string packed = compress(data);
    entries.push_back({key, blob.size(), packed.size()});
    blob += packed;
    if (path.extension() == ".js" || path.extension() == ".mjs") script_hashes.push_back(sha256_source(data));
  }
  {
    std::ofstream out(argv[3], std::ios::binary | std::ios::trunc);
    out << blob;
  }
  std::ostringstream cpp;
  cpp << "// Generated from the web build by orvelane_asset_gen; do not edit.\n"
      << "#include \"config/assets.h\"\n\n"
      << "asm(\".section .rodata\\n\"\n"
      << "    \".balign 16\\n\"\n"
      << "    \".local " << blob_symbol << "\\n\"\n"
      << "    \"" << blob_symbol << ":\\n\"\n"
      << "    \".incbin " << quoted_inner(fs::absolute(argv[3]).string()) << "\\n\"\n"
      << "    \".byte 0\\n\"\n"
      << "    \".previous\\n\");\n"
      << "extern \"C\" const unsigned char " << blob_symbol << "[];\n\n"
      << "namespace config {\nnamespace {\n\nconstexpr AssetRecord kRecords[] = {\n";
  for (const auto& e : entries) cpp << "    {" << c_string(e.key) << ", " << e.offset << ", " << e.size << "},\n";
  if (entries.empty()) cpp << "    {\"\", 0, 0},\n";
  cpp << "};\n\nconstexpr AssetHash kScriptHashes[] = {\n";
  for (const auto& h : script_hashes) cpp << "    {AssetHash::Kind::Script, " << c_string(h) << "},\n";
  if (script_hashes.empty()) cpp << "    {AssetHash::Kind::Script, \"\"},\n";
  cpp << "};\n\n}  // namespace\n\nconst EmbeddedAssetTable& " << function << "() {\n"
      << "  static const EmbeddedAssetTable table{kRecords, " << entries.size() << ", " << blob_symbol
      << ", kScriptHashes, " << script_hashes.size() << "};\n"
      << "  return table;\n}\n\n}  // namespace config\n";
  std::string text = cpp.str();
  // Leave an unchanged file alone so that nothing recompiles for nothing.
  if (read_file(argv[2]) != text) {
    std::ofstream out(argv[2], std::ios::trunc);
    out << text;
  }
  return 0;
}
