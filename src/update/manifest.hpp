#pragma once
// The release manifest at the update endpoint:
//   {"version": "1.0.10", "notes": "...", "platforms": {"linux-x86_64":
//     {"url": "https://...", "signature": "<base64 of the .minisig file>", "size": 123}}}
// Anything malformed is an error, never "nothing newer".
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "update/version.hpp"

namespace mv::update {

inline constexpr std::size_t MAX_MANIFEST_BYTES = 64 * 1024;
inline constexpr std::uint64_t MAX_PACKAGE_BYTES = 256ull * 1024 * 1024;

// The name of this build's platform in the manifest, e.g. "linux-x86_64".
std::string_view this_platform();

struct Package {
  std::string url;         // https only
  std::string signature;   // the decoded .minisig file
  std::uint64_t size = 0;  // declared bytes, 1 .. MAX_PACKAGE_BYTES
};

struct Manifest {
  std::string version;
  Version parsed;
  std::optional<std::string> notes;
  std::optional<Package> package;  // the entry of the given platform, when there is one
};

Result<Manifest> parse_manifest(std::string_view text, std::string_view platform);

// "https://" followed by a host; no blanks or control characters anywhere.
bool is_https_url(std::string_view url);

}  // namespace mv::update
