#include "shell/https_curl.hpp"

#include <curl/curl.h>
#include <gio/gio.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <chrono>

#include "shell/proxy_choice.hpp"
#include "shell/tls_trust_store.hpp"

namespace mv::shell {
namespace {

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using List = std::unique_ptr<curl_slist, ListDeleter>;

// Called as curl sets up each connection's TLS: verification uses the store parsed once.
CURLcode use_trust_store(CURL*, void* ssl_ctx, void* store) {
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), static_cast<X509_STORE*>(store));
  return CURLE_OK;
}

// A NUL ends a string handed to curl early: the rest would silently go missing.
bool has_nul(const std::string& s) { return s.find('\0') != std::string::npos; }

// A line break or NUL in a header would let a damaged value (say, a token read back from the
// keychain) write headers of its own.
bool header_part_is_safe(const std::string& s) {
  return !has_nul(s) && s.find_first_of("\r\n") == std::string::npos;
}

// Sets options in turn, checking what curl says to each: a refused option would otherwise be
// noticed only as a request that behaves differently (say, TLS verified against nothing when the
// library is built on another TLS library than ours). The first refusal names its option and
// stops the rest.
class Options {
 public:
  explicit Options(CURL* c) : c_(c) {}
  template <typename Value>
  Options& set(CURLoption option, Value value) {
    if (!refused_.empty()) return *this;
    CURLcode code = curl_easy_setopt(c_, option, value);
    if (code != CURLE_OK)
      refused_ = "curl refuses " + name(option) + ": " + curl_easy_strerror(code);
    return *this;
  }
  Status status() const { return refused_.empty() ? done() : fail(refused_); }

 private:
  static std::string name(CURLoption option) {
    const curl_easyoption* known = curl_easy_option_by_id(option);
    return known ? std::string("CURLOPT_") + known->name : "option " + std::to_string(option);
  }
  CURL* c_;
  std::string refused_;
};

struct BodySink {
  std::string* body;
  std::size_t max_bytes;  // 0 = no limit
  bool too_long = false;
};

size_t append_body(char* data, size_t size, size_t count, void* out) {
  auto* sink = static_cast<BodySink*>(out);
  if (sink->max_bytes != 0 && sink->body->size() + size * count > sink->max_bytes) {
    sink->too_long = true;
    return 0;  // curl ends the transfer
  }
  sink->body->append(data, size * count);
  return size * count;
}

struct ProxyLookup {
  gchar** uris = nullptr;
  GError* error = nullptr;
  bool done = false;
};

// The proxy the desktop's settings give for this URL, as GIO (and so the pages' own loads)
// sees them, given up when `limit` runs out (a proxy script may have to be fetched first). The
// answer names the proxy only to the client: it may carry credentials.
Result<std::string> desktop_proxy(GProxyResolver* resolver, const std::string& url,
                                  std::chrono::milliseconds limit) {
  // The lookup answers on a context of this call's own, so the timer can cancel it while the
  // thread waits.
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  GCancellable* cancellable = g_cancellable_new();
  GSource* timer = g_timeout_source_new(
      static_cast<guint>(std::clamp<std::chrono::milliseconds::rep>(limit.count(), 0, G_MAXUINT)));
  g_source_set_callback(
      timer,
      [](gpointer c) {
        g_cancellable_cancel(G_CANCELLABLE(c));
        return G_SOURCE_REMOVE;
      },
      cancellable, nullptr);
  g_source_attach(timer, context);
  ProxyLookup lookup;
  g_proxy_resolver_lookup_async(
      resolver, url.c_str(), cancellable,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* l = static_cast<ProxyLookup*>(data);
        l->uris = g_proxy_resolver_lookup_finish(G_PROXY_RESOLVER(source), result, &l->error);
        l->done = true;
      },
      &lookup);
  // The desktop's resolvers end a cancelled lookup at once.
  while (!lookup.done) g_main_context_iteration(context, TRUE);
  const bool timed_out = g_cancellable_is_cancelled(cancellable);
  g_source_destroy(timer);
  g_source_unref(timer);
  g_object_unref(cancellable);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);

  if (!lookup.uris) {
    std::string why = timed_out      ? "it took longer than the request's time limit"
                      : lookup.error ? lookup.error->message
                                     : "unknown error";
    if (lookup.error) g_error_free(lookup.error);
    return fail("proxy lookup failed: " + why);
  }
  std::vector<std::string> list;
  for (gchar** u = lookup.uris; *u; ++u) list.emplace_back(*u);
  g_strfreev(lookup.uris);
  auto proxy = curl_proxy_from(list);
  if (!proxy) return fail("the desktop's proxy setting names no usable proxy");
  return *proxy;
}

// The options that stay the same for every request of a client.
Status set_client_options(CURL* c, const HttpsClientOptions& options) {
  if (has_nul(options.user_agent)) return fail("user agent refused: it holds a NUL byte");
  return Options(c)
      .set(CURLOPT_PROTOCOLS_STR, "https")
      .set(CURLOPT_FOLLOWLOCATION, options.follow_redirects ? 1L : 0L)
      .set(CURLOPT_REDIR_PROTOCOLS_STR, "https")
      .set(CURLOPT_MAXREDIRS, 5L)
      // The desktop's answer alone decides the proxy: the client's own reading of proxy
      // variables is switched off.
      .set(CURLOPT_NOPROXY, "")
      .set(CURLOPT_SSL_VERIFYPEER, 1L)
      .set(CURLOPT_SSL_VERIFYHOST, 2L)
      // curl itself would read and parse the certificate files again for every connection.
      .set(CURLOPT_CAINFO, static_cast<const char*>(nullptr))
      .set(CURLOPT_CAPATH, static_cast<const char*>(nullptr))
      .set(CURLOPT_SSL_CTX_FUNCTION, use_trust_store)
      .set(CURLOPT_NOSIGNAL, 1L)  // worker threads: no SIGALRM for DNS timeouts
      .set(CURLOPT_USERAGENT, options.user_agent.c_str())
      .set(CURLOPT_WRITEFUNCTION, append_body)
      .status();
}

class CurlClient : public HttpsClient {
 public:
  CurlClient(Easy easy, HttpsClientOptions options, TrustStore& trust, GProxyResolver* proxies)
      : easy_(std::move(easy)), options_(std::move(options)), trust_(trust), proxies_(proxies) {}

  Result<HttpsResponse> send(const HttpsRequest& request) override {
    // The time limit covers everything from here on, the proxy lookup included.
    const auto deadline = Clock::now() + options_.total_timeout;
    CURL* c = easy_.get();
    if (has_nul(request.url)) return fail("URL refused: it holds a NUL byte");
    if (has_nul(request.method)) return fail("method refused: it holds a NUL byte");
    List headers;
    for (const auto& [name, value] : request.headers) {
      if (name.empty() || !header_part_is_safe(name) || !header_part_is_safe(value) ||
          name.find(':') != std::string::npos)
        return fail("header refused: " + name);
      // "Name;" is curl's way of sending a header with an empty value.
      std::string line = value.empty() ? name + ";" : name + ": " + value;
      if (!append(headers, line)) return fail("out of memory");
    }
    // The body goes at once; waiting for a 100-continue only costs time.
    if (!append(headers, "Expect:")) return fail("out of memory");

    auto proxy = desktop_proxy(proxies_, request.url, options_.total_timeout);
    if (!proxy) return fail(proxy.error());
    StoreRef trusted = trust_.current();
    if (!trusted) return fail("cannot read the trusted certificates");
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    // curl reads a limit of 0 as none at all.
    if (left.count() <= 0) return fail("the time limit ran out before connecting");

    HttpsResponse response;
    BodySink sink{&response.body, request.max_body_bytes};
    char error[CURL_ERROR_SIZE] = {};
    Options per_request(c);
    per_request.set(CURLOPT_ERRORBUFFER, error)
        .set(CURLOPT_URL, request.url.c_str())
        .set(CURLOPT_PROXY, proxy->c_str())  // "" connects directly
        .set(CURLOPT_SSL_CTX_DATA, trusted.get())
        .set(CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()))
        .set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
    if (request.body) {
      per_request.set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()))
          .set(CURLOPT_POSTFIELDS, request.body->data());
    } else if (request.method == "POST") {
      // Without this curl would read a POST body from stdin.
      per_request.set(CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t{0}).set(CURLOPT_POSTFIELDS, "");
    }
    per_request
        .set(CURLOPT_HTTPHEADER, headers.get())
        // A declared length above the limit is refused before any of the body comes.
        .set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_body_bytes))
        .set(CURLOPT_WRITEDATA, &sink);
    if (auto ready = per_request.status(); !ready) return fail(ready.error());

    CURLcode code = curl_easy_perform(c);
    if (sink.too_long || code == CURLE_FILESIZE_EXCEEDED)
      return fail("the reply is longer than " + std::to_string(request.max_body_bytes) + " bytes");
    if (code != CURLE_OK) return fail(error[0] ? error : curl_easy_strerror(code));
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
    return response;
  }

 private:
  using Clock = std::chrono::steady_clock;

  static bool append(List& list, const std::string& line) {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (!grown) return false;
    list.release();
    list.reset(grown);
    return true;
  }

  Easy easy_;
  HttpsClientOptions options_;
  TrustStore& trust_;
  GProxyResolver* proxies_;
};

// The client library's own default certificate bundle (with the extra CA file after it) and
// folder, as it was built.
TrustStore default_trust(const std::filesystem::path& extra_ca_file) {
  curl_global_init(CURL_GLOBAL_DEFAULT);  // curl_easy_init would too, but not thread-safely
  Easy probe(curl_easy_init());
  char* bundle = nullptr;
  char* folder = nullptr;
  if (probe) {
    curl_easy_getinfo(probe.get(), CURLINFO_CAINFO, &bundle);
    curl_easy_getinfo(probe.get(), CURLINFO_CAPATH, &folder);
  }
  std::vector<std::filesystem::path> files;
  if (bundle && *bundle) files.emplace_back(bundle);
  if (!extra_ca_file.empty()) files.push_back(extra_ca_file);
  return TrustStore(std::move(files),
                    folder ? std::filesystem::path(folder) : std::filesystem::path());
}

class CurlHttps : public Https {
 public:
  CurlHttps(const std::filesystem::path& extra_ca_file, GProxyResolver* proxies)
      : trust_(default_trust(extra_ca_file)),
        // Taken here, on the main thread: the desktop's resolver follows its settings through
        // the main loop.
        proxies_(
            G_PROXY_RESOLVER(g_object_ref(proxies ? proxies : g_proxy_resolver_get_default()))) {
    std::error_code error;
    if (!extra_ca_file.empty() && !std::filesystem::is_regular_file(extra_ca_file, error))
      setup_error_ = "cannot read the CA file " + extra_ca_file.string();
  }
  ~CurlHttps() override { g_object_unref(proxies_); }
  CurlHttps(const CurlHttps&) = delete;
  CurlHttps& operator=(const CurlHttps&) = delete;

  Result<std::unique_ptr<HttpsClient>> client(const HttpsClientOptions& options) override {
    if (!setup_error_.empty()) return fail(setup_error_);
    Easy easy(curl_easy_init());
    if (!easy) return fail("curl_easy_init failed");
    if (auto set = set_client_options(easy.get(), options); !set) return fail(set.error());
    return std::unique_ptr<HttpsClient>(new CurlClient(std::move(easy), options, trust_, proxies_));
  }

 private:
  TrustStore trust_;
  GProxyResolver* proxies_;
  std::string setup_error_;
};

}  // namespace

std::unique_ptr<Https> make_curl_https(std::filesystem::path extra_ca_file,
                                       GProxyResolver* proxies) {
  return std::make_unique<CurlHttps>(extra_ca_file, proxies);
}

}  // namespace mv::shell
