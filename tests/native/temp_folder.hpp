#pragma once
// A fresh folder under the system's temporary folder, removed with all it holds when the test
// is done.
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace mv::test {

struct TempFolder {
  std::filesystem::path path;
  // `prefix` names the folder after the test that made it, e.g. "mvsingle".
  explicit TempFolder(const std::string& prefix) {
    std::string tmpl = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    path = ::mkdtemp(tmpl.data());
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
};

}  // namespace mv::test
