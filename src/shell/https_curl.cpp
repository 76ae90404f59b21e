#include "shell/https_curl.hpp"

#include <curl/curl.h>
#include <gio/gio.h>
#include <openssl/ssl.h>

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

// A line break or NUL in a header would let a damaged value (say, a token read back from the
// keychain) write headers of its own.
bool header_part_is_safe(const std::string& s) {
  return s.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos;
}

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

// The proxy the desktop's settings give for this URL, as GIO (and so the pages' own loads)
// sees them. The answer names the proxy only to the client: it may carry credentials.
Result<std::string> desktop_proxy(const std::string& url) {
  GError* error = nullptr;
  gchar** uris =
      g_proxy_resolver_lookup(g_proxy_resolver_get_default(), url.c_str(), nullptr, &error);
  if (!uris) {
    std::string why = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    return fail("proxy lookup failed: " + why);
  }
  std::vector<std::string> list;
  for (gchar** u = uris; *u; ++u) list.emplace_back(*u);
  g_strfreev(uris);
  auto proxy = curl_proxy_from(list);
  if (!proxy) return fail("the desktop's proxy setting names no usable proxy");
  return *proxy;
}

class CurlClient : public HttpsClient {
 public:
  CurlClient(Easy easy, HttpsClientOptions options, TrustStore& trust)
      : easy_(std::move(easy)), options_(std::move(options)), trust_(trust) {}

  Result<HttpsResponse> send(const HttpsRequest& request) override {
    CURL* c = easy_.get();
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

    auto proxy = desktop_proxy(request.url);
    if (!proxy) return fail(proxy.error());
    StoreRef trusted = trust_.current();
    if (!trusted) return fail("cannot read the trusted certificates");

    HttpsResponse response;
    char error[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, options_.follow_redirects ? 1L : 0L);
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
    // The desktop's answer alone decides: "" connects directly, and the client's own reading
    // of proxy variables is switched off.
    curl_easy_setopt(c, CURLOPT_PROXY, proxy->c_str());
    curl_easy_setopt(c, CURLOPT_NOPROXY, "");
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    // curl itself would read and parse the certificate files again for every connection.
    curl_easy_setopt(c, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, use_trust_store);
    curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, trusted.get());
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);  // worker threads: no SIGALRM for DNS timeouts
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.total_timeout.count()));
    curl_easy_setopt(c, CURLOPT_USERAGENT, options_.user_agent.c_str());
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    if (request.body) {
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(request.body->size()));
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body->data());
    } else if (request.method == "POST") {
      // Without this curl would read a POST body from stdin.
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t{0});
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, "");
    }
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, append_body);
    BodySink sink{&response.body, request.max_body_bytes};
    // A declared length above the limit is refused before any of the body comes.
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_body_bytes));
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);

    CURLcode code = curl_easy_perform(c);
    if (sink.too_long || code == CURLE_FILESIZE_EXCEEDED)
      return fail("the reply is longer than " + std::to_string(request.max_body_bytes) + " bytes");
    if (code != CURLE_OK) return fail(error[0] ? error : curl_easy_strerror(code));
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
    return response;
  }

 private:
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
  explicit CurlHttps(const std::filesystem::path& extra_ca_file)
      : trust_(default_trust(extra_ca_file)) {
    std::error_code error;
    if (!extra_ca_file.empty() && !std::filesystem::is_regular_file(extra_ca_file, error))
      setup_error_ = "cannot read the CA file " + extra_ca_file.string();
  }

  Result<std::unique_ptr<HttpsClient>> client(const HttpsClientOptions& options) override {
    if (!setup_error_.empty()) return fail(setup_error_);
    Easy easy(curl_easy_init());
    if (!easy) return fail("curl_easy_init failed");
    return std::unique_ptr<HttpsClient>(new CurlClient(std::move(easy), options, trust_));
  }

 private:
  TrustStore trust_;
  std::string setup_error_;
};

}  // namespace

std::unique_ptr<Https> make_curl_https(std::filesystem::path extra_ca_file) {
  return std::make_unique<CurlHttps>(extra_ca_file);
}

}  // namespace mv::shell
