#pragma once
// The embedded front end: Brotli-compressed files keyed "/" + path under dist/, with the
// sorted script hashes computed from the same bytes. The table itself is generated at build
// time (tools/asset_gen.cpp) into asset_table_data.cpp.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace mv {

struct AssetEntry {
  std::string_view key;
  const unsigned char* compressed;
  std::size_t compressed_size;
};

struct AssetTable {
  std::span<const AssetEntry> entries;
  // "'sha256-<base64>'" of every script file, sorted by byte value.
  std::span<const std::string_view> script_hashes;

  // The plain bytes of a key; nullopt when absent or when its stream is damaged.
  std::optional<std::string> get(std::string_view key) const;
};

// The table built into this program.
const AssetTable& embedded_assets();

}  // namespace mv
