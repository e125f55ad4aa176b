// The CPU time of a running process and of its threads, read from /proc, for the
// end-to-end drivers that measure the real executable.
// Threading: any thread.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace vornalith::bench {

// The user and system CPU seconds of a /proc stat record (a process's or a thread's), and
// the name in it; a negative number when it can't be read.
struct Stat {
  std::string name;
  double cpu = -1;
};
inline Stat read_stat(const std::filesystem::path& file) {
  std::ifstream in(file);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name may hold spaces: the fields are counted after its closing bracket.
  const std::size_t open = text.find('(');
  const std::size_t close = text.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return {};
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  // Field 3 (state) is the first after the name; utime and stime are fields 14 and 15.
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return {text.substr(open + 1, close - open - 1),
          static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK))};
}

// The CPU seconds of process `pid`: all of it (negative when it can't be read), its UI
// thread's (the first: its id is the process's) and the software renderer's threads'
// ("llvmpipe-N"). The rest is the other threads', also of those that ended in between.
struct Cpu {
  double all = -1, ui = 0, render = 0;
};
inline Cpu read_cpu(pid_t pid) {
  const std::filesystem::path proc = "/proc/" + std::to_string(pid);
  Cpu cpu{read_stat(proc / "stat").cpu};
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator(proc / "task", error)) {
    const Stat t = read_stat(task.path() / "stat");
    if (t.cpu < 0) continue;
    if (task.path().filename() == std::to_string(pid)) cpu.ui += t.cpu;
    else if (t.name.starts_with("llvmpipe")) cpu.render += t.cpu;
  }
  return cpu;
}

}  // namespace vornalith::bench
