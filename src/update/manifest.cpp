/*
 * Turns the manifest's JSON text into a Manifest and stops at the first thing that is wrong.
 * parse_manifest tests the size before it parses, then reads version, notes and platforms in turn,
 * and hands the entry of the asked platform to parse_package; entries of other platforms are not
 * looked at. A missing entry is no error here: package stays empty and the caller decides.
 */
#include "update/manifest.hpp"

#include "common/strict_json.hpp"
#include "update/minisign.hpp"

namespace mv::update {
namespace {

using json = nlohmann::ordered_json;

Failure bad(const std::string& what) { return fail("the update manifest is malformed: " + what); }

Result<Package> parse_package(const json& entry, std::string_view platform) {
  const std::string where = "platforms." + std::string(platform);
  if (!entry.is_object()) return bad(where + " is not an object");
  auto url = entry.find("url");
  if (url == entry.end() || !url->is_string() || !is_https_url(url->get<std::string>()))
    return bad(where + ".url is not an https URL");
  auto signature = entry.find("signature");
  if (signature == entry.end() || !signature->is_string())
    return bad(where + ".signature is missing");
  auto decoded = decode_base64(signature->get<std::string>());
  if (!decoded) return bad(where + ".signature is not base64 text");
  auto size = entry.find("size");
  // A JSON 5.0, "5" or -5 is not an unsigned number, so get() runs on plain whole numbers only.
  if (size == entry.end() || !size->is_number_unsigned() || size->get<std::uint64_t>() == 0)
    return bad(where + ".size is not a positive whole number");
  // Not worded as malformed: the manifest is in order, only the package is too big. Exactly
  // 268435456 bytes still passes.
  if (size->get<std::uint64_t>() > MAX_PACKAGE_BYTES)
    return fail("the update package is larger than this program accepts (" +
                std::to_string(size->get<std::uint64_t>()) + " bytes)");
  return Package{url->get<std::string>(), std::move(*decoded), size->get<std::uint64_t>()};
}

}  // namespace

std::string_view this_platform() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#else
#error "no update platform name for this architecture"
#endif
}

bool is_https_url(std::string_view url) {
  constexpr std::string_view scheme = "https://";
  if (!url.starts_with(scheme) || url.size() == scheme.size() || url[scheme.size()] == '/')
    return false;
  // As unsigned char, bytes from 0x80 up stay above 0x20; as a negative char they would be refused
  // as blanks.
  for (unsigned char c : url)
    if (c <= 0x20 || c == 0x7f) return false;
  return true;
}

Result<Manifest> parse_manifest(std::string_view text, std::string_view platform) {
  if (text.size() > MAX_MANIFEST_BYTES) return bad("it is larger than it may be");
  auto parsed = parse_strict_json(text);
  if (!parsed) return bad(parsed.error());
  const json& root = *parsed;
  if (!root.is_object()) return bad("it is not an object");
  Manifest out;
  auto version = root.find("version");
  if (version == root.end() || !version->is_string()) return bad("version is missing");
  out.version = version->get<std::string>();
  auto checked = parse_version(out.version);
  if (!checked) return bad(checked.error());
  out.parsed = *checked;
  // Absent and null both leave notes empty, while "" is kept as a present but empty text.
  if (auto notes = root.find("notes"); notes != root.end() && !notes->is_null()) {
    if (!notes->is_string()) return bad("notes is not text");
    out.notes = notes->get<std::string>();
  }
  auto platforms = root.find("platforms");
  if (platforms == root.end() || !platforms->is_object()) return bad("platforms is missing");
  if (auto entry = platforms->find(platform); entry != platforms->end()) {
    auto package = parse_package(*entry, platform);
    // The message is complete already; bad() would put a second prefix before it.
    if (!package) return fail(package.error());
    out.package = std::move(*package);
  }
  return out;
}

}  // namespace mv::update
