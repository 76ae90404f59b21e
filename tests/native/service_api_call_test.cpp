#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/commands.hpp"
#include "build_settings.hpp"
#include "fake_platform.hpp"
#include "service/api_call.hpp"
#include "service/installation_id.hpp"

namespace mv {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;
const std::string TOKEN(64, 'c');

bool id_file_exists(test::FakePlatform& fake) {
  return std::filesystem::exists(fake.platform.dirs.data / "installation-id");
}

std::string path_of_length(std::size_t n) {
  std::string p = "/api/desktopPet/sync?q=";
  return p + std::string(n - p.size(), 'x');
}

TEST(ApiCall, PathChecksComeFirst) {
  struct Case {
    std::string path;
    bool ok;
  };
  const Case cases[] = {
      {"/api/desktopPet/", true},
      {"/api/desktopPet", false},
      {"/api/desktoppet/sync", false},
      {"api/desktopPet/sync", false},
      {"//evil.example/api/desktopPet/", false},
      {"/api/desktopPet/../admin", false},
      {"/api/desktopPet/sync?a=x..y", false},
      {"/api/desktopPet/%2e%2e/admin", false},
      {"/api/desktopPet/%2E%2E/admin", false},
      {"/api/desktopPet/.%2e/admin", false},
      {"/api/desktopPet/%2e./admin", false},
      {"/api/desktopPet/sync?a=x%2E.y", false},
      {"/api/desktopPet/a.%2ejson", false},
      {"/api/desktopPet/pet.json?v=%2e1", true},  // one dot, encoded or not, is a dot
      {"/api/desktopPet/a%2f.b", true},
      {path_of_length(1200), true},
      {path_of_length(1201), false},
      {std::string("/api/desktopPet/session\0/x", 26), false},
      {std::string("/api/desktopPet/sync\0", 21), false},
      {"", false},
  };
  for (const auto& c : cases) {
    test::FakePlatform fake;
    auto result = api_call(fake.app, "GET", c.path, std::nullopt);
    EXPECT_EQ(result.ok(), c.ok) << c.path.substr(0, 40) << " (" << c.path.size() << " bytes)";
    if (c.ok) continue;
    EXPECT_EQ(result.error(), "接口地址不对");
    EXPECT_FALSE(id_file_exists(fake)) << "nothing else happens before the path check";
    EXPECT_EQ(fake.https.clients_made, 0);
  }
}

TEST(ApiCall, SendsTheFixedRequestWithHeadersInOrder) {
  test::FakePlatform fake;
  fake.keychain.items[{fake.context.config.app_identifier, "device-token"}] = TOKEN;
  auto result = api_call(fake.app, "POST", "/api/desktopPet/sync?x=1", std::string(R"({"a":1})"));
  ASSERT_TRUE(result.ok()) << result.error();
  ASSERT_EQ(fake.https.sent.size(), 1u);
  const auto& [options, request] = fake.https.sent[0];
  EXPECT_EQ(options.user_agent, std::string("MivoraDesktopPet/") + build::APP_VERSION);
  EXPECT_EQ(options.total_timeout, std::chrono::seconds(20));
  EXPECT_EQ(request.max_body_bytes, API_REPLY_MAX_BYTES) << "the client refuses larger replies";
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.url, std::string(build::SERVICE_ORIGIN) + "/api/desktopPet/sync?x=1");
  std::string id = *installation_id(fake.app);
  EXPECT_EQ(request.headers, (Headers{{"Content-Type", "application/json"},
                                      {"x-installation-id", id},
                                      {"Cache-Control", "no-store"},
                                      {"token", TOKEN}}));
  EXPECT_EQ(request.body, R"({"a":1})");
}

TEST(ApiCall, NoTokenOrARefusingKeychainSendsWithoutTheTokenHeader) {
  for (bool denied : {false, true}) {
    test::FakePlatform fake;
    fake.keychain.denied = denied;
    auto result = api_call(fake.app, "GET", "/api/desktopPet/session", std::nullopt);
    ASSERT_TRUE(result.ok()) << result.error();
    const auto& headers = fake.https.sent.at(0).request.headers;
    ASSERT_EQ(headers.size(), 3u) << "denied=" << denied;
    EXPECT_EQ(headers[0].first, "Content-Type") << "sent on a GET without a body too";
    EXPECT_EQ(headers[2].first, "Cache-Control");
    EXPECT_FALSE(fake.https.sent[0].request.body.has_value());
  }
}

TEST(ApiCall, MethodIsCheckedOnlyAfterTheIdExists) {
  for (const char* method : {"get", "PUT", "Post", ""}) {
    test::FakePlatform fake;
    auto result = api_call(fake.app, method, "/api/desktopPet/session", std::nullopt);
    ASSERT_FALSE(result.ok()) << method;
    EXPECT_EQ(result.error(), "请求方式不对");
    EXPECT_TRUE(id_file_exists(fake)) << method;
    EXPECT_TRUE(fake.https.sent.empty());
  }
  test::FakePlatform fake;
  ASSERT_TRUE(api_call(fake.app, "GET", "/api/desktopPet/x", std::string("{}")).ok());
  EXPECT_EQ(fake.https.sent.at(0).request.body, "{}") << "a GET carries a given body";
}

TEST(ApiCall, BodyLimitIsInclusive) {
  test::FakePlatform fake;
  std::string largest(65536, 'x');
  ASSERT_TRUE(api_call(fake.app, "POST", "/api/desktopPet/x", largest).ok());
  EXPECT_EQ(fake.https.sent.at(0).request.body, largest);

  auto too_big = api_call(fake.app, "POST", "/api/desktopPet/x", largest + "x");
  ASSERT_FALSE(too_big.ok());
  EXPECT_EQ(too_big.error(), "请求太大");
  EXPECT_EQ(fake.https.sent.size(), 1u);
}

TEST(ApiCall, ReplyIsResolvedWhateverItsStatus) {
  struct Case {
    long status;
    std::string body;
    std::string text;
  };
  const Case cases[] = {
      {200, R"({"code":1})", R"({"code":1})"},
      {500, "<html><body>oops</body></html>", "<html><body>oops</body></html>"},
      {302, "", ""},
      {200,
       "a\xFF"
       "b",
       "a\uFFFD"
       "b"},
  };
  for (const auto& c : cases) {
    test::FakePlatform fake;
    fake.https.replies.push_back(shell::HttpsResponse{c.status, c.body});
    auto result = api_call(fake.app, "GET", "/api/desktopPet/x", std::nullopt);
    ASSERT_TRUE(result.ok()) << c.status;
    EXPECT_EQ(*result, (json{{"status", c.status}, {"body", c.text}}));
  }
}

TEST(ApiCall, FailuresOfThePlatformBecomeRejections) {
  {
    test::FakePlatform fake;
    fake.https.replies.push_back(fail("Operation timed out after 20000 milliseconds"));
    auto result = api_call(fake.app, "GET", "/api/desktopPet/x", std::nullopt);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "网络不太好，稍后再试");
  }
  {
    test::FakePlatform fake;
    fake.https.client_failure = "curl_easy_init failed";
    auto result = api_call(fake.app, "GET", "/api/desktopPet/x", std::nullopt);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "curl_easy_init failed");
  }
  {
    test::FakePlatform fake;
    std::filesystem::create_directories(fake.platform.dirs.data / "installation-id");
    auto result = api_call(fake.app, "GET", "/api/desktopPet/x", std::nullopt);
    ASSERT_FALSE(result.ok());
    EXPECT_NE(result.error(), "网络不太好，稍后再试");
    EXPECT_TRUE(fake.https.sent.empty());
  }
}

TEST(ApiCall, AClientThatCannotBeMadeIsLoggedAtStart) {
  test::FakePlatform fake;
  const auto log = fake.platform.dirs.log / "pet.log";
  log_unusable_api_client(fake.app);
  EXPECT_FALSE(std::filesystem::exists(log)) << "a usable client leaves no line";

  fake.https.client_failure = "curl refuses CURLOPT_SSL_CTX_FUNCTION: not built in";
  log_unusable_api_client(fake.app);
  std::ifstream in(log);
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  EXPECT_NE(line.find(" HTTPS client unusable: curl refuses CURLOPT_SSL_CTX_FUNCTION"),
            std::string::npos)
      << line;
}

TEST(ApiCall, RunsOffTheMainThreadAndAnswersOnIt) {
  test::FakePlatform fake;
  std::optional<CommandReply> answer;
  json args = {{"method", "GET"}, {"path", "/api/desktopPet/x"}, {"body", nullptr}};
  ASSERT_TRUE(command_dispatcher(fake.app, "api_call", args, [&](CommandReply r) { answer = r; }));
  for (int i = 0; i < 500 && !answer; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    fake.main.drain();
  }
  ASSERT_TRUE(answer.has_value());
  EXPECT_TRUE(answer->ok);
  EXPECT_EQ(answer->value["status"], 200);
}

}  // namespace
}  // namespace mv
