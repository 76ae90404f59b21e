#pragma once
// The certificates TLS connections are verified against, parsed once and again only when one of
// their files changes. Parsing the system's bundle costs milliseconds of CPU for every
// connection, which a pet syncing every few seconds pays all day.
#include <openssl/x509.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

namespace mv::shell {

struct StoreDeleter {
  void operator()(X509_STORE* s) const { X509_STORE_free(s); }
};
// One counted reference to a store.
using StoreRef = std::unique_ptr<X509_STORE, StoreDeleter>;

class TrustStore {
 public:
  // Every certificate of `files`, and those the hashed `directory` holds (looked up as needed;
  // empty = none).
  TrustStore(std::vector<std::filesystem::path> files, std::filesystem::path directory);

  // The store as its files are now; empty when a file cannot be read.
  StoreRef current();

 private:
  struct Stamp {
    std::uintmax_t device = 0, inode = 0, size = 0;
    long long changed_ns = 0;
    bool operator==(const Stamp&) const = default;
  };
  std::vector<Stamp> stamps() const;
  StoreRef load() const;

  const std::vector<std::filesystem::path> files_;
  const std::filesystem::path directory_;
  std::mutex mutex_;
  StoreRef store_;
  std::vector<Stamp> loaded_from_;
};

}  // namespace mv::shell
