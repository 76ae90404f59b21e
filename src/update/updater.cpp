/*
 * Takes an update from the manifest to an installed version folder. build checks the configuration
 * and keeps the parsed key and version; then come check, download, verify and install, the last
 * three working on the Offer that check returned. install does not verify anything itself, so a
 * caller must first have verified the very bytes it passes in. Manifest and package both come
 * through fetch, which bounds their size and time.
 */
#include "update/updater.hpp"

#include <cstdlib>

namespace mv::update {

Result<Updater> Updater::build(const AppConfig& config, shell::Https& https,
                               std::optional<InstallTarget> target) {
  // Two or more addresses are refused with the same message as none.
  if (config.update_endpoints.size() != 1) return fail("no update address is configured");
  std::string endpoint = config.update_endpoints.front();
#ifdef MV_TEST_HOOKS
  // Test builds only: the end-to-end tests run their update server on a port chosen at run time.
  if (const char* test_endpoint = std::getenv("MV_TEST_UPDATE_ENDPOINT")) endpoint = test_endpoint;
#endif
  // Tested after the override above, so a test address must be https as well.
  if (!is_https_url(endpoint)) return fail("the update address is not an https URL");
  auto key = parse_public_key(config.update_pubkey);
  if (!key) return fail(key.error());
  auto current = parse_version(config.version);
  if (!current) return fail("this program's own version is malformed: " + current.error());
  return Updater(https, std::move(endpoint), *key, config.version, *current, std::move(target));
}

Result<std::string> Updater::fetch(const std::string& url, std::size_t max_bytes,
                                   std::chrono::milliseconds timeout) {
  shell::HttpsClientOptions options;
  options.user_agent = "MivoraDesktopPet/" + current_;
  options.total_timeout = timeout;
  options.follow_redirects = true;
  auto client = https_->client(options);
  if (!client) return fail(client.error());
  shell::HttpsRequest request;
  request.method = "GET";
  request.url = url;
  request.max_body_bytes = max_bytes;
  auto response = (*client)->send(request);
  if (!response) return fail(response.error());
  // Other success codes, such as 204 or 206, are errors too: callers need one whole body.
  if (response->status != 200)
    return fail("the server answered with status " + std::to_string(response->status));
  return std::move(response->body);
}

Result<std::optional<Offer>> Updater::check() {
  auto text = fetch(endpoint_, MAX_MANIFEST_BYTES, MANIFEST_TIMEOUT);
  if (!text) return fail("the update check failed: " + text.error());
  auto manifest = parse_manifest(*text, this_platform());
  if (!manifest) return fail(manifest.error());
  // An equal or older version means nothing newer. This comes before the package test, so a
  // missing package for this platform is an error only when the version is newer.
  if (manifest->parsed <= current_parsed_) return std::optional<Offer>{};
  if (!manifest->package)
    return fail("version " + manifest->version + " is offered without a package for " +
                std::string(this_platform()));
  return std::optional<Offer>{
      Offer{manifest->version, manifest->notes, current_, std::move(*manifest->package)}};
}

Status Updater::can_install() const {
  if (!target_)
    return fail(
        "this copy runs from a build folder, not from an installation: updates are installed "
        "only into the per-user installation that scripts/run-pet.sh makes");
  return done();
}

Result<std::string> Updater::download(const Offer& offer) {
  // The declared size is also the limit for the body. With a size of 123, a body of 122 bytes
  // stays within the limit and is caught by the comparison below.
  auto bytes = fetch(offer.package.url, offer.package.size, DOWNLOAD_TIMEOUT);
  if (!bytes) return fail("the download failed: " + bytes.error());
  if (bytes->size() != offer.package.size)
    return fail("the download has " + std::to_string(bytes->size()) +
                " bytes where the manifest declares " + std::to_string(offer.package.size));
  return bytes;
}

Status Updater::verify(const Offer& offer, std::string_view package) const {
  auto signature = parse_signature(offer.package.signature);
  if (!signature) return fail("update refused: " + signature.error());
  // offer.version comes from the manifest, which carries no signature of its own; the package's
  // signed comment has to confirm it, and the platform too.
  if (auto ok = verify_package(key_, *signature, package, offer.version, this_platform()); !ok)
    return fail("update refused: " + ok.error());
  return done();
}

Status Updater::install(const Offer& offer, std::string_view package) {
  // Guards the uses of target_ below for a caller that did not ask can_install first.
  if (auto possible = can_install(); !possible) return possible;
  auto folder = install_package(target_->layout, offer.version, package, target_->io);
  if (!folder) return fail("the update could not be installed: " + folder.error());
  // Repeated installs of an offer would otherwise pile up folders until the next start.
  for (const auto& left : prune_versions(target_->layout, target_->running_folder))
    target_->io.log(left);
  // Folders that could not be removed are only logged: `current` names the new version by now, so
  // the install has succeeded.
  return done();
}

}  // namespace mv::update
