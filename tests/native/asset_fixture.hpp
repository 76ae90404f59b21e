#pragma once
// Small in-memory asset tables for tests, built the way the generator builds the real one, plus
// the location of the front-end folder the real table was made from.
#include <brotli/encode.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "build_settings.hpp"
#include "config/asset_table.hpp"
#include "config/site_origin_script.hpp"

namespace mv::test {

inline std::string brotli(const std::string& plain) {
  std::string out(BrotliEncoderMaxCompressedSize(plain.size()), '\0');
  std::size_t size = out.size();
  BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                        plain.size(), reinterpret_cast<const uint8_t*>(plain.data()), &size,
                        reinterpret_cast<uint8_t*>(out.data()));
  out.resize(size);
  return out;
}

class AssetFixture {
 public:
  AssetFixture& add(std::string key, const std::string& plain) {
    return add_stream(std::move(key), brotli(plain));
  }
  // Stores the bytes as they are, for streams that are not valid Brotli.
  AssetFixture& add_stream(std::string key, std::string compressed) {
    keys_.push_back(std::move(key));
    streams_.push_back(std::move(compressed));
    const auto& s = streams_.back();
    entries_.push_back({keys_.back(), reinterpret_cast<const unsigned char*>(s.data()), s.size()});
    std::sort(entries_.begin(), entries_.end(),
              [](const AssetEntry& a, const AssetEntry& b) { return a.key < b.key; });
    return *this;
  }
  AssetFixture& hashes(std::vector<std::string_view> sources) {
    hashes_ = std::move(sources);
    return *this;
  }
  AssetTable table() const { return AssetTable{entries_, hashes_}; }

 private:
  std::deque<std::string> keys_;  // a deque keeps the views into earlier strings valid
  std::deque<std::string> streams_;
  std::vector<AssetEntry> entries_;
  std::vector<std::string_view> hashes_;
};

inline std::filesystem::path dist_folder() {
  return std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "dist";
}

// A file of the folder as the build embeds it: the service client carries this build's site.
inline std::string read_dist_file(std::string_view key) {
  std::ifstream in(dist_folder() / std::string(key.substr(1)), std::ios::binary);
  std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  return key == SITE_ORIGIN_SCRIPT ? with_site_origin(std::move(bytes), build::SITE_ORIGIN) : bytes;
}

}  // namespace mv::test
