// MIME types, bounded file reading and the desktop services reached through the UI
// context's services: opening attachments, saving through the save panel, picking a file
// and opening links.
// The processes and the real desktop programs live in desktop.cpp.
// Threading: see platform.hpp.
//
// Index
// - [SECTION] MIME types
// - [SECTION] Reading files
// - [SECTION] Attachment names: UTF-8 walk, removed and replaced characters, shortening
// - [SECTION] Opening attachments: the private folder, the atomic replace
// - [SECTION] Saving
// - [SECTION] Links
// - [SECTION] Picking files
#include "app/platform/platform.hpp"
#include "core/unicode.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <random>
#include <system_error>
#include <utility>
#include <variant>

namespace vornalith::platform {

// [SECTION] MIME types

namespace {

struct MimeByExtension {
  std::string_view extension;
  std::string_view mime;
};

constexpr MimeByExtension kMimeTypes[] = {
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"bmp", "image/bmp"},
    {"webp", "image/webp"},
    {"svg", "image/svg+xml"},
    {"pdf", "application/pdf"},
    {"txt", "text/plain"},
    {"md", "text/plain"},
    {"csv", "text/csv"},
    {"htm", "text/html"},
    {"html", "text/html"},
    {"json", "application/json"},
    {"zip", "application/zip"},
    {"doc", "application/msword"},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"xls", "application/vnd.ms-excel"},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {"ppt", "application/vnd.ms-powerpoint"},
    {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    {"mp3", "audio/mpeg"},
    {"mp4", "video/mp4"},
    {"mov", "video/quicktime"},
};

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string errno_text(int error) { return std::generic_category().message(error); }

}  // namespace

std::string guess_mime(std::string_view file_name) {
  const auto dot = file_name.rfind('.');
  const std::string extension =
      ascii_lower(dot == file_name.npos ? file_name : file_name.substr(dot + 1));
  for (const auto& entry : kMimeTypes) {
    if (entry.extension == extension) return std::string(entry.mime);
  }
  return "application/octet-stream";
}

// [SECTION] Reading files

namespace {

// Owns one file descriptor.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] bool valid() const { return fd_ >= 0; }
  // Closes now and reports the close's own failure, which for a written file can be the
  // first sign that the data did not reach the disk.
  [[nodiscard]] int close_checked() {
    const int fd = std::exchange(fd_, -1);
    return fd >= 0 && ::close(fd) != 0 ? errno : 0;
  }

 private:
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd_;
};

std::string size_refusal(std::uint64_t max_bytes) {
  constexpr std::uint64_t kMegabyte = 1024 * 1024;
  if (max_bytes % kMegabyte == 0) {
    return "the file is larger than " + std::to_string(max_bytes / kMegabyte) + " MB";
  }
  return "the file is larger than " + std::to_string(max_bytes) + " bytes";
}

int write_all(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

}  // namespace

FileBytes read_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return {std::nullopt, errno_text(errno)};
  struct stat info{};
  if (::fstat(fd.get(), &info) != 0) return {std::nullopt, errno_text(errno)};
  if (S_ISDIR(info.st_mode)) return {std::nullopt, errno_text(EISDIR)};
  if (info.st_size > 0 && static_cast<std::uint64_t>(info.st_size) > max_bytes) {
    return {std::nullopt, size_refusal(max_bytes)};
  }
  std::vector<std::uint8_t> bytes;
  try {
    bytes.reserve(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 0));
    std::array<std::uint8_t, 64 * 1024> chunk{};
    for (;;) {
      const ssize_t n = ::read(fd.get(), chunk.data(), chunk.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return {std::nullopt, errno_text(errno)};
      }
      if (n == 0) break;
      // A file that grows while it is read, or has no size in advance, is cut off here.
      if (bytes.size() + static_cast<std::size_t>(n) > max_bytes) {
        return {std::nullopt, size_refusal(max_bytes)};
      }
      bytes.insert(bytes.end(), chunk.data(), chunk.data() + n);
    }
  } catch (const std::bad_alloc&) {
    return {std::nullopt, errno_text(ENOMEM)};
  }
  return {std::move(bytes), {}};
}

// [SECTION] Attachment names

namespace {

// Longest attachment file name in bytes; file systems allow 255.
constexpr std::size_t kMaxNameBytes = 200;
// An extension longer than this is not kept when a long name is shortened.
constexpr std::size_t kMaxKeptExtensionBytes = 20;


bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// Characters that reorder the text around them: a name like "invoice\u202Efdp.exe" shows
// as "invoiceexe.pdf".
bool is_bidi_format(char32_t c) {
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

bool is_white_space_only(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    const char32_t c = unicode::decode_next(text, at);
    const bool space = c == U' ' || (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0xA0 ||
                       c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
                       c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
    if (!space) return false;
  }
  return true;
}

// The longest prefix of `text` of at most `limit` bytes that ends on a character boundary.
std::string_view utf8_prefix(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::string shorten(const std::string& name) {
  if (name.size() <= kMaxNameBytes) return name;
  const auto dot = name.rfind('.');
  std::string_view extension;
  if (dot != name.npos && dot > 0 && name.size() - dot <= kMaxKeptExtensionBytes) {
    extension = std::string_view(name).substr(dot);
  }
  const std::string_view stem = std::string_view(name).substr(0, name.size() - extension.size());
  return std::string(utf8_prefix(stem, kMaxNameBytes - extension.size())) + std::string(extension);
}

}  // namespace

std::string attachment_file_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  std::size_t at = 0;
  while (at < name.size()) {
    const char32_t c = unicode::decode_next(name, at);
    if (c == U'/' || c == U':' || c == U'\\') {
      out += '-';
    } else if (is_control(c) || is_bidi_format(c)) {
      continue;
    } else if (c == U'.' && out.empty()) {
      continue;  // leading dots: no hidden files, no "." or ".."
    } else {
      unicode::append_utf8(out, c);
    }
  }
  out = shorten(out);
  if (out.empty() || is_white_space_only(out)) return "file";
  return out;
}

// [SECTION] Opening attachments

namespace {

struct DirResult {
  Fd fd;
  std::string error;
};

// Opens the attachments folder, creating it private when missing. A folder that is a
// link, or that another user made first, is refused; one of ours that others can read
// is made private.
DirResult open_private_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  if (dir.has_parent_path()) {
    std::filesystem::create_directories(dir.parent_path(), ec);
    if (ec) return {Fd(), ec.message()};
  }
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return {Fd(), errno_text(errno)};
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) {
    if (errno == ELOOP || errno == ENOTDIR) {
      return {Fd(), "the folder " + dir.string() + " is not a plain folder"};
    }
    return {Fd(), errno_text(errno)};
  }
  struct stat info{};
  if (::fstat(fd.get(), &info) != 0) return {Fd(), errno_text(errno)};
  if (info.st_uid != ::geteuid()) {
    return {Fd(), "the folder " + dir.string() + " belongs to another user"};
  }
  if ((info.st_mode & 077) != 0 && ::fchmod(fd.get(), 0700) != 0) {
    return {Fd(), errno_text(errno)};
  }
  return {std::move(fd), {}};
}

std::string random_suffix() {
  std::random_device device;
  std::uniform_int_distribution<int> digit(0, 15);
  std::string out;
  for (int i = 0; i < 12; ++i) out += "0123456789abcdef"[digit(device)];
  return out;
}

// Writes `bytes` to a fresh file in the folder and renames it over `name`: the new file is
// made exclusively (no link or earlier file is ever opened), and the rename replaces
// whatever was at `name`, a planted link included, without following it.
std::string write_replacing(int dir_fd, const std::string& name, std::span<const std::uint8_t> bytes) {
  std::string temp;
  Fd fd;
  for (int attempt = 0; attempt < 8 && !fd.valid(); ++attempt) {
    temp = ".vornalith-" + random_suffix();
    fd = Fd(::openat(dir_fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid() && errno != EEXIST) return errno_text(errno);
  }
  if (!fd.valid()) return errno_text(EEXIST);
  int error = write_all(fd.get(), bytes);
  if (const int close_error = fd.close_checked(); error == 0) error = close_error;
  if (error == 0 && ::renameat(dir_fd, temp.c_str(), dir_fd, name.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlinkat(dir_fd, temp.c_str(), 0);
    return errno_text(error);
  }
  return {};
}

}  // namespace

ErrorText open_file(toolkit::Services& services, std::string_view name,
                    std::span<const std::uint8_t> bytes) {
  if (services.attachments_dir.empty()) return "there is no folder for opened files";
  DirResult dir = open_private_dir(services.attachments_dir);
  if (!dir.fd.valid()) return dir.error;
  const std::string file_name = attachment_file_name(name);
  if (std::string error = write_replacing(dir.fd.get(), file_name, bytes); !error.empty()) {
    return error;
  }
  if (!services.launcher) return "no program is available to open files";
  return services.launcher->open_path(services.attachments_dir / file_name);
}

// [SECTION] Saving

namespace {

// The suggested name often carries a map's title, which may come from someone else. The
// save panel reads a "/" in it as a folder to go to, so it becomes "-" and control
// characters go, leaving a plain name in the panel's field.
std::string plain_suggested_name(std::string_view name) {
  std::string out;
  std::size_t at = 0;
  while (at < name.size()) {
    const char32_t c = unicode::decode_next(name, at);
    if (c == U'/') {
      out += '-';
    } else if (!is_control(c)) {
      unicode::append_utf8(out, c);
    }
  }
  return out;
}

}  // namespace

toolkit::DialogResult choose_save_path(toolkit::Services& services, std::string_view suggested_name,
                                       std::string_view title) {
  // Without a panel the user cannot choose a place: as a dismissed panel.
  if (!services.dialogs) return toolkit::Dismissed{};
  return services.dialogs->save_file(plain_suggested_name(suggested_name), title);
}

ErrorText save_file(toolkit::Services& services, std::string_view suggested_name,
                    std::span<const std::uint8_t> bytes, std::string_view title) {
  const toolkit::DialogResult choice = choose_save_path(services, suggested_name, title);
  if (std::holds_alternative<toolkit::Dismissed>(choice)) return "cancelled";
  if (const auto* failed = std::get_if<toolkit::DialogFailed>(&choice)) return failed->error;
  return write_file(std::get<toolkit::Chosen>(choice).path, bytes);
}

ErrorText write_file(std::filesystem::path path, std::span<const std::uint8_t> bytes) {
  // The file at the path is either the earlier one or the whole new one, never a part:
  // the bytes go to a fresh file in the same folder, which replaces the target by a
  // rename only once every byte is on disk and the file is closed. A failed write (full
  // disk, quota, size limit) leaves the earlier file as it was and no stray file behind.
  std::error_code ec;
  // A link picked in the panel stands for the file it names: that file is replaced and
  // the link kept, as writing through it did.
  if (std::filesystem::is_symlink(path, ec)) {
    if (std::filesystem::path target = std::filesystem::canonical(path, ec); !ec) path = std::move(target);
  }
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  const std::string name = path.filename().string();
  if (name.empty()) return errno_text(EISDIR);
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) return errno_text(errno);
  struct stat earlier{};
  const bool replaces = ::fstatat(dir.get(), name.c_str(), &earlier, 0) == 0;
  if (replaces && S_ISDIR(earlier.st_mode)) return errno_text(EISDIR);
  std::string temp;
  Fd fd;
  for (int attempt = 0; attempt < 8 && !fd.valid(); ++attempt) {
    temp = ".vornalith-save-" + random_suffix();
    // 0666 less the umask, as for any new file; a replaced file keeps its permissions.
    fd = Fd(::openat(dir.get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!fd.valid() && errno != EEXIST) return errno_text(errno);
  }
  if (!fd.valid()) return errno_text(EEXIST);
  int error = write_all(fd.get(), bytes);
  if (error == 0 && replaces && S_ISREG(earlier.st_mode) && ::fchmod(fd.get(), earlier.st_mode & 07777) != 0) {
    error = errno;
  }
  if (error == 0 && ::fsync(fd.get()) != 0) error = errno;
  if (const int close_error = fd.close_checked(); error == 0) error = close_error;
  if (error == 0 && ::renameat(dir.get(), temp.c_str(), dir.get(), name.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlinkat(dir.get(), temp.c_str(), 0);
    return errno_text(error);
  }
  return std::nullopt;
}

// [SECTION] Links

bool openable_link(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == url.npos) return false;
  const std::string scheme = ascii_lower(url.substr(0, colon));
  return scheme == "http" || scheme == "https" || scheme == "mailto";
}

ErrorText open_link(toolkit::Services& services, std::string_view url) {
  if (!openable_link(url)) return std::string(kRefusedLink);
  if (!services.launcher) return "no program is available to open links";
  return services.launcher->open_url(url);
}

// [SECTION] Picking files

toolkit::DialogResult pick_file(toolkit::Services& services, const std::optional<toolkit::FileFilter>& filter,
                                std::string_view title, toolkit::StartFolder folder) {
  if (!services.dialogs) return toolkit::Dismissed{};
  return services.dialogs->open_file(filter, title, folder);
}

}  // namespace vornalith::platform
