// Minisign public keys and signatures, checked with libsodium (Ed25519; "ED" signs a BLAKE2b-512 digest).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace appshell::minisign {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// `text` is a public key file (comment line and key line), or the Base64 form of one, or the bare key line.
base::Result<PublicKey> parse_public_key(std::string_view text);

// `signature` is a signature file, or the Base64 form of one. Checks the key id, the signature of the
// message and the global signature over the trusted comment.
base::Status verify(const PublicKey& key, std::string_view message, std::string_view signature);

// Standard Base64 without line breaks; decoding fails on anything else.
base::Result<std::string> base64_decode(std::string_view text);
std::string base64_encode(std::string_view bytes);

}  // namespace appshell::minisign
