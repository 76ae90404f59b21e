#pragma once
// Records every request and answers from a queue the test fills; an empty queue answers 200.
#include <deque>
#include <mutex>
#include <stdexcept>

#include "shell/https.hpp"

namespace mv::test {

class FakeHttps : public shell::Https {
 public:
  struct Sent {
    shell::HttpsClientOptions options;
    shell::HttpsRequest request;
  };

  std::string client_failure;  // non-empty: no client can be made
  // Non-empty: once the queued replies are used up, send throws this text, as a broken body
  // or a failed allocation might.
  std::string send_throws;
  std::deque<Result<shell::HttpsResponse>> replies;
  std::vector<Sent> sent;
  int clients_made = 0;
  std::mutex mutex;

  Result<std::unique_ptr<shell::HttpsClient>> client(const shell::HttpsClientOptions& o) override {
    std::lock_guard lock(mutex);
    if (!client_failure.empty()) return fail(client_failure);
    ++clients_made;
    return std::unique_ptr<shell::HttpsClient>(new Client(*this, o));
  }

 private:
  class Client : public shell::HttpsClient {
   public:
    Client(FakeHttps& owner, shell::HttpsClientOptions options)
        : owner_(owner), options_(std::move(options)) {}
    Result<shell::HttpsResponse> send(const shell::HttpsRequest& request) override {
      std::lock_guard lock(owner_.mutex);
      owner_.sent.push_back({options_, request});
      if (owner_.replies.empty()) {
        if (!owner_.send_throws.empty()) throw std::runtime_error(owner_.send_throws);
        return shell::HttpsResponse{200, "{}"};
      }
      auto reply = std::move(owner_.replies.front());
      owner_.replies.pop_front();
      return reply;
    }

   private:
    FakeHttps& owner_;
    shell::HttpsClientOptions options_;
  };
};

}  // namespace mv::test
