#include "config/page_server.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "asset_fixture.hpp"

namespace mv {
namespace {

const std::string PNG_BYTES = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) + "pixels";

const std::string* header(const PageResponse& r, std::string_view name) {
  const auto found = std::find_if(r.headers.begin(), r.headers.end(),
                                  [&](const auto& h) { return h.first == name; });
  return found == r.headers.end() ? nullptr : &found->second;
}

// A small front end whose file contents name themselves, so a body shows which file was served.
class PageServer : public ::testing::Test {
 protected:
  PageServer() {
    fixture_.add("/index.html", "index")
        .add("/settings.html", "settings")
        .add("/style.css", "style")
        .add("/js/a.js", "a")
        .add("/a b.css", "spaced")
        .add("/中.css", "wide")
        .add("/static/pet.png", PNG_BYTES)
        .add("/static/photo", "\xFF\xD8\xFF\xE0jpeg")
        .add("/static/disguised.css", PNG_BYTES)
        .add("/static/anim.webp", std::string("RIFF\x10\0\0\0WEBPVP8 ", 16))
        .add("/icon.svg", "GIF89a<svg/>")
        .add("/notes.txt", "notes")
        .add("/data.json", "{}")
        .add("/blob", "blob")
        .add_stream("/damaged.html", "not a brotli stream at all")
        .add("/damaged/index.html", "damaged folder page")
        .hashes({"'sha256-first'", "'sha256-second'"});
    table_ = fixture_.table();
    context_ = build_app_context(table_);
  }
  PageResponse get(std::string_view path) {
    return answer_page_request(context_, std::string(PAGE_ORIGIN) + std::string(path));
  }

  test::AssetFixture fixture_;
  AssetTable table_;
  AppContext context_;
};

TEST_F(PageServer, ResolvesPathsToFiles) {
  const struct {
    const char* path;
    const char* body;
  } cases[] = {
      {"", "index"},
      {"/", "index"},
      {"/index", "index"},
      {"/index/", "index"},
      {"/index.html", "index"},
      {"/index.html/", "index"},
      {"/settings", "settings"},
      {"/settings/", "settings"},
      {"/settings.html?tab=about#top", "settings"},
      {"/style.css#part?x=1", "style"},
      {"/js/a.js?v=2", "a"},
      {"/missing.css", "index"},
      {"/Style.css", "index"},
      {"/js/", "index"},
      {"/js", "index"},
      {"/a%20b.css", "spaced"},
      {"/%E4%b8%ad.css", "wide"},
      {"/%73tyle.css", "style"},
      {"/%2Fstyle.css", "index"},
      {"/damaged", "damaged folder page"},
      {"/damaged.html", "index"},
      // Malformed escapes are kept literally: they name no file, nothing breaks.
      {"/%", "index"},
      {"/%4", "index"},
      {"/%zz.css", "index"},
      {"/style.css%", "index"},
      {"/style.css%2", "index"},
      {"/%00", "index"},
  };
  for (const auto& c : cases) {
    const PageResponse r = get(c.path);
    EXPECT_EQ(r.status, 200) << c.path;
    EXPECT_EQ(r.body, c.body) << c.path;
  }
}

TEST_F(PageServer, ContentTypeByPageNameThenSignatureThenExtension) {
  const struct {
    const char* path;
    const char* type;
  } cases[] = {
      {"/index.html", "text/html"},          {"/settings", "text/html"},
      {"/missing.css", "text/html"},         {"/style.css", "text/css"},
      {"/js/a.js", "text/javascript"},       {"/static/pet.png", "image/png"},
      {"/static/photo", "image/jpeg"},       {"/static/disguised.css", "image/png"},
      {"/static/anim.webp", "image/webp"},   {"/icon.svg", "image/svg+xml"},
      {"/notes.txt", "text/plain"},          {"/data.json", "application/json"},
      {"/blob", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(get(c.path).content_type, c.type) << c.path;
  EXPECT_EQ(get("/static/pet.png").body, PNG_BYTES);
}

TEST_F(PageServer, PagesAloneCarryThePolicyWithTheScriptHashes) {
  const std::string expected =
      page_security_policy(context_.config.security_policy, {"'sha256-first'", "'sha256-second'"});
  ASSERT_NE(expected.find("script-src 'self' 'sha256-first' 'sha256-second';"), std::string::npos);
  for (const char* path : {"/", "/settings", "/missing.css", "/damaged", "/js/"}) {
    const PageResponse r = get(path);
    ASSERT_NE(header(r, "Content-Security-Policy"), nullptr) << path;
    EXPECT_EQ(*header(r, "Content-Security-Policy"), expected) << path;
  }
  for (const char* path : {"/style.css", "/js/a.js", "/static/pet.png", "/icon.svg"}) {
    EXPECT_EQ(header(get(path), "Content-Security-Policy"), nullptr) << path;
  }
}

TEST_F(PageServer, EveryResponseAllowsOnlyThePageOrigin) {
  for (const char* path : {"/", "/style.css", "/js/a.js", "/static/pet.png", "/nowhere"}) {
    const PageResponse r = get(path);
    EXPECT_EQ(std::count_if(r.headers.begin(), r.headers.end(),
                            [](const auto& h) { return h.first == "Access-Control-Allow-Origin"; }),
              1)
        << path;
    ASSERT_NE(header(r, "Access-Control-Allow-Origin"), nullptr);
    EXPECT_EQ(*header(r, "Access-Control-Allow-Origin"), PAGE_ORIGIN) << path;
  }
}

TEST(PageServerWithoutIndex, AnswersNotFoundInsteadOfFailing) {
  test::AssetFixture fixture;
  fixture.add("/style.css", "style").add_stream("/index.html", "damaged");
  const AssetTable table = fixture.table();
  const AppContext context = build_app_context(table);
  const PageResponse r = answer_page_request(context, "mvpet://localhost/nothing");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, "");
  EXPECT_EQ(answer_page_request(context, "mvpet://localhost/style.css").body, "style");
}

// The real build: whatever of the front end exists is served as it stands in the folder.
TEST(EmbeddedPages, ServedAsTheFolderHoldsThem) {
  const AppContext context = build_app_context(embedded_assets());
  const auto& assets = embedded_assets();
  for (const auto& entry : assets.entries) {
    const PageResponse r =
        answer_page_request(context, std::string(PAGE_ORIGIN) + std::string(entry.key));
    EXPECT_TRUE(r.body == test::read_dist_file(entry.key)) << entry.key;
    const std::string* policy = header(r, "Content-Security-Policy");
    if (!entry.key.ends_with(".html")) {
      EXPECT_EQ(policy, nullptr) << entry.key;
      continue;
    }
    EXPECT_EQ(r.content_type, "text/html");
    ASSERT_NE(policy, nullptr) << entry.key;
    std::string script_src = "script-src 'self'";
    for (const auto& hash : assets.script_hashes) script_src += " " + std::string(hash);
    EXPECT_NE(policy->find(script_src + ";"), std::string::npos) << *policy;
  }
  const struct {
    const char* key;
    const char* type;
  } types[] = {{"/style.css", "text/css"},
               {"/js/native.js", "text/javascript"},
               {"/js/types.js", "text/javascript"},
               {"/static/template-pet.png", "image/png"}};
  for (const auto& t : types) {
    if (!assets.get(t.key)) continue;  // not written yet
    EXPECT_EQ(answer_page_request(context, std::string(PAGE_ORIGIN) + t.key).content_type, t.type)
        << t.key;
  }
}

}  // namespace
}  // namespace mv
