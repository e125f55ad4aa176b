// MIME types, attachment names and the private attachments folder, saving, links, bounded
// reading, child processes, and the real desktop driven through stand-in programs.
#include "tests/support/temp_folder.hpp"
#include "app/platform/platform.hpp"

#include <fcntl.h>
#include <signal.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/file_size_limit.hpp"
#include "tests/support/harness.hpp"
#include "tests/support/threads.hpp"

namespace vornalith::platform {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// [SECTION] MIME types

TEST(GuessMime, ByLastExtensionCaseInsensitive) {
  const struct {
    const char* name;
    const char* mime;
  } cases[] = {
      {"Photo.JPG", "image/jpeg"},
      {"a.jpeg", "image/jpeg"},
      {"a.png", "image/png"},
      {"a.gif", "image/gif"},
      {"a.bmp", "image/bmp"},
      {"a.webp", "image/webp"},
      {"a.svg", "image/svg+xml"},
      {"a.pdf", "application/pdf"},
      {"notes.md", "text/plain"},
      {"a.txt", "text/plain"},
      {"a.csv", "text/csv"},
      {"a.htm", "text/html"},
      {"a.HTML", "text/html"},
      {"a.json", "application/json"},
      {"a.zip", "application/zip"},
      {"a.doc", "application/msword"},
      {"a.docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"a.xls", "application/vnd.ms-excel"},
      {"a.xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {"a.ppt", "application/vnd.ms-powerpoint"},
      {"a.pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
      {"a.mp3", "audio/mpeg"},
      {"a.mp4", "video/mp4"},
      {"a.mov", "video/quicktime"},
      {"archive.tar.gz", "application/octet-stream"},
      {"pdf", "application/pdf"},  // no dot: the whole name is looked up
      {"README", "application/octet-stream"},
      {"notes", "application/octet-stream"},
      {"trailing.", "application/octet-stream"},
      {"", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(guess_mime(c.name), c.mime) << c.name;
}

// [SECTION] Attachment names

TEST(AttachmentFileName, CannotLeaveHideOrDisguise) {
  const struct {
    std::string name;
    std::string file;
  } cases[] = {
      {"report.pdf", "report.pdf"},
      {"a/b:c.txt", "a-b-c.txt"},
      {"a/b", "a-b"},
      {"..\\..\\win.ini", "-..-win.ini"},
      {"../../x", "-..-x"},
      {"/etc/passwd", "-etc-passwd"},
      {".bashrc", "bashrc"},
      {"...", "file"},
      {"..", "file"},
      {"\u202Eexe.txt", "exe.txt"},
      {"invoice\u202Efdp.exe", "invoicefdp.exe"},
      {"a\u2066b\u2069\u200Fc\u061C", "abc"},
      {"bell\a\r\nname\x7F.txt", "bellname.txt"},
      {"\x01.hidden", "hidden"},
      {"c1\xC2\x85" "control", "c1control"},
      {"   ", "file"},
      {"\t\u3000", "file"},
      {"", "file"},
      {"caf\xC3\xA9 \xF0\x9F\x93\x8E.md", "caf\xC3\xA9 \xF0\x9F\x93\x8E.md"},
      {"bad\xFFutf8", "bad\xEF\xBF\xBDutf8"},
      {std::string(300, 'x') + ".pdf", std::string(196, 'x') + ".pdf"},
      {std::string(199, 'x') + "\xC3\xA9" + "yy", std::string(199, 'x')},
  };
  for (const auto& c : cases) EXPECT_EQ(attachment_file_name(c.name), c.file) << c.name;
}

// [SECTION] Fixtures

// A folder of the test's own, removed at its end.
class TempDir : public vornalith::testing::TempFolder {
 public:
  TempDir() : TempFolder("platform") {}
};

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_text(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

unsigned mode_of(const fs::path& path) {
  struct stat info{};
  ::lstat(path.c_str(), &info);
  return info.st_mode & 07777;
}

// Services whose launcher and panels are the harness's fakes, scripted by the test.
struct FakeDesktop {
  std::shared_ptr<toolkit::testing::FakeLauncher> launcher = std::make_shared<toolkit::testing::FakeLauncher>();
  std::shared_ptr<toolkit::testing::FakeDialogs> dialogs = std::make_shared<toolkit::testing::FakeDialogs>();

  toolkit::Services services(fs::path attachments_dir) {
    toolkit::Services s;
    s.launcher = launcher;
    s.dialogs = dialogs;
    s.attachments_dir = std::move(attachments_dir);
    return s;
  }
  // Every path and link the launcher was asked to open, in order.
  std::vector<std::string> opened() const {
    std::vector<std::string> out;
    for (const auto& p : launcher->opened_paths) out.push_back(p.string());
    for (const auto& u : launcher->opened_urls) out.push_back(u);
    return out;
  }
};

// [SECTION] Opening attachments

TEST(OpenFile, WritesPrivatelyThenOpens) {
  TempDir temp;
  FakeDesktop fake;
  const fs::path dir = temp.path() / "run" / "Vornalith";
  toolkit::Services desktop = fake.services(dir);

  EXPECT_EQ(open_file(desktop, "a/b:c.txt", bytes_of("hello")), std::nullopt);
  EXPECT_EQ(fake.opened(), (std::vector<std::string>{(dir / "a-b-c.txt").string()}));
  EXPECT_EQ(read_text(dir / "a-b-c.txt"), "hello");
  EXPECT_EQ(mode_of(dir), 0700u);
  EXPECT_EQ(mode_of(dir / "a-b-c.txt"), 0600u);  // never executable

  EXPECT_EQ(open_file(desktop, "   ", bytes_of("x")), std::nullopt);
  EXPECT_EQ(read_text(dir / "file"), "x");

  // Opening again replaces the earlier copy and leaves no temporary file behind.
  EXPECT_EQ(open_file(desktop, "a/b:c.txt", bytes_of("second")), std::nullopt);
  EXPECT_EQ(read_text(dir / "a-b-c.txt"), "second");
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a-b-c.txt", "file"}));
}

TEST(OpenFile, HostileNamesStayInTheFolder) {
  TempDir temp;
  FakeDesktop fake;
  const fs::path dir = temp.path() / "Vornalith";
  toolkit::Services desktop = fake.services(dir);
  for (const char* name : {"../../x", "a/b", "\u202Eexe.txt", ".bashrc", "..", "\x1b[31m/x"}) {
    EXPECT_EQ(open_file(desktop, name, bytes_of("data")), std::nullopt) << name;
    ASSERT_FALSE(fake.launcher->opened_paths.empty());
    const fs::path opened = fake.launcher->opened_paths.back();
    EXPECT_EQ(opened.parent_path(), dir) << name;
    EXPECT_NE(opened.filename().string().front(), '.') << name;
    EXPECT_EQ(read_text(opened), "data") << name;
  }
  EXPECT_FALSE(fs::exists(temp.path() / "x"));
}

TEST(OpenFile, PlantedLinkIsReplacedNotFollowed) {
  TempDir temp;
  FakeDesktop fake;
  const fs::path dir = temp.path() / "Vornalith";
  fs::create_directory(dir);
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace);
  write_text(temp.path() / "victim", "precious");
  fs::create_symlink(temp.path() / "victim", dir / "notes.txt");

  toolkit::Services desktop = fake.services(dir);
  EXPECT_EQ(open_file(desktop, "notes.txt", bytes_of("attachment")), std::nullopt);
  EXPECT_EQ(read_text(temp.path() / "victim"), "precious");
  EXPECT_FALSE(fs::is_symlink(dir / "notes.txt"));
  EXPECT_EQ(read_text(dir / "notes.txt"), "attachment");
}

TEST(OpenFile, FolderMustBeOursAndPrivate) {
  TempDir temp;
  FakeDesktop fake;

  // A link in the folder's place (another user could plant one in a shared temp folder).
  fs::create_directory(temp.path() / "elsewhere");
  fs::create_directory_symlink(temp.path() / "elsewhere", temp.path() / "Linked");
  toolkit::Services linked_desktop = fake.services(temp.path() / "Linked");
  const ErrorText linked = open_file(linked_desktop, "a.txt", bytes_of("x"));
  ASSERT_TRUE(linked);
  EXPECT_NE(linked->find("is not a plain folder"), std::string::npos) << *linked;
  EXPECT_TRUE(fs::is_empty(temp.path() / "elsewhere"));

  // Our own folder left readable by others is made private.
  fs::create_directory(temp.path() / "Open");
  fs::permissions(temp.path() / "Open", fs::perms(0755), fs::perm_options::replace);
  toolkit::Services open_desktop = fake.services(temp.path() / "Open");
  EXPECT_EQ(open_file(open_desktop, "a.txt", bytes_of("x")), std::nullopt);
  EXPECT_EQ(mode_of(temp.path() / "Open"), 0700u);

  // A folder another user made first.
  if (::geteuid() != 0) GTEST_SKIP() << "giving a folder to another user needs root";
  fs::create_directory(temp.path() / "Theirs");
  ASSERT_EQ(::chown((temp.path() / "Theirs").c_str(), 4242, 4242), 0);
  toolkit::Services their_desktop = fake.services(temp.path() / "Theirs");
  const ErrorText theirs = open_file(their_desktop, "a.txt", bytes_of("x"));
  ASSERT_TRUE(theirs);
  EXPECT_NE(theirs->find("belongs to another user"), std::string::npos) << *theirs;
  EXPECT_FALSE(fs::exists(temp.path() / "Theirs" / "a.txt"));
  EXPECT_EQ(fake.opened().size(), 1u);  // only the "Open" case reached the opener
}

TEST(OpenFile, ReportsFailuresOfWriteAndOpener) {
  TempDir temp;
  FakeDesktop fake;
  fake.launcher->error = "no application could open it";
  toolkit::Services desktop = fake.services(temp.path() / "Vornalith");
  EXPECT_EQ(open_file(desktop, "a.txt", bytes_of("x")), "no application could open it");

  // A folder that cannot be made: the opener is never asked.
  write_text(temp.path() / "plain-file", "");
  fake.launcher->opened_paths.clear();
  toolkit::Services blocked_desktop = fake.services(temp.path() / "plain-file" / "Vornalith");
  EXPECT_TRUE(open_file(blocked_desktop, "a.txt", bytes_of("x")));
  EXPECT_TRUE(fake.launcher->opened_paths.empty());

  // Without a folder or without a launcher nothing is opened, and the failure says so.
  toolkit::Services no_folder = fake.services({});
  EXPECT_TRUE(open_file(no_folder, "a.txt", bytes_of("x")));
  toolkit::Services no_launcher = fake.services(temp.path() / "Vornalith");
  no_launcher.launcher = nullptr;
  EXPECT_TRUE(open_file(no_launcher, "a.txt", bytes_of("x")));
  EXPECT_TRUE(fake.launcher->opened_paths.empty());
}

TEST(OpenFile, TheHarnessFakesTheLauncherAndGivesAPrivateFolder) {
  fs::path dir;
  {
    toolkit::testing::Harness h;
    dir = h.attachments_dir();
    EXPECT_EQ(open_file(h.ctx().services(), "notes.md", bytes_of("# Plan")), std::nullopt);
    ASSERT_EQ(h.launcher().opened_paths.size(), 1u);
    EXPECT_EQ(h.launcher().opened_paths[0], dir / "notes.md");
    EXPECT_EQ(read_text(dir / "notes.md"), "# Plan");
    EXPECT_EQ(mode_of(dir), 0700u);
  }
  EXPECT_FALSE(fs::exists(dir));
}

// [SECTION] Saving and links

TEST(SaveFile, WritesChosenPathOrReportsCancel) {
  TempDir temp;
  FakeDesktop fake;
  toolkit::Services desktop = fake.services({});
  auto& answers = fake.dialogs->save_answers;
  const fs::path chosen = temp.path() / "Map.png";
  write_text(chosen, "an older, longer file");
  answers.push_back(toolkit::Chosen{chosen});
  EXPECT_EQ(save_file(desktop, "Map.png", bytes_of("new")), std::nullopt);
  EXPECT_EQ(read_text(chosen), "new");

  answers.push_back(toolkit::Dismissed{});
  EXPECT_EQ(save_file(desktop, "Map.png", bytes_of("x")), "cancelled");

  answers.push_back(toolkit::DialogFailed{"could not show the save panel: x"});
  EXPECT_EQ(save_file(desktop, "Map.png", bytes_of("x")), "could not show the save panel: x");

  answers.push_back(toolkit::Chosen{temp.path() / "missing" / "Map.png"});
  EXPECT_EQ(save_file(desktop, "Map.png", bytes_of("x")), "No such file or directory");

  // A title from someone else is offered as a plain name, not a path.
  EXPECT_EQ(save_file(desktop, "../../.bashrc\n.md", bytes_of("x")), "cancelled");
  EXPECT_EQ(fake.dialogs->save_requests.back(), "..-..-.bashrc.md");

  // No panel to show: as dismissed.
  toolkit::Services no_panels;
  EXPECT_EQ(save_file(no_panels, "Map.png", bytes_of("x")), "cancelled");
}

// A write that fails halfway must not cost the user the file that was there: the earlier
// file stays whole and no partial or temporary file is left beside it.
TEST(SaveFile, FailedWriteKeepsTheEarlierFile) {
  TempDir temp;
  FakeDesktop fake;
  toolkit::Services desktop = fake.services({});
  const fs::path chosen = temp.path() / "Map.md";
  write_text(chosen, "the earlier export");
  fake.dialogs->save_answers.push_back(toolkit::Chosen{chosen});
  ErrorText failure;
  vornalith::testing::with_file_size_limit(8, [&] {
    failure = save_file(desktop, "Map.md", bytes_of("a new export, longer than eight bytes"));
  });
  EXPECT_EQ(failure, "File too large");
  EXPECT_EQ(read_text(chosen), "the earlier export");
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(temp.path())) left.push_back(entry.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"Map.md"});
}

// The replace goes through a new file, so what the old file had beyond its bytes must be
// carried over: its permissions, and a link the user picked keeps naming it.
TEST(SaveFile, ReplaceKeepsPermissionsAndLinks) {
  TempDir temp;
  FakeDesktop fake;
  toolkit::Services desktop = fake.services({});
  const fs::path real = temp.path() / "real.md";
  write_text(real, "old");
  ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
  const fs::path link = temp.path() / "link.md";
  fs::create_symlink(real, link);
  fake.dialogs->save_answers.push_back(toolkit::Chosen{link});
  EXPECT_EQ(save_file(desktop, "link.md", bytes_of("new")), std::nullopt);
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read_text(real), "new");
  struct stat info{};
  ASSERT_EQ(::stat(real.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);

  // A folder picked as the file is refused and left alone.
  fake.dialogs->save_answers.push_back(toolkit::Chosen{temp.path()});
  EXPECT_EQ(save_file(desktop, "x.md", bytes_of("x")), "Is a directory");
  EXPECT_TRUE(fs::is_directory(temp.path()));
}

TEST(PickFile, AsksTheOpenPanelWithItsFilter) {
  FakeDesktop fake;
  toolkit::Services desktop = fake.services({});
  fake.dialogs->open_answers.push_back(toolkit::Chosen{"/home/u/a.png"});
  const toolkit::DialogResult picked =
      pick_file(desktop, toolkit::FileFilter{"Images", {"png"}}, "Add image", toolkit::StartFolder::Pictures);
  ASSERT_TRUE(std::holds_alternative<toolkit::Chosen>(picked));
  EXPECT_EQ(std::get<toolkit::Chosen>(picked).path, "/home/u/a.png");
  ASSERT_EQ(fake.dialogs->open_requests.size(), 1u);
  EXPECT_EQ(fake.dialogs->open_requests[0]->name, "Images");
  EXPECT_EQ(fake.dialogs->open_titles[0], "Add image");
  EXPECT_EQ(fake.dialogs->open_folders[0], toolkit::StartFolder::Pictures);
  toolkit::Services no_panels;
  EXPECT_TRUE(std::holds_alternative<toolkit::Dismissed>(
      pick_file(no_panels, std::nullopt, "Attach file", toolkit::StartFolder::Documents)));
}

TEST(OpenLink, OnlyWebAndMailLinksReachTheOpener) {
  TempDir temp;
  FakeDesktop fake;
  toolkit::Services desktop = fake.services(temp.path());
  const std::vector<std::string> allowed{"https://example.com/a?b=c", "http://example.com",
                                         "HTTPS://EXAMPLE.COM", "mailto:someone@example.com"};
  for (const std::string& url : allowed) EXPECT_EQ(open_link(desktop, url), std::nullopt) << url;
  EXPECT_EQ(fake.launcher->opened_urls, allowed);

  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "ftp://example.com",
                          "smb://server/share", "x-scheme-handler:run", "/usr/bin/xterm",
                          "-e xterm", "example.com", " https://example.com", ""}) {
    const ErrorText refused = open_link(desktop, url);
    EXPECT_EQ(refused, "Only web (http, https) and e-mail (mailto) links can be opened.") << url;
  }
  EXPECT_EQ(fake.launcher->opened_urls.size(), allowed.size());

  fake.launcher->error = "xdg-open failed with exit status 9";
  EXPECT_EQ(open_link(desktop, "https://example.com"), "xdg-open failed with exit status 9");
}

// [SECTION] Reading files

TEST(ReadFile, SizeIsBoundedBeforeAndWhileReading) {
  TempDir temp;
  const fs::path small = temp.path() / "small";
  write_text(small, "12345");
  const FileBytes read = read_file(small, 5);
  ASSERT_TRUE(read.bytes) << read.error;
  EXPECT_EQ(*read.bytes, bytes_of("12345"));

  EXPECT_EQ(read_file(small, 4).error, "the file is larger than 4 bytes");

  // A huge sparse file is refused from its size alone, without reading it.
  const fs::path huge = temp.path() / "huge";
  { std::ofstream touch(huge); }
  fs::resize_file(huge, kMaxReadBytes + 1);
  EXPECT_EQ(read_file(huge).error, "the file is larger than 256 MB");

  // A device with no size in advance is cut off at the limit.
  EXPECT_EQ(read_file("/dev/zero", 3 * 1024 * 1024).error, "the file is larger than 3 MB");

  EXPECT_EQ(read_file(temp.path() / "missing").error, "No such file or directory");
  EXPECT_EQ(read_file(temp.path()).error, "Is a directory");
}

// [SECTION] Child processes and the real desktop

TEST(RunProcess, ExitStatusOutputAndTimeout) {
  ProcessOptions capture;
  capture.capture_output = true;
  const ProcessResult echoed = run_process({"printf", "%s|", "two words", "$HOME;rm -rf x"}, capture);
  EXPECT_EQ(echoed.state, ProcessResult::State::Exited);
  EXPECT_EQ(echoed.code, 0);
  EXPECT_EQ(echoed.output, "two words|$HOME;rm -rf x|");  // arguments reach it untouched

  capture.max_output = 4;
  EXPECT_EQ(run_process({"printf", "123456789"}, capture).output, "1234");

  const ProcessResult failed = run_process({"false"}, {});
  EXPECT_EQ(failed.state, ProcessResult::State::Exited);
  EXPECT_EQ(failed.code, 1);

  const ProcessResult missing = run_process({"vornalith-no-such-program"}, {});
  EXPECT_EQ(missing.state, ProcessResult::State::NotStarted);
  EXPECT_EQ(missing.error, "No such file or directory");

  // A child past its time is killed and reaped, whether its output is read or not: the
  // child writes its process id (the shell's, which `exec` hands to the sleep) to a file.
  TempDir temp;
  const fs::path pid_file = temp.path() / "pid";
  const std::string sleeper = "echo $$ > '" + pid_file.string() + "'; exec sleep 300";
  ProcessOptions brief;
  brief.timeout = std::chrono::milliseconds(100);
  for (const bool read_output : {false, true}) {
    brief.capture_output = read_output;
    fs::remove(pid_file);
    EXPECT_EQ(run_process({"sh", "-c", sleeper}, brief).state, ProcessResult::State::TimedOut) << read_output;
    pid_t pid = 0;
    std::ifstream(pid_file) >> pid;
    ASSERT_GT(pid, 0) << read_output;
    EXPECT_EQ(::kill(pid, 0), -1) << "the timed-out child still exists; output read: " << read_output;
    EXPECT_EQ(errno, ESRCH);
  }
  brief.kill_on_timeout = false;
  brief.capture_output = false;
  EXPECT_EQ(run_process({"sleep", "1"}, brief).state, ProcessResult::State::StillRunning);
}

// A child left running past its wait (an opener starting a slow browser) has no thread
// waiting for it, which would outlive the app when the child hangs; it is reaped once it
// has ended, without waiting.
TEST(RunProcess, AChildLeftRunningHasNoThreadAndIsReapedOnceItEnds) {
  TempDir temp;
  const fs::path pid_file = temp.path() / "pid";
  ProcessOptions brief;
  brief.timeout = std::chrono::milliseconds(50);
  brief.kill_on_timeout = false;
  std::thread([] {}).join();  // a runtime that starts a helper with the first thread (a sanitizer's) has it now
  const std::size_t threads = vornalith::testing::process_threads();
  // It waits until the test removes the file, then ends.
  const std::string waiter =
      "echo $$ > '" + pid_file.string() + ".new'; mv '" + pid_file.string() + ".new' '" + pid_file.string() +
      "'; while [ -e '" + pid_file.string() + "' ]; do sleep 0.05; done";
  ASSERT_EQ(run_process({"sh", "-c", waiter}, brief).state, ProcessResult::State::StillRunning);
  EXPECT_TRUE(vornalith::testing::threads_come_to(threads));
  pid_t pid = 0;
  for (int i = 0; i < 6000 && pid == 0; ++i) {  // against a hang: a minute
    std::ifstream(pid_file) >> pid;
    if (pid == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_GT(pid, 0);
  (void)reap_finished_children();
  EXPECT_EQ(::kill(pid, 0), 0) << "reaped while it still ran";
  fs::remove(pid_file);
  // Gone once it has ended and been reaped (a zombie still answers `kill`).
  bool gone = false;
  for (int i = 0; i < 6000 && !gone; ++i) {  // against a hang: a minute
    (void)reap_finished_children();
    gone = ::kill(pid, 0) == -1 && errno == ESRCH;
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(gone) << "the ended child is left a zombie";
}

// Writes an executable shell script standing in for a desktop program.
fs::path stand_in(const fs::path& dir, const std::string& name, const std::string& body) {
  const fs::path path = dir / name;
  write_text(path, "#!/bin/sh\n" + body + "\n");
  fs::permissions(path, fs::perms(0755), fs::perm_options::replace);
  return path;
}

TEST(SystemDesktop, OpenerFailureIsReported) {
  TempDir temp;
  DesktopPrograms programs;
  programs.opener_wait = std::chrono::milliseconds(300);
  const auto opener_exiting = [&](int status) {
    programs.opener = stand_in(temp.path(), "opener" + std::to_string(status),
                               "printf '%s' \"$1\" > \"$0.arg\"; exit " + std::to_string(status));
    return SystemLauncher(programs);
  };
  EXPECT_EQ(opener_exiting(0).open_url("https://example.com/?a=1&b=$(x)"), std::nullopt);
  EXPECT_EQ(read_text(temp.path() / "opener0.arg"), "https://example.com/?a=1&b=$(x)");
  EXPECT_EQ(opener_exiting(0).open_path(temp.path() / "a b;$(c).pdf"), std::nullopt);
  EXPECT_EQ(read_text(temp.path() / "opener0.arg"), (temp.path() / "a b;$(c).pdf").string());
  EXPECT_EQ(opener_exiting(3).open_path("/x"), "no program is installed that can open it");
  EXPECT_EQ(opener_exiting(4).open_url("https://x"), "no application could open it");
  EXPECT_NE(opener_exiting(9).open_path("/x")->find("exit status 9"), std::string::npos);

  // The real launcher refuses other links and relative paths (which could read as options)
  // itself, whoever asks.
  SystemLauncher guarded = opener_exiting(0);
  std::filesystem::remove(temp.path() / "opener0.arg");
  EXPECT_EQ(guarded.open_url("file:///etc/passwd"), std::string(kRefusedLink));
  EXPECT_TRUE(guarded.open_path("--help"));
  EXPECT_FALSE(fs::exists(temp.path() / "opener0.arg"));

  // Still running after the wait: it has started the application itself.
  programs.opener = stand_in(temp.path(), "slow-opener", "sleep 5");
  EXPECT_EQ(SystemLauncher(programs).open_path("/x"), std::nullopt);

  programs.opener = (temp.path() / "no-such-opener").string();
  const ErrorText missing = SystemLauncher(programs).open_path("/x");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->rfind("could not start ", 0), 0u) << *missing;
}

TEST(SystemDesktop, PanelsPassArgumentsAndReadTheChoice) {
  TempDir temp;
  const fs::path args = temp.path() / "args";
  const fs::path chosen = temp.path() / "out dir" / "Mind map.pdf";
  fs::create_directory(chosen.parent_path());
  DesktopPrograms programs;
  programs.panels = stand_in(temp.path(), "panels",
                             "printf '%s\\n' \"$@\" > '" + args.string() + "'\n"
                             "printf '%s\\n' '" + chosen.string() + "'");
  programs.save_folder = temp.path() / "Documents";
  programs.open_folder = temp.path() / "Pictures";
  toolkit::Services desktop;
  install_system_services(desktop, programs);

  // The save panel opens in the save folder with the name filled in, titled with what the
  // file is for.
  EXPECT_EQ(save_file(desktop, "Mind map; $(reboot).pdf", bytes_of("%PDF"), "Export PDF document"), std::nullopt);
  EXPECT_EQ(read_text(chosen), "%PDF");
  EXPECT_EQ(read_text(args), "--file-selection\n--save\n--confirm-overwrite\n--title=Export PDF document\n--filename=" +
                                 (temp.path() / "Documents" / "Mind map; $(reboot).pdf").string() + "\n");
  EXPECT_EQ(save_file(desktop, "a.md", bytes_of("x")), std::nullopt);
  EXPECT_NE(read_text(args).find("--title=Save file\n"), std::string::npos) << read_text(args);

  // The open panel too is titled and starts in a folder (not at the recent files), the
  // folder's path ending in "/" so that nothing in it is chosen.
  const toolkit::DialogResult picked = pick_file(desktop, toolkit::FileFilter{"Images", {"png", "jpg"}},
                                                 "Add image", toolkit::StartFolder::Pictures);
  ASSERT_TRUE(std::holds_alternative<toolkit::Chosen>(picked));
  EXPECT_EQ(std::get<toolkit::Chosen>(picked).path, chosen);
  EXPECT_EQ(read_text(args), "--file-selection\n--title=Add image\n--filename=" + (temp.path() / "Pictures").string() +
                                 "/\n--file-filter=Images | *.png *.PNG *.jpg *.JPG\n");

  programs.panels = stand_in(temp.path(), "cancelling", "exit 1");
  install_system_services(desktop, programs);
  EXPECT_EQ(save_file(desktop, "a.pdf", bytes_of("x")), "cancelled");
  EXPECT_TRUE(std::holds_alternative<toolkit::Dismissed>(
      pick_file(desktop, std::nullopt, "Attach file", toolkit::StartFolder::Documents)));

  programs.panels = stand_in(temp.path(), "broken", "exit 5");
  install_system_services(desktop, programs);
  const ErrorText broken = save_file(desktop, "a.pdf", bytes_of("x"));
  ASSERT_TRUE(broken);
  EXPECT_NE(*broken, "cancelled");
  EXPECT_EQ(desktop.attachments_dir, private_attachments_dir());
}

// The panels start among the user's documents or pictures: the folder user-dirs.dirs
// names when it exists, else the folder of the plain English name when it exists, else
// the home folder.
TEST(SystemDesktop, UserFoldersFromTheUserDirsElseThePlainNameElseHome) {
  using toolkit::StartFolder;
  TempDir temp;
  const fs::path home = temp.path() / "home";
  const fs::path config = home / ".config";
  fs::create_directories(config);
  fs::create_directories(home / "Dokumente");
  fs::create_directories(home / "Bilder");
  const fs::path elsewhere = temp.path() / "papers";
  fs::create_directories(elsewhere);
  const std::string german = "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                             "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\nXDG_PICTURES_DIR=\"$HOME/Bilder\"\n";
  const struct {
    const char* what;
    std::optional<std::string> file;  // user-dirs.dirs; none: no file
    std::vector<const char*> plain;   // folders of the plain names that exist
    fs::path documents;
    fs::path pictures;
  } cases[] = {
      {"no file, no plain folders", std::nullopt, {}, home, home},
      {"no file, plain folders", std::nullopt, {"Documents", "Pictures"}, home / "Documents", home / "Pictures"},
      {"no file, only Pictures", std::nullopt, {"Pictures"}, home, home / "Pictures"},
      {"relative to home", german, {"Documents", "Pictures"}, home / "Dokumente", home / "Bilder"},
      {"absolute", "XDG_DOCUMENTS_DIR=\"" + elsewhere.string() + "\"\nXDG_PICTURES_DIR=\"" + elsewhere.string() + "\"\n",
       {}, elsewhere, elsewhere},
      {"home itself", "XDG_DOCUMENTS_DIR=\"$HOME\"\nXDG_PICTURES_DIR=\"$HOME\"\n", {"Documents"}, home, home},
      {"a missing folder", "XDG_DOCUMENTS_DIR=\"$HOME/Papiere\"\n", {"Documents"}, home / "Documents", home},
      {"another form", "XDG_DOCUMENTS_DIR=Dokumente\nXDG_PICTURES_DIR=Bilder\n", {}, home, home},
      {"no such lines", "XDG_MUSIC_DIR=\"$HOME/Dokumente\"\n", {}, home, home},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(config / "user-dirs.dirs");
    if (c.file) write_text(config / "user-dirs.dirs", *c.file);
    for (const char* name : {"Documents", "Pictures"}) fs::remove(home / name);
    for (const char* name : c.plain) fs::create_directories(home / name);
    EXPECT_EQ(user_dir(StartFolder::Documents, home, config), c.documents);
    EXPECT_EQ(user_dir(StartFolder::Pictures, home, config), c.pictures);
  }
  EXPECT_EQ(user_dir(StartFolder::Documents, temp.path() / "no-home", config), std::nullopt);
}

TEST(SystemDesktop, AttachmentsGoToThePerUserRuntimeFolder) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const fs::path dir = private_attachments_dir();
  if (runtime && runtime[0] == '/') {
    EXPECT_EQ(dir, fs::path(runtime) / "Vornalith");
  } else {
    EXPECT_EQ(dir.filename(), "Vornalith-" + std::to_string(::geteuid()));
  }
}

}  // namespace
}  // namespace vornalith::platform
