// The executable's command line: help and version are answered without a window, and an
// unknown option is refused instead of starting the application.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

#include "tests/smoke/smoke_support.hpp"

namespace {

struct Outcome {
  int status = -1;
  std::string out;
};

// Runs the executable with `args` (no shell words in them), standard error joined to
// standard output.
Outcome run(const std::string& args) {
  const std::string command = (vornalith::smoke::build_tree() / "vornalith").string() + " " + args + " 2>&1";
  Outcome r;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return r;
  std::array<char, 512> buffer{};
  while (std::fgets(buffer.data(), buffer.size(), pipe)) r.out += buffer.data();
  const int status = pclose(pipe);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

TEST(Options, HelpVersionAndUnknownOptions) {
  const Outcome help = run("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--developer-mode"), std::string::npos);
  EXPECT_NE(help.out.find("VORNALITH_EMULATORS"), std::string::npos);

  const Outcome version = run("--developer-mode --version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("Vornalith ", 0), 0u) << version.out;

  const Outcome unknown = run("--developer-mode --frobnicate");
  EXPECT_EQ(unknown.status, 2);
  EXPECT_NE(unknown.out.find("unknown option '--frobnicate'"), std::string::npos) << unknown.out;
}

}  // namespace
