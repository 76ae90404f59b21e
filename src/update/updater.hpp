#pragma once
// Our updater: check the manifest at the endpoint, download the package into memory, verify
// its minisign signature, install it into the per-user layout. Nothing touches the disk before
// the signature has been checked. Every failure carries a text for the pages.
#include <optional>
#include <string>

#include "common/result.hpp"
#include "config/app_context.hpp"
#include "shell/https.hpp"
#include "update/install.hpp"
#include "update/manifest.hpp"
#include "update/minisign.hpp"

namespace mv::update {

inline constexpr std::chrono::milliseconds MANIFEST_TIMEOUT{20000};
inline constexpr std::chrono::milliseconds DOWNLOAD_TIMEOUT{10 * 60 * 1000};

struct Offer {
  std::string version;
  std::optional<std::string> notes;
  std::string current;
  Package package;
};

// Where this running copy is installed, so that updates go beside it.
struct InstallTarget {
  InstallLayout layout;
  std::filesystem::path running_folder;  // never pruned while it runs
  InstallIo io;
};

class Updater {
 public:
  // target: none for a copy that runs from a build folder.
  static Result<Updater> build(const AppConfig& config, shell::Https& https,
                               std::optional<InstallTarget> target);

  // None when the offered version is not newer than the running one.
  Result<std::optional<Offer>> check();
  // Whether install can work at all here; checked before anything is downloaded.
  Status can_install() const;
  Result<std::string> download(const Offer& offer);
  Status verify(const Offer& offer, std::string_view package) const;
  // Installs, then prunes the folders that neither `current` nor the running copy use.
  Status install(const Offer& offer, std::string_view package);

 private:
  Updater(shell::Https& https, std::string endpoint, PublicKey key, std::string current,
          Version current_parsed, std::optional<InstallTarget> target)
      : https_(&https),
        endpoint_(std::move(endpoint)),
        key_(key),
        current_(std::move(current)),
        current_parsed_(current_parsed),
        target_(std::move(target)) {}

  Result<std::string> fetch(const std::string& url, std::size_t max_bytes,
                            std::chrono::milliseconds timeout);

  shell::Https* https_;
  std::string endpoint_;
  PublicKey key_;
  std::string current_;
  Version current_parsed_;
  std::optional<InstallTarget> target_;
};

}  // namespace mv::update
