// Pure rules of the updater: versions, the manifest, the note cut, package paths.
#include <gtest/gtest.h>

#include "update/archive_rules.hpp"
#include "update/manifest.hpp"
#include "update/update_info.hpp"
#include "update/version.hpp"
#include "update_fixture.hpp"

namespace mv::update {
namespace {

TEST(UpdateVersion, OnlyPlainThreePartVersionsParse) {
  // Each part is a plain decimal number without leading zeros: nine digits pass, ten do not.
  // Signs, spaces, a trailing newline, suffixes and a full-width digit are refused.
  const std::pair<const char*, bool> cases[] = {
      {"1.0.9", true},    {"0.0.0", true},    {"10.20.300", true},   {"999999999.0.1", true},
      {"1.0", false},     {"1.0.9.1", false}, {"1.0.9-beta", false}, {"v1.0.9", false},
      {"01.0.9", false},  {"1.00.9", false},  {"1..9", false},       {" 1.0.9", false},
      {"1.0.9 ", false},  {"", false},        {"1.0.+9", false},     {"1000000000.0.0", false},
      {"1.0.9\n", false}, {"１.0.9", false},
  };
  for (const auto& [text, ok] : cases) EXPECT_EQ(parse_version(text).ok(), ok) << text;
  EXPECT_EQ(parse_version("1.0.x").error(), "not a plain MAJOR.MINOR.PATCH version: \"1.0.x\"");
}

TEST(UpdateVersion, ComparesNumbersNotText) {
  // Dereferences the result without checking it, so it is only for texts that parse.
  auto v = [](const char* s) { return *parse_version(s); };
  // As text "1.0.10" would sort before "1.0.9"; as numbers 10 is greater than 9.
  EXPECT_LT(v("1.0.9"), v("1.0.10"));
  EXPECT_LT(v("1.9.9"), v("1.10.0"));
  EXPECT_LT(v("1.0.10"), v("2.0.0"));
  EXPECT_EQ(v("1.0.9"), v("1.0.9"));
  EXPECT_GT(v("1.1.0"), v("1.0.99"));
}

TEST(UpdateInfo, NotesAreCutToThreeHundredCodePointsAndKeysKeepTheirOrder) {
  // The limit counts code points, not bytes. The Chinese character takes 3 bytes in UTF-8, so 301
  // of them are cut from 903 bytes to 900. The emoji takes 4, so 310 are cut from 1240 bytes to
  // 1200. Cutting by bytes could split a character in the middle.
  std::string chinese, emoji;
  for (int i = 0; i < 301; ++i) chinese += "新";
  for (int i = 0; i < 310; ++i) emoji += "🐾";
  std::string exactly300(300, 'a');
  EXPECT_EQ(make_update_info("1.0.10", chinese, "1.0.9").notes, chinese.substr(0, 300 * 3));
  EXPECT_EQ(make_update_info("1.0.10", emoji, "1.0.9").notes, emoji.substr(0, 300 * 4));
  EXPECT_EQ(make_update_info("1.0.10", exactly300, "1.0.9").notes, exactly300);
  // Missing notes become an empty string.
  EXPECT_EQ(make_update_info("1.0.10", std::nullopt, "1.0.9").notes, "");
  // Compares the whole text, so the order of the keys and the unescaped UTF-8 both count.
  EXPECT_EQ(serialize_update_info({"1.0.10", "修复", "1.0.9"}).dump(),
            R"({"version":"1.0.10","notes":"修复","current":"1.0.9"})");
}

// Pastes `entry` in as raw JSON under linux-x86_64, so a test can pass a broken entry or one of
// the wrong type. `top` replaces the version member.
std::string manifest_with(const std::string& entry,
                          const std::string& top = R"("version":"1.0.10")") {
  return "{" + top + R"(,"notes":"n","platforms":{"linux-x86_64":)" + entry + "}}";
}

TEST(UpdateManifest, ReadsTheEntryOfItsPlatform) {
  // The manifest carries the signature file in base64, and the parser returns it decoded; the
  // check below therefore compares with the plain text.
  std::string sig = test::to_base64("untrusted comment: x\n");
  auto m = parse_manifest(manifest_with(R"({"url":"https://dl.example/p.tar.gz","signature":")" +
                                        sig + R"(","size":42})"),
                          "linux-x86_64");
  ASSERT_TRUE(m.ok()) << m.error();
  EXPECT_EQ(m->version, "1.0.10");
  EXPECT_EQ(m->notes, "n");
  ASSERT_TRUE(m->package);
  EXPECT_EQ(m->package->url, "https://dl.example/p.tar.gz");
  EXPECT_EQ(m->package->signature, "untrusted comment: x\n");
  EXPECT_EQ(m->package->size, 42u);
  // Another platform's entry is not ours.
  auto other = parse_manifest(manifest_with(R"({"url":"https://x/p","signature":"","size":1})"),
                              "linux-aarch64");
  // A manifest without an entry for the platform asked for is valid; the package is simply empty.
  ASSERT_TRUE(other.ok());
  EXPECT_FALSE(other->package);
}

TEST(UpdateManifest, AnythingMalformedIsAnError) {
  // "eA==" is base64 for "x", valid for the parser. A case that uses it must therefore fail on the
  // field it varies, not on its signature.
  const std::string good_sig = R"("signature":"eA==")";
  // The two bad versions come with an empty entry, yet the version is what gets reported, so it is
  // checked before the entry. A repeated key counts as malformed, so neither value wins silently.
  // The scheme must be lower-case https with a host and no space in the URL. 268435457 is one byte
  // more than 256 MiB. The last text is only spaces, one byte past the limit, and must be refused
  // for its size, not its syntax.
  const std::pair<std::string, const char*> cases[] = {
      {"not json", "malformed"},
      {"[]", "not an object"},
      {manifest_with("{}", R"("version":1)"), "version is missing"},
      {manifest_with("{}", R"("version":"1.0.10-rc1")"), "MAJOR.MINOR.PATCH"},
      {R"({"version":"1.0.10","version":"9.9.9","platforms":{}})", "malformed"},
      {R"({"version":"1.0.10","notes":5,"platforms":{}})", "notes is not text"},
      {R"({"version":"1.0.10"})", "platforms is missing"},
      {manifest_with("[]"), "is not an object"},
      {manifest_with(R"({"url":"http://dl.example/p",)" + good_sig + R"(,"size":1})"),
       "not an https URL"},
      {manifest_with(R"({"url":"https://",)" + good_sig + R"(,"size":1})"), "not an https URL"},
      {manifest_with(R"({"url":"https://dl.example/a b",)" + good_sig + R"(,"size":1})"),
       "not an https URL"},
      {manifest_with(R"({"url":"HTTPS://dl.example/p",)" + good_sig + R"(,"size":1})"),
       "not an https URL"},
      {manifest_with(R"({"url":"https://dl.example/p","size":1})"), "signature is missing"},
      {manifest_with(R"({"url":"https://dl.example/p","signature":"%%%","size":1})"), "not base64"},
      {manifest_with(R"({"url":"https://dl.example/p",)" + good_sig + R"(,"size":0})"),
       "positive whole number"},
      {manifest_with(R"({"url":"https://dl.example/p",)" + good_sig + R"(,"size":-5})"),
       "positive whole number"},
      {manifest_with(R"({"url":"https://dl.example/p",)" + good_sig + R"(,"size":1.5})"),
       "positive whole number"},
      {manifest_with(R"({"url":"https://dl.example/p",)" + good_sig + R"(,"size":268435457})"),
       "larger than this program accepts"},
      {std::string(MAX_MANIFEST_BYTES + 1, ' '), "larger than it may be"},
  };
  for (const auto& [text, expected] : cases) {
    auto m = parse_manifest(text, "linux-x86_64");
    // Cuts the message to 120 characters, because the last case is a whole oversized manifest.
    ASSERT_FALSE(m.ok()) << text.substr(0, 120);
    EXPECT_NE(m.error().find(expected), std::string::npos) << m.error();
  }
}

TEST(UpdatePackagePaths, RefusesEverythingThatLeavesTheFolder) {
  // Accepted paths come back normalised: "." parts and doubled slashes vanish, so "a//b/./c"
  // becomes "a/b/c". "./" becomes the empty path, the folder itself. Dots inside a name are
  // harmless; only a part that is exactly ".." counts.
  const std::pair<const char*, const char*> kept[] = {
      {"mivora-pet", "mivora-pet"},
      {"./icons/32x32.png", "icons/32x32.png"},
      {"./", ""},
      {"a//b/./c", "a/b/c"},
      {"a..b/c", "a..b/c"},
      {"...", "..."},
  };
  for (const auto& [path, normal] : kept) {
    auto r = checked_entry_path(path);
    ASSERT_TRUE(r.ok()) << path << ": " << r.error();
    EXPECT_EQ(*r, normal);
  }
  // A ".." part is refused even where the path would stay inside, as in "a/..". An empty path is
  // refused too, unlike "./" above.
  for (const char* path : {"/etc/passwd", "../x", "a/../../x", "a/..", "..", "./../x", "", "//x"})
    EXPECT_FALSE(checked_entry_path(path).ok()) << path;

  // Targets are relative to the folder that holds the link, and nothing here requires them to
  // exist.
  for (auto [at, target] : std::initializer_list<std::pair<const char*, const char*>>{
           {"lib/libx.so", "libx.so.1"}, {"bin", "icons"}, {"a/b", "./c/d"}})
    EXPECT_TRUE(check_link_target(at, target).ok()) << at << " -> " << target;
  // From "a/b" the target "../c" would end inside the package, yet it is refused: as with entry
  // paths, a ".." part is enough. Absolute and empty targets fail as well.
  for (auto [at, target] :
       std::initializer_list<std::pair<const char*, const char*>>{{"x", "/etc/passwd"},
                                                                  {"x", "../outside"},
                                                                  {"a/b", "../c"},
                                                                  {"x", ""},
                                                                  {"x", "a/../../b"}})
    EXPECT_FALSE(check_link_target(at, target).ok()) << at << " -> " << target;
}

}  // namespace
}  // namespace mv::update
