/*
 * Decodes minisign key and signature files and checks a package against them. Both parsers split
 * their text into lines, decode the base64 lines and cut fixed byte ranges out of the result, so
 * each length is tested before anything is copied. verify_package compares the key ids, hashes the
 * data, checks the signature of that hash, then the global signature over signature and comment,
 * and reads the comment's words only after that. libsodium is started by whichever function needs
 * it first.
 */
#include "update/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <map>
#include <vector>

namespace mv::update {
namespace {

// What follows this prefix is dropped, since no signature covers it.
constexpr std::string_view UNTRUSTED_PREFIX = "untrusted comment: ";
constexpr std::string_view TRUSTED_PREFIX = "trusted comment: ";
// The trusted comment travels in the manifest; nothing honest is longer.
constexpr std::size_t MAX_COMMENT_BYTES = 1024;

// Lines without their "\n" or "\r\n"; one final line break is allowed.
std::vector<std::string_view> split_lines(std::string_view text) {
  // The views point into text, which must outlive them. "a\nb\n" gives two lines because the loop
  // ends on an empty rest; "a\nb\n\n" gives three, and the exact line counts in the parsers then
  // refuse such a file.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  return lines;
}

// Takes N bytes without looking at from.size(): the caller must have made sure that from holds
// that many, or this reads past its end.
template <std::size_t N>
void copy_bytes(std::array<std::uint8_t, N>& to, std::string_view from) {
  std::copy_n(reinterpret_cast<const std::uint8_t*>(from.data()), N, to.begin());
}

// sodium_init gives 0 on the first start, 1 when already started and -1 on failure. The static
// makes one call even with several threads, and a failure is remembered for the life of the
// process.
bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

}  // namespace

Result<std::string> decode_base64(std::string_view text) {
  if (!sodium_ready()) return fail("the signature library cannot start");
  // Four characters yield at most three bytes, and the extra 3 cover a length that four does not
  // divide. For 56 characters the buffer has 14 * 3 + 3 = 45 bytes, and a key of 42 bytes is what
  // remains after the resize.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  // Given a place for end, libsodium does not fail at a foreign character but stops there and
  // reports success, so end must also be the end of the text. The null ignore list makes line
  // breaks and blanks foreign too.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return fail("not valid base64");
  out.resize(length);
  return out;
}

Result<PublicKey> parse_public_key(std::string_view base64_of_file) {
  auto file = decode_base64(base64_of_file);
  if (!file) return fail("the update key is not base64 text: " + file.error());
  auto lines = split_lines(*file);
  if (lines.size() != 2 || !lines[0].starts_with(UNTRUSTED_PREFIX))
    return fail("the update key is not a minisign public-key file");
  auto bytes = decode_base64(lines[1]);
  // 42 bytes are 2 of algorithm, 8 of key id and 32 of key; the substr calls below rely on this
  // length.
  if (!bytes || bytes->size() != 42 || bytes->compare(0, 2, "Ed") != 0)
    return fail("the update key is not a minisign Ed25519 public key");
  PublicKey key;
  copy_bytes(key.key_id, std::string_view(*bytes).substr(2, 8));
  copy_bytes(key.key, std::string_view(*bytes).substr(10, 32));
  return key;
}

Result<Signature> parse_signature(std::string_view file_text) {
  auto lines = split_lines(file_text);
  if (lines.size() != 4 || !lines[0].starts_with(UNTRUSTED_PREFIX) ||
      !lines[2].starts_with(TRUSTED_PREFIX))
    return fail("the package signature is not a minisign signature file");
  auto sig = decode_base64(lines[1]);
  auto global = decode_base64(lines[3]);
  // 74 bytes are 2 of algorithm, 8 of key id and 64 of signature. Which algorithm it is gets
  // judged in verify_package, not here.
  if (!sig || sig->size() != 74 || !global || global->size() != 64)
    return fail("the package signature is damaged");
  Signature out;
  copy_bytes(out.algorithm, std::string_view(*sig).substr(0, 2));
  copy_bytes(out.key_id, std::string_view(*sig).substr(2, 8));
  copy_bytes(out.signature, std::string_view(*sig).substr(10, 64));
  out.trusted_comment = std::string(lines[2].substr(TRUSTED_PREFIX.size()));
  if (out.trusted_comment.size() > MAX_COMMENT_BYTES)
    return fail("the package signature's trusted comment is too long");
  copy_bytes(out.global_signature, *global);
  return out;
}

Status check_trusted_comment(std::string_view comment, std::string_view version,
                             std::string_view platform) {
  std::map<std::string_view, std::string_view> words;
  while (!comment.empty()) {
    auto end = comment.find_first_of(" \t");
    std::string_view word = comment.substr(0, end);
    comment = end == std::string_view::npos ? std::string_view() : comment.substr(end + 1);
    if (word.empty()) continue;
    // The first colon ends the key, so "file:a:b" gives the key file and the value "a:b". Words
    // without a colon are passed over.
    auto colon = word.find(':');
    if (colon == std::string_view::npos) continue;
    // A second value for a key could make two readers disagree: refused.
    if (!words.emplace(word.substr(0, colon), word.substr(colon + 1)).second)
      return fail("the signed comment names \"" + std::string(word.substr(0, colon)) + "\" twice");
  }
  auto signed_version = words.find("version");
  // Compared as text, not as parsed versions: the comment must spell the version just as the offer
  // does.
  if (signed_version == words.end() || signed_version->second != version)
    return fail("the package is signed for another version than the offered " +
                std::string(version) + " (signed: " +
                (signed_version == words.end() ? std::string("none")
                                               : std::string(signed_version->second)) +
                ")");
  auto signed_platform = words.find("platform");
  if (signed_platform == words.end() || signed_platform->second != platform)
    return fail("the package is signed for another platform than " + std::string(platform));
  return done();
}

Status verify_package(const PublicKey& key, const Signature& signature, std::string_view data,
                      std::string_view version, std::string_view platform) {
  if (!sodium_ready()) return fail("the signature library cannot start");
  // Case matters: the public-key file carries "Ed", an accepted signature "ED".
  if (signature.algorithm != std::array<std::uint8_t, 2>{'E', 'D'})
    return fail("the package signature is not of the prehashed kind this program accepts");
  // An equal id proves nothing yet; it only gives a clearer error than a failed signature check
  // would.
  if (signature.key_id != key.key_id)
    return fail("the package is signed with another key than the update key");
  std::array<std::uint8_t, 64> digest{};
  crypto_generichash(digest.data(), digest.size(),
                     reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
  if (crypto_sign_verify_detached(signature.signature.data(), digest.data(), digest.size(),
                                  key.key.data()) != 0)
    return fail("the package's signature does not match: the package is damaged or forged");
  // The signed message is the 64 raw signature bytes followed directly by the comment without its
  // prefix. This ties the comment to this one signature, so it cannot be moved to another package.
  std::string global(signature.signature.begin(), signature.signature.end());
  global += signature.trusted_comment;
  if (crypto_sign_verify_detached(signature.global_signature.data(),
                                  reinterpret_cast<const unsigned char*>(global.data()),
                                  global.size(), key.key.data()) != 0)
    return fail("the package signature's trusted comment does not match its signature");
  // Last, because the comment's words count for nothing until the global signature holds.
  return check_trusted_comment(signature.trusted_comment, version, platform);
}

}  // namespace mv::update
