#pragma once
// The certificates TLS connections are verified against, parsed once and again only when one of
// their files changes. Parsing the system's bundle costs milliseconds of CPU for every
// connection, which a pet syncing every few seconds pays all day.
#include <openssl/x509.h>

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <vector>

namespace mv::shell {

class TrustStore {
 public:
  // Every certificate of `files`, and those the hashed `directory` holds (looked up as needed;
  // empty = none).
  TrustStore(std::vector<std::filesystem::path> files, std::filesystem::path directory);
  ~TrustStore();
  TrustStore(const TrustStore&) = delete;
  TrustStore& operator=(const TrustStore&) = delete;

  // A reference to the store as its files are now, for the caller to release with
  // X509_STORE_free; nullptr when a file cannot be read.
  X509_STORE* current();

 private:
  struct Stamp {
    std::uintmax_t device = 0, inode = 0, size = 0;
    long long changed_ns = 0;
    bool operator==(const Stamp&) const = default;
  };
  std::vector<Stamp> stamps() const;
  X509_STORE* load() const;

  const std::vector<std::filesystem::path> files_;
  const std::filesystem::path directory_;
  std::mutex mutex_;
  X509_STORE* store_ = nullptr;
  std::vector<Stamp> loaded_from_;
};

}  // namespace mv::shell
