// A fresh folder under the test run's temporary folder, removed with everything in it
// when the object goes. Header-only test support.
// Threading: the test's thread.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace vornalith::testing {

class TempFolder {
 public:
  // A folder named "vornalith-{tag}-" and six random characters.
  explicit TempFolder(std::string_view tag) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / ("vornalith-" + std::string(tag) + "-XXXXXX")).string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

  // The names of the folder's entries, sorted.
  [[nodiscard]] std::vector<std::string> files() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(path_)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace vornalith::testing
