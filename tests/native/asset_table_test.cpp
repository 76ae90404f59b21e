/*
 * Tests the lookup of Brotli-compressed assets, first on small tables built by AssetFixture and
 * then on the table compiled into the program. The fixture tests cover exact key matching and
 * streams that do not decode. The embedded tests compare the real table with the front-end folder
 * on disk, so they need that folder at the place dist_folder() works out from the source path.
 * Contents and script hashes are both compared with read_dist_file, which applies the same site
 * change as the build.
 */
#include "config/asset_table.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <set>

#include "asset_fixture.hpp"

namespace mv {
namespace {

// The front end is exactly these files; nothing else may be embedded.
const std::set<std::string, std::less<>> FRONT_END_KEYS = {
    "/index.html",
    "/visitor.html",
    "/bind.html",
    "/settings.html",
    "/style.css",
    "/js/native.js",
    "/js/api.js",
    "/js/version.js",
    "/js/pet-window.js",
    "/js/notices.js",
    "/js/markup.js",
    "/js/interact.js",
    "/js/sprite.js",
    "/js/engine/physics.js",
    "/js/engine/choreo.js",
    "/js/engine/outfit.js",
    "/js/engine/fit.js",
    "/js/engine/pace.js",
    "/js/visitor-window.js",
    "/js/bind-window.js",
    "/js/settings-window.js",
    "/js/types.js",
    "/static/template-pet.png",
};

// Bytes that Brotli cannot shrink, so the stream spans many 4,096-byte output buffers.
std::string noise(std::size_t size) {
  std::string out(size, '\0');
  // A fixed non-zero start makes every run produce the same bytes. Zero would not work: the shifts
  // and XORs below would keep it zero, and the output would compress to almost nothing.
  uint32_t x = 2463534242u;
  for (auto& c : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return out;
}

TEST(AssetTable, ReturnsExactBytesForExactKeysOnly) {
  // That is 12,305 bytes: three full 4,096-byte buffers and 17 bytes more, so both the full and
  // the partly filled case are decoded.
  const std::string big = noise(3 * 4096 + 17);
  const std::string text = "export const a = 1;\n";
  test::AssetFixture fixture;
  fixture.add("/a.js", text).add("/big.bin", big).add("/empty.txt", "").add("/z/a.js", "z");
  const AssetTable table = fixture.table();

  EXPECT_EQ(table.get("/a.js"), text);
  EXPECT_EQ(table.get("/big.bin"), big);
  EXPECT_EQ(table.get("/empty.txt"), "");
  EXPECT_EQ(table.get("/z/a.js"), "z");
  // Near misses of the stored keys: a missing slash, another case, a trailing space, a shortened
  // key, a bare folder, and a key that would sort after all the others.
  for (std::string_view absent : {"", "/", "a.js", "/A.js", "/a.js ", "/a.j", "/z", "/zz"}) {
    EXPECT_EQ(table.get(absent), std::nullopt) << absent;
  }
  EXPECT_EQ(AssetTable{}.get("/a.js"), std::nullopt);
}

TEST(AssetTable, DamagedStreamIsAbsent) {
  const std::string plain = noise(10000);
  const std::string good = test::brotli(plain);
  const struct {
    const char* what;
    std::string stream;
  } cases[] = {
      {"empty", ""},
      {"truncated", good.substr(0, good.size() / 2)},
      {"last byte missing", good.substr(0, good.size() - 1)},
      {"trailing bytes", good + "extra"},
      {"not brotli", "<!DOCTYPE html><p>plain text</p>"},
  };
  for (const auto& c : cases) {
    // A fresh fixture for each case, since every stream is stored under the same key.
    test::AssetFixture fixture;
    fixture.add_stream("/f", c.stream);
    EXPECT_EQ(fixture.table().get("/f"), std::nullopt) << c.what;
  }
}

TEST(EmbeddedAssets, KeysAreTheFrontEndFilesSortedAndUnique) {
  const auto& entries = embedded_assets().entries;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_TRUE(FRONT_END_KEYS.contains(entries[i].key)) << entries[i].key;
    if (i > 0) {
      // Strictly less, so a repeated key fails as well as a misplaced one.
      EXPECT_LT(entries[i - 1].key, entries[i].key);
    }
  }
}

TEST(EmbeddedAssets, EveryFileOfTheFolderIsEmbeddedByteForByte) {
  std::set<std::string> on_disk;
  for (const auto& file : std::filesystem::recursive_directory_iterator(test::dist_folder())) {
    if (file.is_regular_file()) {
      // Turns a path on disk into a key: js/api.js below the folder becomes "/js/api.js", with
      // forward slashes on every platform.
      on_disk.insert("/" + file.path().lexically_relative(test::dist_folder()).generic_string());
    }
  }
  std::set<std::string> embedded;
  for (const auto& entry : embedded_assets().entries) {
    embedded.emplace(entry.key);
    const auto served = embedded_assets().get(entry.key);
    const std::string on_disk_bytes = test::read_dist_file(entry.key);
    // Compared as a flag: a printed mismatch of a picture would be unreadable.
    EXPECT_TRUE(served == on_disk_bytes)
        << entry.key << ": " << (served ? served->size() : 0) << " bytes embedded, "
        << on_disk_bytes.size() << " on disk";
  }
  // Comparing whole sets catches both a file that was not embedded and an entry whose file is
  // gone.
  EXPECT_EQ(embedded, on_disk);
}

std::string hash_source(const std::string& bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  // The length macro counts the closing NUL, which the std::string conversion below relies on to
  // find the end.
  char b64[sodium_base64_ENCODED_LEN(sizeof digest, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(b64) + "'";
}

TEST(EmbeddedAssets, OneSortedHashPerScriptOfTheServedBytes) {
  std::vector<std::string> expected;
  for (const auto& entry : embedded_assets().entries) {
    if (entry.key.ends_with(".js"))
      expected.push_back(hash_source(test::read_dist_file(entry.key)));
  }
  std::sort(expected.begin(), expected.end());
  const auto& hashes = embedded_assets().script_hashes;
  EXPECT_EQ(std::vector<std::string>(hashes.begin(), hashes.end()), expected);
  // A 32-byte digest gives 44 base64 characters; the opening quote with "sha256-" adds 8 and the
  // closing quote 1, which makes 53.
  for (const auto& hash : hashes) EXPECT_EQ(hash.size(), 53u) << hash;
  // Looks for a neighbour pair whose left side is greater or equal; finding none means the hashes
  // rise strictly, so two scripts with equal bytes would fail here.
  EXPECT_TRUE(std::adjacent_find(hashes.begin(), hashes.end(), std::greater_equal<>()) ==
              hashes.end());
}

}  // namespace
}  // namespace mv
