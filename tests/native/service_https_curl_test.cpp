// The curl client against a TLS server of the test's own on loopback, trusted through a CA the
// test makes, so verification stays on exactly as in the product.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "service_test_process.hpp"
#include "shell/https_curl.hpp"
#include "shell/proxy_choice.hpp"
#include "shell/tls_trust_store.hpp"

namespace mv {
namespace {

using namespace test;
namespace fs = std::filesystem;
using json = nlohmann::json;

// /echo answers what arrived; /status/N answers N with an HTML page; /bytes answers bytes that
// are not UTF-8; /redirect points elsewhere, /to-plain to plain http; /stall sends half a body
// and goes silent; /count tells how many requests came before it; /sized/N and /chunked/N
// answer N bytes with and without a declared length.
constexpr char SERVER_JS[] = R"JS(
const https = require('node:https');
const fs = require('node:fs');
const dir = process.argv[2];
let count = 0;
const server = https.createServer({ cert: fs.readFileSync(dir + '/server.crt'), key: fs.readFileSync(dir + '/server.key') }, (req, res) => {
  const chunks = [];
  req.on('data', (c) => chunks.push(c));
  req.on('end', () => {
    const path = req.url;
    if (path === '/count') return res.end(String(count));
    count++;
    if (path === '/echo') {
      res.setHeader('content-type', 'application/json');
      return res.end(JSON.stringify({ method: req.method, headers: req.rawHeaders,
                                      body: Buffer.concat(chunks).toString('base64') }));
    }
    if (path.startsWith('/status/')) { res.statusCode = Number(path.slice(8)); return res.end('<html><body>oops</body></html>'); }
    if (path === '/bytes') return res.end(Buffer.from([0x61, 0xff, 0x00, 0x62]));
    if (path === '/redirect') { res.statusCode = 302; res.setHeader('location', '/echo'); return res.end('moved'); }
    if (path.startsWith('/sized/')) return res.end(Buffer.alloc(Number(path.slice(7)), 0x61));
    if (path.startsWith('/chunked/')) {
      const n = Number(path.slice(9));
      res.write(Buffer.alloc(n >> 1, 0x61));
      return setTimeout(() => res.end(Buffer.alloc(n - (n >> 1), 0x61)), 20);
    }
    if (path === '/to-plain') { res.statusCode = 302; res.setHeader('location', `http://127.0.0.1:${server.address().port}/echo`); return res.end('moved'); }
    if (path === '/stall') { res.writeHead(200, { 'content-length': '100' }); return res.write('half'); }
    res.statusCode = 404; res.end();
  });
});
server.listen(0, '127.0.0.1', () => console.log(server.address().port));
)JS";

// A proxy resolver that answers "direct://" only after a delay, and at once when the lookup is
// cancelled: a desktop whose proxy script is slow to fetch.
struct SlowProxyResolver {
  GObject parent;
  gulong delay_us;
};
struct SlowProxyResolverClass {
  GObjectClass parent_class;
};

void slow_proxy_lookup_async(GProxyResolver* resolver, const gchar*, GCancellable* cancellable,
                             GAsyncReadyCallback callback, gpointer data) {
  GTask* task = g_task_new(resolver, cancellable, callback, data);
  g_task_set_return_on_cancel(task, TRUE);
  g_task_run_in_thread(task, [](GTask* t, gpointer source, gpointer, GCancellable*) {
    g_usleep(reinterpret_cast<SlowProxyResolver*>(source)->delay_us);
    const gchar* direct[] = {"direct://", nullptr};
    g_task_return_pointer(t, g_strdupv(const_cast<gchar**>(direct)),
                          reinterpret_cast<GDestroyNotify>(g_strfreev));
  });
  g_object_unref(task);
}

gchar** slow_proxy_lookup_finish(GProxyResolver*, GAsyncResult* result, GError** error) {
  return static_cast<gchar**>(g_task_propagate_pointer(G_TASK(result), error));
}

void slow_proxy_resolver_iface_init(GProxyResolverInterface* iface) {
  iface->lookup_async = slow_proxy_lookup_async;
  iface->lookup_finish = slow_proxy_lookup_finish;
}

G_DEFINE_TYPE_WITH_CODE(SlowProxyResolver, slow_proxy_resolver, G_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(G_TYPE_PROXY_RESOLVER,
                                              slow_proxy_resolver_iface_init))

void slow_proxy_resolver_class_init(SlowProxyResolverClass*) {}
void slow_proxy_resolver_init(SlowProxyResolver*) {}

// A new reference.
GProxyResolver* slow_proxy_resolver_new(std::chrono::microseconds delay) {
  auto* resolver =
      reinterpret_cast<SlowProxyResolver*>(g_object_new(slow_proxy_resolver_get_type(), nullptr));
  resolver->delay_us = static_cast<gulong>(delay.count());
  return G_PROXY_RESOLVER(resolver);
}

std::string base64_decode(const std::string& in) {
  static const std::string ALPHABET =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  int bits = 0, value = 0;
  for (char c : in) {
    auto pos = ALPHABET.find(c);
    if (pos == std::string::npos) break;
    value = (value << 6) | static_cast<int>(pos);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((value >> bits) & 0xFF);
    }
  }
  return out;
}

class CurlHttps : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!on_path("node") || !on_path("openssl")) return;
    std::string tmpl = (fs::temp_directory_path() / "mvhttps-XXXXXX").string();
    root_ = mkdtemp(tmpl.data());
    fs::path script = fs::path(__FILE__).parent_path().parent_path() / "e2e" / "make-test-ca.sh";
    if (run({"bash", script.string(), (root_ / "ca").string()}, {}) != 0) return;
    std::ofstream(root_ / "server.js") << SERVER_JS;
    Child server =
        spawn({"node", (root_ / "server.js").string(), (root_ / "ca").string()}, {}, nullptr, true);
    if (server.pid <= 0) return;
    server_pid_ = server.pid;
    std::string port = read_line(server.out);
    close(server.out);
    if (!port.empty()) origin_ = "https://127.0.0.1:" + port;
  }
  static void TearDownTestSuite() {
    stop(server_pid_);
    server_pid_ = -1;
    if (!root_.empty()) fs::remove_all(root_);
  }
  void SetUp() override {
    if (origin_.empty()) GTEST_SKIP() << "node, openssl or the test server is not available";
  }

  static Result<shell::HttpsResponse> send(
      shell::HttpsRequest request, fs::path ca = root_ / "ca" / "ca.pem",
      std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    auto https = shell::make_curl_https(ca);
    auto client = https->client({"MivoraDesktopPet/1.0.9", timeout});
    if (!client) return fail(client.error());
    return (*client)->send(request);
  }
  static int requests_seen() {
    auto count = send({"GET", origin_ + "/count", {}, std::nullopt});
    return count ? std::stoi(count->body) : -1;
  }

  static inline fs::path root_;
  static inline std::string origin_;
  static inline pid_t server_pid_ = -1;
};

using Headers = std::vector<std::pair<std::string, std::string>>;

TEST_F(CurlHttps, SendsMethodHeadersInOrderAndBodyAsGiven) {
  const Headers ours = {{"Content-Type", "application/json"},
                        {"x-installation-id", "dp-0123"},
                        {"Cache-Control", "no-store"},
                        {"token", "abc"}};
  struct Case {
    const char* method;
    std::optional<std::string> body;
  };
  const Case cases[] = {{"POST", std::string("{\"a\":\"\xE7\x8C\xAB\"}")},
                        {"GET", std::string("{}")},
                        {"GET", std::nullopt},
                        {"POST", std::nullopt},
                        {"POST", std::string(65536, 'x')}};
  for (const auto& c : cases) {
    auto reply = send({c.method, origin_ + "/echo", ours, c.body});
    ASSERT_TRUE(reply.ok()) << reply.error();
    json echo = json::parse(reply->body);
    EXPECT_EQ(echo["method"], c.method);
    EXPECT_EQ(base64_decode(echo["body"]), c.body.value_or("")) << c.method;
    Headers got;
    for (std::size_t i = 0; i + 1 < echo["headers"].size(); i += 2)
      got.emplace_back(echo["headers"][i], echo["headers"][i + 1]);
    Headers custom;
    std::string agent, length;
    for (const auto& [name, value] : got) {
      if (name == "User-Agent")
        agent = value;
      else if (name == "Content-Length")
        length = value;
      else if (name != "Host" && name != "Accept")
        custom.emplace_back(name, value);
    }
    EXPECT_EQ(custom, ours) << c.method << ": only our headers, in our order";
    EXPECT_EQ(agent, "MivoraDesktopPet/1.0.9");
    if (c.body) {
      EXPECT_EQ(length, std::to_string(c.body->size()));
    } else if (std::string(c.method) == "POST") {
      EXPECT_EQ(length, "0") << "no body, and none read from stdin";
    }
  }
}

TEST_F(CurlHttps, AnswersAnyStatusWithTheRawBody) {
  auto error = send({"GET", origin_ + "/status/500", {}, std::nullopt});
  ASSERT_TRUE(error.ok()) << error.error();
  EXPECT_EQ(error->status, 500);
  EXPECT_EQ(error->body, "<html><body>oops</body></html>");

  auto bytes = send({"GET", origin_ + "/bytes", {}, std::nullopt});
  ASSERT_TRUE(bytes.ok());
  EXPECT_EQ(bytes->body, std::string("a\xFF\0b", 4));

  // The token must never follow a redirect to wherever it points.
  int before = requests_seen();
  auto moved = send({"GET", origin_ + "/redirect", {{"token", "secret"}}, std::nullopt});
  ASSERT_TRUE(moved.ok());
  EXPECT_EQ(moved->status, 302);
  EXPECT_EQ(moved->body, "moved");
  EXPECT_EQ(requests_seen(), before + 1);
}

TEST_F(CurlHttps, RefusesWhatWouldBeUnsafeOrUnverified) {
  int before = requests_seen();
  const std::string damaged_values[] = {"abc\r\nX-Injected: 1", "abc\n", std::string("a\0b", 3)};
  for (const auto& damaged : damaged_values) {
    auto reply = send({"GET", origin_ + "/echo", {{"token", damaged}}, std::nullopt});
    EXPECT_FALSE(reply.ok()) << "a header with a line break is never sent";
  }
  EXPECT_FALSE(send({"GET", origin_ + "/echo", {{"x:y", "1"}}, std::nullopt}).ok());
  // A NUL would cut the string curl is given: the request would go out as another one.
  const char NUL[] = {'\0'};
  auto cut_url = send({"GET", origin_ + "/echo" + std::string(NUL, 1) + "/more", {}, std::nullopt});
  ASSERT_FALSE(cut_url.ok());
  EXPECT_EQ(cut_url.error(), "URL refused: it holds a NUL byte");
  EXPECT_FALSE(send({"GET" + std::string(NUL, 1) + "X", origin_ + "/echo", {}, std::nullopt}).ok());
  auto https = shell::make_curl_https(root_ / "ca" / "ca.pem");
  EXPECT_FALSE(https->client({"ua" + std::string(NUL, 1) + "more", std::chrono::seconds(1)}).ok());
  EXPECT_EQ(requests_seen(), before) << "nothing reached the server";

  EXPECT_FALSE(send({"GET", origin_ + "/echo", {}, std::nullopt}, fs::path()).ok())
      << "the test CA is not in the system store";
  std::string plain = "http://" + origin_.substr(8) + "/echo";
  EXPECT_FALSE(send({"GET", plain, {}, std::nullopt}).ok()) << "https only";

  auto missing_ca =
      shell::make_curl_https(root_ / "no-such-ca.pem")->client({"ua", std::chrono::seconds(1)});
  EXPECT_FALSE(missing_ca.ok());
}

TEST_F(CurlHttps, TrustFollowsTheCertificateFilesAsTheyChange) {
  // The certificates are parsed once, not per connection; a replaced file must still count.
  fs::path other = root_ / "other-ca";
  fs::path script = fs::path(__FILE__).parent_path().parent_path() / "e2e" / "make-test-ca.sh";
  ASSERT_EQ(run({"bash", script.string(), other.string()}, {}), 0);
  fs::path trusted = root_ / "trusted.pem";
  fs::copy_file(root_ / "ca" / "ca.pem", trusted, fs::copy_options::overwrite_existing);
  auto https = shell::make_curl_https(trusted);
  auto get = [&] {
    auto client = https->client({"ua", std::chrono::seconds(20)});
    return client.ok() && (*client)->send({"GET", origin_ + "/echo", {}, std::nullopt}).ok();
  };
  EXPECT_TRUE(get());
  EXPECT_TRUE(get()) << "the same parsed store serves the next connection";
  fs::copy_file(other / "ca.pem", trusted, fs::copy_options::overwrite_existing);
  EXPECT_FALSE(get()) << "the server's CA is no longer trusted";
  fs::remove(trusted);
  EXPECT_FALSE(get()) << "an unreadable file trusts nothing";
  fs::copy_file(root_ / "ca" / "ca.pem", trusted);
  EXPECT_TRUE(get());
}

TEST_F(CurlHttps, TrustReloadsAFileRewrittenWithItsOldModificationTime) {
  // Copies, archives and package tools put a file's modification time back; its change time
  // always moves.
  fs::path trusted = root_ / "rewritten.pem";
  fs::copy_file(root_ / "ca" / "ca.pem", trusted, fs::copy_options::overwrite_existing);
  shell::TrustStore store({trusted}, {});
  shell::StoreRef first = store.current();
  ASSERT_TRUE(first);
  const auto modified = fs::last_write_time(trusted);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // past the clock's tick
  fs::copy_file(root_ / "ca" / "ca.pem", trusted, fs::copy_options::overwrite_existing);
  fs::last_write_time(trusted, modified);
  shell::StoreRef second = store.current();
  ASSERT_TRUE(second);
  EXPECT_NE(first.get(), second.get()) << "the rewritten file was read again";
}

TEST_F(CurlHttps, ClientSettingsThatCurlRefusesFailTheRequest) {
  // Longer than curl takes for any string setting: sent without it, the request would go out
  // as a different one.
  const std::string oversized(9'000'000, 'a');
  auto https = shell::make_curl_https(root_ / "ca" / "ca.pem");
  auto client = https->client({oversized, std::chrono::seconds(20)});
  ASSERT_FALSE(client.ok());
  EXPECT_EQ(client.error().rfind("curl refuses CURLOPT_USERAGENT: ", 0), 0u) << client.error();

  int before = requests_seen();
  auto method = send({oversized, origin_ + "/echo", {}, std::nullopt});
  ASSERT_FALSE(method.ok());
  EXPECT_EQ(method.error().rfind("curl refuses CURLOPT_CUSTOMREQUEST: ", 0), 0u) << method.error();
  EXPECT_EQ(requests_seen(), before);
}

TEST_F(CurlHttps, ProxyLookupCountsInsideTheTimeLimit) {
  // The lookup takes 3 s of a 1 s limit: the request fails, however quickly the server answers.
  GProxyResolver* slow = slow_proxy_resolver_new(std::chrono::seconds(3));
  auto https = shell::make_curl_https(root_ / "ca" / "ca.pem", slow);
  g_object_unref(slow);
  auto client = https->client({"ua", std::chrono::seconds(1)});
  ASSERT_TRUE(client.ok()) << client.error();
  auto reply = (*client)->send({"GET", origin_ + "/echo", {}, std::nullopt});
  ASSERT_FALSE(reply.ok()) << "sent with a fresh limit after the lookup";
  EXPECT_EQ(reply.error(), "proxy lookup failed: it took longer than the request's time limit");
}

TEST_F(CurlHttps, FollowsRedirectsOnlyWhenAskedAndOnlyToHttps) {
  auto https = shell::make_curl_https(root_ / "ca" / "ca.pem");
  shell::HttpsClientOptions options;
  options.follow_redirects = true;
  auto followed = (*https->client(options))->send({"GET", origin_ + "/redirect", {}, std::nullopt});
  ASSERT_TRUE(followed.ok()) << followed.error();
  EXPECT_EQ(followed->status, 200);
  EXPECT_FALSE(
      (*https->client(options))->send({"GET", origin_ + "/to-plain", {}, std::nullopt}).ok())
      << "a redirect never leaves https";
}

TEST_F(CurlHttps, TotalLimitCoversAStalledBody) {
  auto reply = send({"GET", origin_ + "/stall", {}, std::nullopt}, root_ / "ca" / "ca.pem",
                    std::chrono::milliseconds(1500));
  EXPECT_FALSE(reply.ok());
}

TEST_F(CurlHttps, RepliesOverTheCapFailWhateverTheirFraming) {
  auto https = shell::make_curl_https(root_ / "ca" / "ca.pem");
  shell::HttpsClientOptions options{"ua", std::chrono::seconds(20)};
  struct Case {
    const char* path;
    bool ok;
  } cases[] = {{"/sized/100000", true},
               {"/sized/100001", false},
               {"/chunked/100000", true},
               {"/chunked/100001", false}};
  for (const auto& c : cases) {
    auto client = https->client(options);
    ASSERT_TRUE(client.ok());
    shell::HttpsRequest request{"GET", origin_ + c.path, {}, std::nullopt};
    request.max_body_bytes = 100000;
    auto reply = (*client)->send(request);
    EXPECT_EQ(reply.ok(), c.ok) << c.path;
    if (reply.ok())
      EXPECT_EQ(reply->body.size(), 100000u);
    else
      EXPECT_EQ(reply.error(), "the reply is longer than 100000 bytes") << c.path;
  }
}

TEST(ProxyChoice, DesktopAnswersBecomeClientSettings) {
  using List = std::vector<std::string>;
  struct Case {
    List uris;
    std::optional<std::string> proxy;
  } cases[] = {
      {{"direct://"}, ""},
      {{"http://proxy.lan:3128"}, "http://proxy.lan:3128"},
      {{"http://user:secret@proxy.lan:3128", "direct://"}, "http://user:secret@proxy.lan:3128"},
      {{"HTTPS://proxy.lan:443"}, "https://proxy.lan:443"},
      {{"socks://10.0.0.1:1080"}, "socks5h://10.0.0.1:1080"},
      {{"socks5://10.0.0.1:1080"}, "socks5h://10.0.0.1:1080"},
      {{"socks4a://10.0.0.1:1080"}, "socks4a://10.0.0.1:1080"},
      {{"ftp://odd:21", "direct://"}, ""},  // the first entry the client can use
      {{"ftp://odd:21"}, std::nullopt},
      {{"http://"}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(shell::curl_proxy_from(c.uris), c.proxy) << (c.uris.empty() ? "" : c.uris[0]);
}

}  // namespace
}  // namespace mv
