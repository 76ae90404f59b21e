#include "shell/tls_trust_store.hpp"

#include <sys/stat.h>

#include <utility>

namespace mv::shell {

TrustStore::TrustStore(std::vector<std::filesystem::path> files, std::filesystem::path directory)
    : files_(std::move(files)), directory_(std::move(directory)) {}

// A file replaced, rewritten or removed gets another stamp; a missing one is all zeros. The
// change time, unlike the modification time, cannot be set back by whoever rewrites the file.
std::vector<TrustStore::Stamp> TrustStore::stamps() const {
  std::vector<Stamp> out;
  for (const auto& file : files_) {
    struct stat st {};
    Stamp stamp;
    if (::stat(file.c_str(), &st) == 0) {
      stamp.device = st.st_dev;
      stamp.inode = st.st_ino;
      stamp.size = static_cast<std::uintmax_t>(st.st_size);
      stamp.changed_ns = st.st_ctim.tv_sec * 1'000'000'000LL + st.st_ctim.tv_nsec;
    }
    out.push_back(stamp);
  }
  return out;
}

StoreRef TrustStore::load() const {
  StoreRef store(X509_STORE_new());
  if (!store) return nullptr;
  for (const auto& file : files_)
    if (X509_STORE_load_file(store.get(), file.c_str()) != 1) return nullptr;
  if (!directory_.empty() && X509_STORE_load_path(store.get(), directory_.c_str()) != 1)
    return nullptr;
  return store;
}

StoreRef TrustStore::current() {
  std::lock_guard lock(mutex_);
  auto now = stamps();
  if (!store_ || now != loaded_from_) {
    StoreRef fresh = load();
    if (!fresh) return nullptr;
    store_ = std::move(fresh);
    loaded_from_ = std::move(now);
  }
  X509_STORE_up_ref(store_.get());
  return StoreRef(store_.get());
}

}  // namespace mv::shell
