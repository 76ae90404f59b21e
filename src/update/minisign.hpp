#pragma once
// minisign signatures, checked with libsodium. Only the prehashed form ("ED": Ed25519 over the
// BLAKE2b-512 of the file) is accepted; the trusted comment is covered by the global signature
// and must name the offered version and platform, so an older signed package cannot be
// replayed as a newer one.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace mv::update {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  std::array<std::uint8_t, 2> algorithm{};
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// Standard base64 with padding; the whole text must decode.
Result<std::string> decode_base64(std::string_view text);

// The base64 text of a whole minisign public-key file (as the build setting holds it).
Result<PublicKey> parse_public_key(std::string_view base64_of_file);

// The text of a whole .minisig file.
Result<Signature> parse_signature(std::string_view file_text);

// Signature of data, global signature of the comment, then the comment's version and platform.
Status verify_package(const PublicKey& key, const Signature& signature, std::string_view data,
                      std::string_view version, std::string_view platform);

// "version:1.2.3 platform:linux-x86_64" (other key:value words, such as a timestamp, allowed).
Status check_trusted_comment(std::string_view comment, std::string_view version,
                             std::string_view platform);

}  // namespace mv::update
