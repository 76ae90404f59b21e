// minisign checks against signatures made here with libsodium in the tool's own formats.
#include <gtest/gtest.h>

#include "update/minisign.hpp"
#include "update_fixture.hpp"

namespace mv::update {
namespace {

// The timestamp is an extra word that verification must ignore; only version and platform are
// compared.
constexpr std::string_view COMMENT = "timestamp:1700000000 version:1.0.10 platform:linux-x86_64";

// Runs the whole chain from text to verdict and returns the first error, whichever stage it comes
// from. The tests can therefore match on the message alone.
Status verify_with(const test::TestKey& trusted, const std::string& minisig, std::string_view data,
                   std::string_view version = "1.0.10") {
  auto key = parse_public_key(trusted.public_file_base64());
  if (!key) return fail(key.error());
  auto sig = parse_signature(minisig);
  if (!sig) return fail(sig.error());
  return verify_package(*key, *sig, data, version, "linux-x86_64");
}

TEST(UpdateSignature, AcceptsOnlyTheTrustedKeysPrehashedSignatureOfTheOfferedVersion) {
  // Each key has its own random id, which lets a signature by the other one be reported as made
  // with another key.
  test::TestKey trusted, other;
  const std::string data = "package bytes";
  std::string good = trusted.sign(data, COMMENT);
  EXPECT_TRUE(verify_with(trusted, good, data).ok()) << verify_with(trusted, good, data).error();

  std::string flipped = data;
  // Flips the lowest bit of 'k', making it 'j'; the length stays the same.
  flipped[3] ^= 1;
  // The comment is signed with the signature; changing it breaks the global signature.
  std::string edited = good;
  // "version:1.0.10" is 14 characters, and so is its replacement. The signature over the data
  // stays valid, so only the second signature can reveal the change.
  edited.replace(edited.find("version:1.0.10"), 14, "version:1.0.99");

  // The cases with another version or platform are signed anew with the trusted key, so their
  // signatures hold and the comment alone causes the refusal. Offering "1.0.1" against a signed
  // "1.0.10" shows that a matching prefix is not enough.
  const std::pair<Status, const char*> cases[] = {
      {verify_with(trusted, good, flipped), "does not match"},
      {verify_with(trusted, other.sign(data, COMMENT), data), "another key"},
      {verify_with(trusted, trusted.sign(data, COMMENT, "Ed"), data), "prehashed"},
      {verify_with(trusted, edited, data), "trusted comment does not match"},
      {verify_with(trusted, trusted.sign(data, "version:1.0.9 platform:linux-x86_64"), data),
       "another version"},
      {verify_with(trusted, trusted.sign(data, "version:1.0.10 platform:linux-aarch64"), data),
       "another platform"},
      {verify_with(trusted, trusted.sign(data, "platform:linux-x86_64"), data), "another version"},
      {verify_with(trusted, good, data, "1.0.1"), "another version"},
      {verify_with(trusted, "", data), "not a minisign signature file"},
      {verify_with(trusted, good.substr(0, good.size() / 2), data),
       "not a minisign signature file"},
  };
  for (const auto& [status, expected] : cases) {
    ASSERT_FALSE(status.ok()) << expected;
    EXPECT_NE(status.error().find(expected), std::string::npos) << status.error();
  }
}

TEST(UpdateSignature, TrustedCommentWords) {
  EXPECT_TRUE(
      check_trusted_comment("version:2.0.0 platform:linux-x86_64", "2.0.0", "linux-x86_64").ok());
  // The order of words, doubled spaces and unknown words such as file: make no difference.
  EXPECT_TRUE(check_trusted_comment("platform:linux-x86_64  file:x.tar.gz version:2.0.0", "2.0.0",
                                    "linux-x86_64")
                  .ok());
  // Words must match exactly and be present. A second version word is refused even though the
  // first one matches, and so are a longer number, a space after the colon, a capital letter, a
  // missing platform and an empty comment.
  for (const char* comment :
       {"version:2.0.0 version:1.0.0 platform:linux-x86_64", "version:2.0.00 platform:linux-x86_64",
        "version: 2.0.0 platform:linux-x86_64", "Version:2.0.0 platform:linux-x86_64",
        "version:2.0.0", ""})
    EXPECT_FALSE(check_trusted_comment(comment, "2.0.0", "linux-x86_64").ok()) << comment;
}

TEST(UpdateSignature, PublicKeyFormats) {
  test::TestKey key;
  EXPECT_TRUE(parse_public_key(key.public_file_base64()).ok());
  // The last text is valid base64 in both layers, but its key line decodes to 12 bytes where a key
  // needs 42.
  for (std::string text :
       {std::string(), std::string("not base64!"), test::to_base64("just one line\n"),
        test::to_base64("untrusted comment: k\n" + test::to_base64("Ed-too-short") + "\n")})
    EXPECT_FALSE(parse_public_key(text).ok()) << text;
}

}  // namespace
}  // namespace mv::update
