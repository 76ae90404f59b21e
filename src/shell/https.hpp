#pragma once
// One HTTPS request with custom headers and a total time limit. A client is made for each
// request and thrown away after it, so no connection is shared between calls.
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/result.hpp"

namespace mv::shell {

struct HttpsRequest {
  std::string method;  // sent as given
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // sent in this order
  std::optional<std::string> body;                           // bytes as given; none = no body
  // A reply body longer than this fails the request as it arrives; 0 = no limit.
  std::size_t max_body_bytes = 0;
};

struct HttpsResponse {
  long status = 0;
  std::string body;  // raw bytes
};

struct HttpsClientOptions {
  std::string user_agent;
  // From the start of the request (the proxy lookup included) until the last byte of the body.
  std::chrono::milliseconds total_timeout{20000};
  // Follow redirects, to https URLs only (download hosts redirect; a token never goes along).
  bool follow_redirects = false;
};

class HttpsClient {
 public:
  virtual ~HttpsClient() = default;
  // Any reply status is an answer; a failure means nothing usable came back (no connection,
  // TLS, the time limit, a refused header, a broken body).
  virtual Result<HttpsResponse> send(const HttpsRequest& request) = 0;
};

class Https {
 public:
  virtual ~Https() = default;
  // Fails with the client library's own text when it cannot make one.
  virtual Result<std::unique_ptr<HttpsClient>> client(const HttpsClientOptions& options) = 0;
};

}  // namespace mv::shell
