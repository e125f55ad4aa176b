// Helpers shared by the store's tests: a fresh folder per test, both backends behind one
// parameter, and a file-size limit that makes directory writes fail on demand.
#pragma once

#include <gtest/gtest.h>

#include "tests/support/file_size_limit.hpp"
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/store/store.hpp"

namespace vornalith::store::testing {

namespace fs = std::filesystem;

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_file(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }
inline std::string text(const std::optional<Bytes>& bytes) {
  return bytes ? text(*bytes) : std::string("<none>");
}

// Every file below `dir`, relative, sorted: shows stray temporary files and escapes.
inline std::vector<std::string> files_below(const fs::path& dir) {
  std::vector<std::string> names;
  if (!fs::exists(dir)) return names;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) names.push_back(fs::relative(e.path(), dir).string());
  std::sort(names.begin(), names.end());
  return names;
}

// A folder of its own for each test, removed afterwards.
class TempDir {
 public:
  TempDir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string("vornalith-store-") + std::to_string(::getpid()) + "-" +
                       info->test_suite_name() + "-" + info->name();
    for (char& c : name)
      if (c == '/') c = '_';
    path_ = fs::temp_directory_path() / name;
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempDir() { fs::remove_all(path_); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

enum class Kind { Memory, Dir };

inline std::string kind_name(const ::testing::TestParamInfo<Kind>& info) {
  return info.param == Kind::Memory ? "Memory" : "Dir";
}

// A test run once per backend: `kv_` is a fresh base store of that kind.
class EachBackend : public ::testing::TestWithParam<Kind> {
 protected:
  EachBackend()
      : kv_(GetParam() == Kind::Memory ? Kv::with(Backend::Memory{})
                                       : Kv::with(Backend::Dir{dir_.path() / "store"})) {}
  bool on_disk() const { return GetParam() == Kind::Dir; }
  TempDir dir_;
  Kv kv_;
};

using vornalith::testing::with_file_size_limit;

}  // namespace vornalith::store::testing
