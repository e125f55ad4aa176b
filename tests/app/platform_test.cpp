// MIME types, attachment names and the private attachments folder, saving, links, bounded
// reading, child processes, and the real desktop driven through stand-in programs.
#include "app/platform.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace vornalith::platform {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// [SECTION] MIME types

TEST(GuessMime, ByLastExtensionCaseInsensitive) {
  // Case is folded (Photo.JPG, a.HTML) and only the text after the last dot counts, so
  // archive.tar.gz is looked up as gz. An unlisted, empty or missing extension falls back to
  // application/octet-stream.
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
  // Separators and colons become dashes before leading dots are dropped: "../../x" turns into
  // "..-..-x" and then "-..-x". Control characters go before the dots as well, so "\x01.hidden"
  // ends as "hidden". A name with nothing visible left becomes "file".
  const struct {
    // Raw bytes, not necessarily valid UTF-8. The "c1" row splits its literal because the hex
    // escape would otherwise swallow the "c" of "control".
    std::string name;
    // The result holds at most 200 bytes and keeps the extension: 300 x's plus ".pdf" become 196 +
    // 4. A cut never splits a character: after 199 x's the two-byte é would end at byte 201, so it
    // is dropped whole. An invalid byte becomes U+FFFD.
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

class TempDir {
 public:
  TempDir() {
    // mkdtemp rewrites the six trailing X's in place, so the pattern has to be a writable string.
    // The folder is created with mode 0700 under a name not in use, which keeps test runs apart.
    std::string pattern = (fs::path(testing::TempDir()) / "vornalith-platform-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    // The overload taking an error code is used because an exception leaving a destructor would
    // end the whole test program.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  // Two copies would name the same folder, and the first one destroyed would remove it under the
  // other.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  [[nodiscard]] const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A file that cannot be opened reads as an empty string, so comparing with non-empty text also
// proves that the file exists.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_text(const fs::path& path, const std::string& text) {
  // The temporary stream is flushed and closed at the end of this statement, so the file is
  // complete before the caller reads or runs it. Earlier content is truncated.
  std::ofstream(path, std::ios::binary) << text;
}

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Uses lstat, so a link reports its own mode and not its target's. The mask keeps the set-id and
// sticky bits too, so a comparison with 0700 also fails when one of those is set.
unsigned mode_of(const fs::path& path) {
  // Zeroed so that a failed lstat yields mode 0, which none of the expectations match.
  struct stat info{};
  ::lstat(path.c_str(), &info);
  return info.st_mode & 07777;
}

// A desktop whose opener and panels are scripted by the test.
struct FakeDesktop {
  // Files and links share this list, since both go through the one open callback.
  std::vector<std::string> opened;
  // Returned by every open call. Empty, as at the start, means success.
  ErrorText open_result;
  std::vector<std::string> suggested;
  // Read when the panel is asked, so a test can change it between saves.
  PanelChoice save_choice;

  // The callbacks hold a pointer to this object, so it must outlive each Desktop it hands out and
  // must not be moved. In return, answers changed later also reach desktops already built.
  Desktop desktop(fs::path attachments_dir) {
    Desktop d;
    d.open = [this](const std::string& target) {
      // Recorded before the result is returned, so an open that reports an error is in the list
      // too.
      opened.push_back(target);
      return open_result;
    };
    d.open_panel = [](const std::optional<FileFilter>&) { return PanelChoice{}; };
    d.save_panel = [this](const std::string& name) {
      suggested.push_back(name);
      return save_choice;
    };
    d.attachments_dir = std::move(attachments_dir);
    return d;
  }
};

// [SECTION] Opening attachments

TEST(OpenFile, WritesPrivatelyThenOpens) {
  TempDir temp;
  FakeDesktop fake;
  // Neither "run" nor the folder below it exists yet, so open_file has to create the missing
  // parent as well.
  const fs::path dir = temp.path() / "run" / "Vornalith";
  const Desktop desktop = fake.desktop(dir);

  EXPECT_EQ(open_file(desktop, "a/b:c.txt", bytes_of("hello")), std::nullopt);
  EXPECT_EQ(fake.opened, (std::vector<std::string>{(dir / "a-b-c.txt").string()}));
  EXPECT_EQ(read_text(dir / "a-b-c.txt"), "hello");
  // The exact mode is compared: group and others get no access at all.
  EXPECT_EQ(mode_of(dir), 0700u);
  EXPECT_EQ(mode_of(dir / "a-b-c.txt"), 0600u);  // never executable

  EXPECT_EQ(open_file(desktop, "   ", bytes_of("x")), std::nullopt);
  EXPECT_EQ(read_text(dir / "file"), "x");

  // Opening again replaces the earlier copy and leaves no temporary file behind.
  EXPECT_EQ(open_file(desktop, "a/b:c.txt", bytes_of("second")), std::nullopt);
  EXPECT_EQ(read_text(dir / "a-b-c.txt"), "second");
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  // Directory iteration has no guaranteed order.
  std::sort(names.begin(), names.end());
  // Comparing the whole listing catches a leftover temporary file as well as a second copy under
  // another name.
  EXPECT_EQ(names, (std::vector<std::string>{"a-b-c.txt", "file"}));
}

TEST(OpenFile, HostileNamesStayInTheFolder) {
  TempDir temp;
  FakeDesktop fake;
  const fs::path dir = temp.path() / "Vornalith";
  const Desktop desktop = fake.desktop(dir);
  for (const char* name : {"../../x", "a/b", "\u202Eexe.txt", ".bashrc", "..", "\x1b[31m/x"}) {
    EXPECT_EQ(open_file(desktop, name, bytes_of("data")), std::nullopt) << name;
    // An assertion, because calling back() on an empty list is undefined.
    ASSERT_FALSE(fake.opened.empty());
    const fs::path opened = fake.opened.back();
    // A separator surviving in the name would make the parent differ from the folder.
    EXPECT_EQ(opened.parent_path(), dir) << name;
    EXPECT_NE(opened.filename().string().front(), '.') << name;
    // Read through the very path the opener received, which shows that the written file and the
    // opened one are the same.
    EXPECT_EQ(read_text(opened), "data") << name;
  }
  EXPECT_FALSE(fs::exists(temp.path() / "x"));
}

TEST(OpenFile, PlantedLinkIsReplacedNotFollowed) {
  TempDir temp;
  FakeDesktop fake;
  const fs::path dir = temp.path() / "Vornalith";
  fs::create_directory(dir);
  // Set explicitly, whatever the umask, so that the folder itself is acceptable and the planted
  // link is the only thing under test.
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace);
  write_text(temp.path() / "victim", "precious");
  fs::create_symlink(temp.path() / "victim", dir / "notes.txt");

  EXPECT_EQ(open_file(fake.desktop(dir), "notes.txt", bytes_of("attachment")), std::nullopt);
  EXPECT_EQ(read_text(temp.path() / "victim"), "precious");
  // The read below follows links, so it alone could not tell a replaced link from one that was
  // written through.
  EXPECT_FALSE(fs::is_symlink(dir / "notes.txt"));
  EXPECT_EQ(read_text(dir / "notes.txt"), "attachment");
}

TEST(OpenFile, FolderMustBeOursAndPrivate) {
  TempDir temp;
  FakeDesktop fake;

  // A link in the folder's place (another user could plant one in a shared temp folder).
  fs::create_directory(temp.path() / "elsewhere");
  // The target is a folder of our own, so ownership gives no reason to refuse it; only noticing
  // the link itself does.
  fs::create_directory_symlink(temp.path() / "elsewhere", temp.path() / "Linked");
  const ErrorText linked = open_file(fake.desktop(temp.path() / "Linked"), "a.txt", bytes_of("x"));
  ASSERT_TRUE(linked);
  EXPECT_NE(linked->find("is not a plain folder"), std::string::npos) << *linked;
  // Nothing was written through the link before the refusal.
  EXPECT_TRUE(fs::is_empty(temp.path() / "elsewhere"));

  // Our own folder left readable by others is made private.
  fs::create_directory(temp.path() / "Open");
  fs::permissions(temp.path() / "Open", fs::perms(0755), fs::perm_options::replace);
  EXPECT_EQ(open_file(fake.desktop(temp.path() / "Open"), "a.txt", bytes_of("x")), std::nullopt);
  EXPECT_EQ(mode_of(temp.path() / "Open"), 0700u);

  // A folder another user made first.
  if (::geteuid() != 0) GTEST_SKIP() << "giving a folder to another user needs root";
  // Reached only as root, since the skip returns from the test. The checks above have run by then,
  // and a failure among them still counts.
  fs::create_directory(temp.path() / "Theirs");
  // Takes a bare number, so no account with this id has to exist; it only has to differ from
  // root's 0.
  ASSERT_EQ(::chown((temp.path() / "Theirs").c_str(), 4242, 4242), 0);
  const ErrorText theirs = open_file(fake.desktop(temp.path() / "Theirs"), "a.txt", bytes_of("x"));
  ASSERT_TRUE(theirs);
  EXPECT_NE(theirs->find("belongs to another user"), std::string::npos) << *theirs;
  // Root could write here whatever the owner, so the missing file shows that the ownership check
  // refused, not the file system's permissions.
  EXPECT_FALSE(fs::exists(temp.path() / "Theirs" / "a.txt"));
  EXPECT_EQ(fake.opened.size(), 1u);  // only the "Open" case reached the opener
}

TEST(OpenFile, ReportsFailuresOfWriteAndOpener) {
  TempDir temp;
  FakeDesktop fake;
  // The write succeeds here and only the opener fails; its text has to come back unchanged.
  fake.open_result = "no application could open it";
  EXPECT_EQ(open_file(fake.desktop(temp.path() / "Vornalith"), "a.txt", bytes_of("x")),
            "no application could open it");

  // A folder that cannot be made: the opener is never asked.
  write_text(temp.path() / "plain-file", "");
  // The failed open above was recorded as well, so the list is emptied before checking that the
  // next call adds nothing.
  fake.opened.clear();
  // A plain file stands where a parent folder is needed, so creating the folder fails even for
  // root, whom permissions would not stop.
  const ErrorText blocked = open_file(fake.desktop(temp.path() / "plain-file" / "Vornalith"), "a.txt", bytes_of("x"));
  EXPECT_TRUE(blocked);
  EXPECT_TRUE(fake.opened.empty());
}

// [SECTION] Saving and links

TEST(SaveFile, WritesChosenPathOrReportsCancel) {
  TempDir temp;
  FakeDesktop fake;
  const fs::path chosen = temp.path() / "Map.png";
  // Longer than the new content on purpose: overwriting without truncation would leave "newolder,
  // longer file".
  write_text(chosen, "an older, longer file");
  fake.save_choice = {PanelChoice::Outcome::Chosen, chosen, {}};
  // The attachments folder is empty in these calls, as saving does not depend on it.
  EXPECT_EQ(save_file(fake.desktop({}), "Map.png", bytes_of("new")), std::nullopt);
  EXPECT_EQ(read_text(chosen), "new");

  // Dismissing the panel is reported as the text "cancelled", so a caller can tell it from
  // success, which is no text at all.
  fake.save_choice = {PanelChoice::Outcome::Dismissed, {}, {}};
  EXPECT_EQ(save_file(fake.desktop({}), "Map.png", bytes_of("x")), "cancelled");

  fake.save_choice = {PanelChoice::Outcome::Failed, {}, "could not show the save panel: x"};
  EXPECT_EQ(save_file(fake.desktop({}), "Map.png", bytes_of("x")), "could not show the save panel: x");

  // Saving does not create missing folders; the system's own error text is passed on.
  fake.save_choice = {PanelChoice::Outcome::Chosen, temp.path() / "missing" / "Map.png", {}};
  EXPECT_EQ(save_file(fake.desktop({}), "Map.png", bytes_of("x")), "No such file or directory");

  // A title from someone else is offered as a plain name, not a path.
  fake.save_choice = {PanelChoice::Outcome::Dismissed, {}, {}};
  // Slashes become dashes and the newline is dropped, but the leading dots stay, unlike in
  // attachment_file_name. The panel is dismissed, so only the suggested name matters.
  EXPECT_EQ(save_file(fake.desktop({}), "../../.bashrc\n.md", bytes_of("x")), "cancelled");
  EXPECT_EQ(fake.suggested.back(), "..-..-.bashrc.md");
}

TEST(OpenLink, OnlyWebAndMailLinksReachTheOpener) {
  TempDir temp;
  FakeDesktop fake;
  const Desktop desktop = fake.desktop(temp.path());
  const std::vector<std::string> allowed{"https://example.com/a?b=c", "http://example.com",
                                         "HTTPS://EXAMPLE.COM", "mailto:someone@example.com"};
  for (const std::string& url : allowed) EXPECT_EQ(open_link(desktop, url), std::nullopt) << url;
  // Links arrive unchanged and in order; the upper-case scheme is accepted without being
  // rewritten.
  EXPECT_EQ(fake.opened, allowed);

  // Covers other schemes, a bare path, text that would read as an option, a missing scheme and a
  // leading space, which is not trimmed away.
  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "ftp://example.com",
                          "smb://server/share", "x-scheme-handler:run", "/usr/bin/xterm",
                          "-e xterm", "example.com", " https://example.com", ""}) {
    const ErrorText refused = open_link(desktop, url);
    EXPECT_EQ(refused, "Only web (http, https) and e-mail (mailto) links can be opened.") << url;
  }
  EXPECT_EQ(fake.opened.size(), allowed.size());
}

// [SECTION] Reading files

TEST(ReadFile, SizeIsBoundedBeforeAndWhileReading) {
  TempDir temp;
  const fs::path small = temp.path() / "small";
  write_text(small, "12345");
  // The limit is inclusive: five bytes pass a limit of 5 and are refused by a limit of 4.
  const FileBytes read = read_file(small, 5);
  ASSERT_TRUE(read.bytes) << read.error;
  EXPECT_EQ(*read.bytes, bytes_of("12345"));

  EXPECT_EQ(read_file(small, 4).error, "the file is larger than 4 bytes");

  // A huge sparse file is refused from its size alone, without reading it.
  const fs::path huge = temp.path() / "huge";
  { std::ofstream touch(huge); }
  fs::resize_file(huge, kMaxReadBytes + 1);
  // The message names the limit, not the file's size, and counts a megabyte as 1024 * 1024 bytes,
  // as the 3 MB case below shows.
  EXPECT_EQ(read_file(huge).error, "the file is larger than 256 MB");

  // A device with no size in advance is cut off at the limit.
  EXPECT_EQ(read_file("/dev/zero", 3 * 1024 * 1024).error, "the file is larger than 3 MB");

  EXPECT_EQ(read_file(temp.path() / "missing").error, "No such file or directory");
  // The system lets a folder be opened for reading, so the refusal has to come from a later step
  // than the open.
  EXPECT_EQ(read_file(temp.path()).error, "Is a directory");
}

// [SECTION] Child processes and the real desktop

TEST(RunProcess, ExitStatusOutputAndTimeout) {
  ProcessOptions capture;
  capture.capture_output = true;
  // printf repeats its format for each remaining argument, so every argument ends in "|" and its
  // boundaries show. No shell is involved, so $HOME and the semicolon stay literal.
  const ProcessResult echoed = run_process({"printf", "%s|", "two words", "$HOME;rm -rf x"}, capture);
  EXPECT_EQ(echoed.state, ProcessResult::State::Exited);
  EXPECT_EQ(echoed.code, 0);
  EXPECT_EQ(echoed.output, "two words|$HOME;rm -rf x|");  // arguments reach it untouched

  // Output past the limit is dropped without turning the run into a failure: nine bytes give the
  // first four.
  capture.max_output = 4;
  EXPECT_EQ(run_process({"printf", "123456789"}, capture).output, "1234");

  // A non-zero status still counts as Exited; the caller has to look at the code.
  const ProcessResult failed = run_process({"false"}, {});
  EXPECT_EQ(failed.state, ProcessResult::State::Exited);
  EXPECT_EQ(failed.code, 1);

  // A program that cannot be started is kept apart from one that ran and failed.
  const ProcessResult missing = run_process({"vornalith-no-such-program"}, {});
  EXPECT_EQ(missing.state, ProcessResult::State::NotStarted);
  EXPECT_EQ(missing.error, "No such file or directory");

  ProcessOptions brief;
  brief.timeout = std::chrono::milliseconds(100);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(run_process({"sleep", "30"}, brief).state, ProcessResult::State::TimedOut);
  // Repeated with captured output, where waiting for the end of the pipe could otherwise last as
  // long as the child.
  brief.capture_output = true;
  EXPECT_EQ(run_process({"sleep", "30"}, brief).state, ProcessResult::State::TimedOut);
  // Without the kill the child lives on after the call, hence a sleep of only one second.
  brief.kill_on_timeout = false;
  brief.capture_output = false;
  EXPECT_EQ(run_process({"sleep", "1"}, brief).state, ProcessResult::State::StillRunning);
  // The three waits add up to about 0.3 s. Waiting out either 30 s sleep would break the bound,
  // while a slow machine still has room.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

// Writes an executable shell script standing in for a desktop program.
fs::path stand_in(const fs::path& dir, const std::string& name, const std::string& body) {
  const fs::path path = dir / name;
  write_text(path, "#!/bin/sh\n" + body + "\n");
  // Files from write_text are not executable, so the mode is set before the path is handed out.
  fs::permissions(path, fs::perms(0755), fs::perm_options::replace);
  return path;
}

TEST(SystemDesktop, OpenerFailureIsReported) {
  TempDir temp;
  DesktopPrograms programs;
  programs.opener_wait = std::chrono::milliseconds(300);
  // Changes the shared programs as well as returning a desktop, so the opener set here stays in
  // place until the next assignment.
  const auto opener_exiting = [&](int status) {
    // The script saves its first argument beside itself, so opener0 writes opener0.arg, then exits
    // with the given status.
    programs.opener = stand_in(temp.path(), "opener" + std::to_string(status),
                               "printf '%s' \"$1\" > \"$0.arg\"; exit " + std::to_string(status));
    return system_desktop(programs);
  };
  // The ampersand and $(x) would be acted on by a shell; the file read next shows that they
  // arrived as plain text.
  EXPECT_EQ(opener_exiting(0).open("https://example.com/?a=1&b=$(x)"), std::nullopt);
  EXPECT_EQ(read_text(temp.path() / "opener0.arg"), "https://example.com/?a=1&b=$(x)");
  EXPECT_EQ(opener_exiting(3).open("x"), "no program is installed that can open it");
  EXPECT_EQ(opener_exiting(4).open("x"), "no application could open it");
  // Statuses without a message of their own are reported by number.
  EXPECT_NE(opener_exiting(9).open("x")->find("exit status 9"), std::string::npos);

  // Still running after the wait: it has started the application itself.
  programs.opener = stand_in(temp.path(), "slow-opener", "sleep 5");
  // The wait is 300 ms and the script sleeps for 5 s, so the wait runs out first and no error is
  // returned.
  EXPECT_EQ(system_desktop(programs).open("x"), std::nullopt);

  programs.opener = (temp.path() / "no-such-opener").string();
  const ErrorText missing = system_desktop(programs).open("x");
  ASSERT_TRUE(missing);
  // Searching backwards from position 0 is a prefix test: it gives 0 only if the message starts
  // with this text.
  EXPECT_EQ(missing->rfind("could not start ", 0), 0u) << *missing;
}

TEST(SystemDesktop, PanelsPassArgumentsAndReadTheChoice) {
  TempDir temp;
  const fs::path args = temp.path() / "args";
  // The spaces in both the folder and the file name show that the panel's answer is read as a
  // whole line.
  const fs::path chosen = temp.path() / "out dir" / "Mind map.pdf";
  // Has to exist beforehand, as saving does not create it.
  fs::create_directory(chosen.parent_path());
  DesktopPrograms programs;
  // The script writes its arguments one per line to the args file, replacing those of the previous
  // run, then prints the chosen path as its answer. The newline after that path must be stripped,
  // or the file would be saved under another name.
  programs.panels = stand_in(temp.path(), "panels",
                             "printf '%s\\n' \"$@\" > '" + args.string() + "'\n"
                             "printf '%s\\n' '" + chosen.string() + "'");
  const Desktop desktop = system_desktop(programs);

  EXPECT_EQ(save_file(desktop, "Mind map; $(reboot).pdf", bytes_of("%PDF")), std::nullopt);
  EXPECT_EQ(read_text(chosen), "%PDF");
  // The suggested name stays one argument despite its spaces, semicolon and $(...).
  EXPECT_EQ(read_text(args),
            "--file-selection\n--save\n--confirm-overwrite\n--filename=Mind map; $(reboot).pdf\n");

  const PanelChoice picked = desktop.open_panel(FileFilter{"Images", {"png", "jpg"}});
  EXPECT_EQ(picked.outcome, PanelChoice::Outcome::Chosen);
  EXPECT_EQ(picked.path, chosen);
  // Each extension is expanded to a lower-case and an upper-case pattern.
  EXPECT_EQ(read_text(args), "--file-selection\n--file-filter=Images | *.png *.PNG *.jpg *.JPG\n");

  // Status 1 means that the user closed the panel. A new desktop is built for each call below so
  // that it uses the program just set.
  programs.panels = stand_in(temp.path(), "cancelling", "exit 1");
  EXPECT_EQ(save_file(system_desktop(programs), "a.pdf", bytes_of("x")), "cancelled");
  EXPECT_EQ(system_desktop(programs).open_panel(std::nullopt).outcome, PanelChoice::Outcome::Dismissed);

  programs.panels = stand_in(temp.path(), "broken", "exit 5");
  const ErrorText broken = save_file(system_desktop(programs), "a.pdf", bytes_of("x"));
  ASSERT_TRUE(broken);
  // A broken panel program must not look like the user's own choice to cancel.
  EXPECT_NE(*broken, "cancelled");
}

TEST(SystemDesktop, AttachmentsGoToThePerUserRuntimeFolder) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const fs::path dir = private_attachments_dir();
  // Tested for null before its first character is read. An empty or relative value takes the other
  // branch, like an unset one.
  if (runtime && runtime[0] == '/') {
    EXPECT_EQ(dir, fs::path(runtime) / "Vornalith");
  } else {
    // The user id in the name keeps different users' folders apart.
    EXPECT_EQ(dir.filename(), "Vornalith-" + std::to_string(::geteuid()));
  }
}

}  // namespace
}  // namespace vornalith::platform
