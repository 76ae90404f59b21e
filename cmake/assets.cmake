# Placeholder until the asset generator lands: an empty table.
set(MV_GENERATED_SOURCES ${CMAKE_BINARY_DIR}/generated/asset_table_data.cpp)
file(WRITE ${CMAKE_BINARY_DIR}/generated/asset_table_data.cpp
"#include \"config/asset_table.hpp\"
namespace mv {
std::optional<std::string> AssetTable::get(std::string_view) const { return std::nullopt; }
const AssetTable& embedded_assets() { static const AssetTable t{}; return t; }
}
")
