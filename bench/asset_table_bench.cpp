// Size of the embedded front end and the cost of answering its requests, decompression included.
// Build and run: make -C <build dir> mv_asset_bench && <build dir>/mv_asset_bench [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "config/page_server.hpp"

int main(int argc, char** argv) {
  // atoi gives 0 for text that is not a number, so "abc" and "-5" both end up as one round. The
  // divisions by rounds below rely on it being at least 1.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
  const mv::AssetTable& assets = mv::embedded_assets();
  const mv::AppContext context = mv::build_app_context(assets);

  std::size_t plain = 0, compressed = 0;
  for (const auto& entry : assets.entries) {
    compressed += entry.compressed_size;
    // An entry whose content cannot be fetched adds nothing here, though its compressed size was
    // already counted, so the printed ratio then reads too high.
    plain += assets.get(entry.key).value_or("").size();
  }
  std::printf("files %zu, scripts hashed %zu\n", assets.entries.size(),
              assets.script_hashes.size());
  // A table of 4000 plain and 1000 compressed bytes prints 25.0 %. The check on plain avoids
  // dividing by zero when nothing was read.
  std::printf("plain %zu bytes, compressed %zu bytes (%.1f %%)\n", plain, compressed,
              plain ? 100.0 * compressed / plain : 0.0);

  for (const auto& entry : assets.entries) {
    const std::string uri = std::string(mv::PAGE_ORIGIN) + std::string(entry.key);
    const auto start = std::chrono::steady_clock::now();
    std::size_t served = 0;
    // Adding up the body sizes also puts each answer to use, and dividing the sum by rounds gives
    // back the size of one.
    for (int i = 0; i < rounds; ++i) served += mv::answer_page_request(context, uri).body.size();
    const std::chrono::duration<double, std::micro> spent =
        std::chrono::steady_clock::now() - start;
    std::printf("%-28s %8zu bytes %9.1f us per request\n", std::string(entry.key).c_str(),
                served / rounds, spent.count() / rounds);
  }
  return 0;
}
