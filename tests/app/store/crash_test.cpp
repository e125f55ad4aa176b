// Crash test of the directory store: a child process saves a library over and over and is
// killed with SIGKILL at a random moment; afterwards every map must read back whole, in
// the state of some generation the child saved (its old or a newer one), with all its
// assets. Repeated 110 times; a kill comes at most one save round after the child has
// loaded, so the whole test takes seconds.
//
// The child is this test binary run again with a filter that selects the disabled test
// below and the store folder in an environment variable; it never ends by itself.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/store/store.hpp"
#include "tests/app/store/fixtures.hpp"

namespace vornalith::store {
namespace {

using namespace testing;

constexpr const char* kDirVariable = "VORNALITH_STORE_CRASH_DIR";
// The descriptor on which the child reports, with one byte, that it has loaded.
constexpr const char* kReadyVariable = "VORNALITH_STORE_CRASH_READY_FD";
constexpr std::uint64_t kMaps = 40;
constexpr int kTopics = 100;
constexpr int kRuns = 110;

std::string title_of(std::uint64_t id, std::uint64_t gen) {
  return "map " + std::to_string(id) + " gen " + std::to_string(gen);
}

// The generation a map's title names; none for a title of another form.
std::optional<std::uint64_t> gen_of(const MindMap& map) {
  const std::string prefix = "map " + std::to_string(map.id) + " gen ";
  if (!map.title.starts_with(prefix)) return std::nullopt;
  return std::stoull(map.title.substr(prefix.size()));
}

// Map `id` as generation `gen` saves it: every topic's text, the image bytes (a new blob
// each generation, ~6 KB) and the modified time differ between generations.
MindMap generation(std::uint64_t id, std::uint64_t gen) {
  MindMap map = MindMap::create(id, title_of(id, gen), 1'700'000'000);
  map.modified = static_cast<UnixSeconds>(1'700'000'000 + gen);
  NodeId parent = map.root;
  for (int i = 1; i < kTopics; ++i) {
    const std::string text = "topic " + std::to_string(i) + " of generation " + std::to_string(gen) +
                             " with some words to make the record larger";
    NodeId child = *map.insert_child(parent, std::nullopt, text);
    if (i % 10 == 0) parent = child;
  }
  Bytes image(6000);
  std::mt19937_64 bytes(id * 1'000'003 + gen);
  for (auto& b : image) b = static_cast<std::uint8_t>(bytes());
  const AssetId asset = map.add_asset(Asset{"picture.png", "image/png", std::move(image)});
  map.node_mut(map.root)->image = TopicImage{asset, 10, 10};
  return map;
}

std::vector<MindMap> library_of(std::uint64_t gen) {
  std::vector<MindMap> maps;
  for (std::uint64_t id = 1; id <= kMaps; ++id) maps.push_back(generation(id, gen));
  return maps;
}

// The helper mode: loads the library and saves new generations until it is killed.
TEST(StoreCrash, DISABLED_ChildSavesUntilKilled) {
  const char* dir = std::getenv(kDirVariable);
  if (!dir) GTEST_SKIP() << "runs only as the crash test's child";
  Kv kv = Kv::with(Backend::Dir{dir});
  std::vector<MindMap> library = load_maps(kv);
  MapSaver saver;
  saver.remember(library);
  if (const char* fd = std::getenv(kReadyVariable)) {
    const char byte = 1;
    (void)!::write(std::atoi(fd), &byte, 1);
    ::close(std::atoi(fd));
  }
  std::uint64_t gen = 0;
  for (const MindMap& map : library) gen = std::max(gen, gen_of(map).value_or(0));
  for (;;) {
    ++gen;
    // Maps change one by one, as edits do, with a save after every few.
    for (MindMap& map : library) {
      map = generation(map.id, gen);
      if (map.id % 7 == 0) (void)saver.save(kv, library);
    }
    (void)saver.save(kv, library);
  }
}

struct Child {
  pid_t pid = -1;
  int ready = -1;  // read end of the pipe on which the child reports that it has loaded
};

Child start_child(const fs::path& dir) {
  const std::string exe = fs::read_symlink("/proc/self/exe").string();
  int fds[2];
  if (::pipe(fds) != 0) return {};
  const std::string dir_env = std::string(kDirVariable) + "=" + dir.string();
  const std::string ready_env = std::string(kReadyVariable) + "=" + std::to_string(fds[1]);
  const pid_t pid = ::fork();
  if (pid != 0) {
    ::close(fds[1]);
    return {pid, fds[0]};
  }
  ::close(fds[0]);
  const char* argv[] = {exe.c_str(), "--gtest_also_run_disabled_tests",
                        "--gtest_filter=StoreCrash.DISABLED_ChildSavesUntilKilled", nullptr};
  const char* envp[] = {dir_env.c_str(), ready_env.c_str(), nullptr};
  // Quiet: the child's output is of no interest.
  if (int null = ::open("/dev/null", O_WRONLY); null >= 0) {
    ::dup2(null, 1);
    ::dup2(null, 2);
  }
  ::execve(argv[0], const_cast<char* const*>(argv), const_cast<char* const*>(envp));
  ::_exit(127);
}

// Waits until the child reports that it has loaded; false after 30 s or when it died.
bool wait_ready(const Child& child) {
  pollfd p{child.ready, POLLIN, 0};
  char byte = 0;
  return ::poll(&p, 1, 30'000) == 1 && ::read(child.ready, &byte, 1) == 1;
}

TEST(StoreCrash, EveryMapReadsBackWholeAfterAKill) {
  TempDir temp;
  const fs::path dir = temp.path() / "store";
  Kv kv = Kv::with(Backend::Dir{dir});
  const auto started = std::chrono::steady_clock::now();
  MapSaver saver;
  ASSERT_TRUE(saver.save(kv, library_of(0)).complete);
  const auto round = std::chrono::steady_clock::now() - started;

  std::map<std::uint64_t, std::uint64_t> known;  // map id -> generation last seen
  for (std::uint64_t id = 1; id <= kMaps; ++id) known[id] = 0;
  std::mt19937 random(12345);
  // Most kills land within one round of saving after the child has loaded (a round as
  // long as the first save took here); every tenth lands during its start, before or
  // while it loads.
  std::uniform_int_distribution<long long> after_load(
      0, std::chrono::duration_cast<std::chrono::microseconds>(round).count());
  std::uniform_int_distribution<long long> during_start(0, 30'000);
  int progressed = 0;

  for (int run = 0; run < kRuns; ++run) {
    const Child child = start_child(dir);
    ASSERT_GT(child.pid, 0);
    if (run % 10 == 0) {
      std::this_thread::sleep_for(std::chrono::microseconds(during_start(random)));
    } else {
      EXPECT_TRUE(wait_ready(child)) << "run " << run << ": the child did not start";
      std::this_thread::sleep_for(std::chrono::microseconds(after_load(random)));
    }
    ::close(child.ready);
    ASSERT_EQ(::kill(child.pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child.pid, &status, 0), child.pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "the child ended by itself with status " << status;

    std::vector<MindMap> maps = load_maps(Kv::with(Backend::Dir{dir}));
    ASSERT_EQ(maps.size(), kMaps) << "run " << run;
    bool moved = false;
    for (const MindMap& map : maps) {
      std::optional<std::uint64_t> gen = gen_of(map);
      ASSERT_TRUE(gen) << "run " << run << ": map " << map.id << " has title " << map.title;
      ASSERT_GE(*gen, known[map.id]) << "run " << run << ": map " << map.id << " went back";
      ASSERT_EQ(map, generation(map.id, *gen)) << "run " << run << ": map " << map.id << " is torn";
      moved = moved || *gen != known[map.id];
      known[map.id] = *gen;
    }
    if (moved) ++progressed;
  }
  // Most kills must land while the child writes, or the test proves nothing.
  EXPECT_GT(progressed, kRuns / 2);
}

}  // namespace
}  // namespace vornalith::store
