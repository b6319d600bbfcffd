/*
 * Reads minisign keys and signatures from text and checks a message against them with libsodium.
 * parse_public_key and verify both pass their input through unwrap, which accepts the file itself
 * or its Base64 form, and then split it with lines_of. The decoded key and signature records share
 * one layout: two algorithm letters, eight bytes of key id, then the key or signature itself. No
 * state is kept between calls, and a failure comes back as an error text.
 */
#include "platform/appshell/minisign.h"

#include <sodium.h>

#include <cstring>
#include <vector>

namespace appshell::minisign {

// CR and LF are skipped wherever they stand. Given an end pointer, libsodium stops at the first
// foreign character without failing, so comparing that pointer with the end of the text is what
// refuses trailing characters.
base::Result<std::string> base64_decode(std::string_view text) {
  std::string out(text.size(), '\0');
  std::size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), "\r\n",
                        &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return base::err("not valid Base64");
  }
  out.resize(len);
  return out;
}

std::string base64_encode(std::string_view bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  // The encoded length counts a terminating NUL, which must not stay in the string: three bytes
  // reserve five characters and leave four.
  out.resize(std::strlen(out.c_str()));
  return out;
}

namespace {

std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // The `<=` lets a text that ends in a newline yield a last empty line, and an empty text one
  // empty line.
  while (start <= text.size()) {
    auto nl = text.find('\n', start);
    std::string line(text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

// A file given as Base64 of its text: decode it when it does not look like the file itself.
std::string unwrap(std::string_view text) {
  std::string_view t = text;
  while (!t.empty() && (t.back() == '\n' || t.back() == '\r' || t.back() == ' ')) t.remove_suffix(1);
  if (t.rfind("untrusted comment:", 0) == 0) return std::string(t);
  auto decoded = base64_decode(t);
  // A bare key line is valid Base64 too, but decodes to key bytes rather than to a comment line,
  // so it is handed back as it came.
  if (decoded && decoded->rfind("untrusted comment:", 0) == 0) return *decoded;
  return std::string(t);
}

}  // namespace

base::Result<PublicKey> parse_public_key(std::string_view text) {
  std::string file = unwrap(text);
  std::string key_line;
  for (const auto& l : lines_of(file)) {
    if (l.empty() || l.rfind("untrusted comment:", 0) == 0) continue;
    key_line = l;
    break;
  }
  // With no key line found this decodes an empty string, and the length check below refuses it.
  auto raw = base64_decode(key_line);
  // 42 bytes are 2 letters, 8 of key id and 32 of key, which is what the copies below rely on.
  if (!raw || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd') {
    return base::err("the updater's public key is not a minisign public key");
  }
  PublicKey k;
  std::memcpy(k.key_id.data(), raw->data() + 2, 8);
  std::memcpy(k.key.data(), raw->data() + 10, 32);
  return k;
}

base::Status verify(const PublicKey& key, std::string_view message, std::string_view signature) {
  std::string file = unwrap(signature);
  auto lines = lines_of(file);
  // The order is fixed: comment, signature, trusted comment, global signature. Further lines are
  // ignored.
  if (lines.size() < 4 || lines[0].rfind("untrusted comment:", 0) != 0 ||
      lines[2].rfind("trusted comment: ", 0) != 0) {
    return base::err("the signature is not a minisign signature");
  }
  auto sig = base64_decode(lines[1]);
  auto global = base64_decode(lines[3]);
  // 74 bytes are 2 letters, 8 of key id and a 64-byte signature.
  if (!sig || sig->size() != 74 || !global || global->size() != 64) {
    return base::err("the signature is not a minisign signature");
  }
  bool prehashed = (*sig)[0] == 'E' && (*sig)[1] == 'D';
  bool legacy = (*sig)[0] == 'E' && (*sig)[1] == 'd';
  if (!prehashed && !legacy) return base::err("unsupported signature algorithm");
  if (std::memcmp(sig->data() + 2, key.key_id.data(), 8) != 0) {
    return base::err("the signature was made with another key");
  }
  const auto* sig_bytes = reinterpret_cast<const unsigned char*>(sig->data() + 10);
  int bad;
  if (prehashed) {
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                       nullptr, 0);
    bad = crypto_sign_verify_detached(sig_bytes, digest, sizeof digest, key.key.data());
  } else {
    bad = crypto_sign_verify_detached(sig_bytes, reinterpret_cast<const unsigned char*>(message.data()),
                                      message.size(), key.key.data());
  }
  if (bad) return base::err("the signature does not match the data");
  std::string trusted = lines[2].substr(std::strlen("trusted comment: "));
  // The global signature covers the 64 raw signature bytes followed by the trusted comment without
  // its prefix, so a comment taken from another signature fails here.
  std::string signed_comment(sig->data() + 10, 64);
  signed_comment += trusted;
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()),
                                  reinterpret_cast<const unsigned char*>(signed_comment.data()),
                                  signed_comment.size(), key.key.data())) {
    return base::err("the signature's trusted comment was altered");
  }
  return base::ok();
}

}  // namespace appshell::minisign
