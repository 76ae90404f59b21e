# The front end is embedded at build time: mv_asset_gen compresses every file of dist/ into
# generated C++ together with the scripts' policy hashes.
pkg_check_modules(ASSET_GEN REQUIRED IMPORTED_TARGET libbrotlienc libsodium)
add_executable(mv_asset_gen ${CMAKE_SOURCE_DIR}/tools/asset_gen.cpp)
target_include_directories(mv_asset_gen PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(mv_asset_gen PRIVATE PkgConfig::ASSET_GEN)

file(GLOB_RECURSE MV_DIST_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/dist/*)
list(SORT MV_DIST_FILES)

# A file removed from dist/ leaves nothing newer than the output, so the file list itself is a
# dependency; file(CONFIGURE) touches it only when the list changes.
list(JOIN MV_DIST_FILES "\n" MV_DIST_FILE_LINES)
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/dist_files.txt
     CONTENT "${MV_DIST_FILE_LINES}\n" @ONLY)

# The site origin is written into the embedded scripts; a changed setting must rebuild them.
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/site_origin.txt CONTENT "${MV_SITE_ORIGIN}\n" @ONLY)

set(MV_ASSET_TABLE_SOURCE ${CMAKE_BINARY_DIR}/generated/asset_table_data.cpp)
add_custom_command(
  OUTPUT ${MV_ASSET_TABLE_SOURCE}
  COMMAND mv_asset_gen ${CMAKE_SOURCE_DIR}/dist ${MV_ASSET_TABLE_SOURCE} ${MV_SITE_ORIGIN}
  DEPENDS mv_asset_gen ${MV_DIST_FILES} ${CMAKE_BINARY_DIR}/generated/dist_files.txt
          ${CMAKE_BINARY_DIR}/generated/site_origin.txt
  COMMENT "Embedding the front end"
  VERBATIM)

set(MV_GENERATED_SOURCES ${MV_ASSET_TABLE_SOURCE})

# Benchmark of the table's size and request cost; built only on request (make mv_asset_bench).
add_executable(mv_asset_bench EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/bench/asset_table_bench.cpp)
target_link_libraries(mv_asset_bench PRIVATE mvcore)
