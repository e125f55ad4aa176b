// Shared pieces of the cloud emulator: the callers' identity read from the identity
// emulator's unsigned tokens, JSON error replies, time, what stored values cost in
// memory, and the files the services save to.
// Threading: the functions are pure; each service guards its own state.
#pragma once

#include <httplib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace vornalith::emulator {

// The caller as an identity-emulator id token names it.
struct User {
  std::string uid;
  std::string email;
  bool email_verified = false;
  double expires = 0;  // Unix seconds
};

// Checks an identity-emulator id token "header.payload." (base64url JSON parts, "alg"
// "none", no signature) and reads its user; none when it is malformed, names no user,
// names no expiry ("exp") or has expired at `now`.
[[nodiscard]] std::optional<User> user_from_token(std::string_view token, double now);
// The user of an "Authorization: Bearer {token}" header, or with `firebase_scheme` also of
// "Authorization: Firebase {token}" (the form object storage takes).
[[nodiscard]] std::optional<User> bearer_user(const httplib::Request& req, double now, bool firebase_scheme = false);

[[nodiscard]] double now_seconds();
[[nodiscard]] std::uint64_t now_millis();
// RFC 3339 UTC with microseconds, as the document store writes times.
[[nodiscard]] std::string rfc3339(double seconds);

void reply_json(httplib::Response& res, int status, const json::Value& body);
// {"error": {"code": status, "message": message, "status": status_text}}
void reply_error(httplib::Response& res, int status, std::string_view message, std::string_view status_text);

// Splits a path at "/", dropping empty pieces.
[[nodiscard]] std::vector<std::string> split_path(std::string_view path);

// Writes `text` to `path` through a temporary file and a rename; false on failure. The
// file is the user's alone (0600), whatever the umask: it holds every test user's data.
bool write_file(const std::string& path, const std::string& text);
// Creates the folder `path` with its missing parents and makes it the user's alone (0700),
// also when it already existed; false on failure.
[[nodiscard]] bool make_private_dir(const std::string& path);
// True when every address `host` names is a loopback address (127.0.0.0/8, ::1).
[[nodiscard]] bool is_loopback(const std::string& host);
[[nodiscard]] std::optional<std::string> read_file(const std::string& path);
// The SHA-256 of `text` in lower-case hexadecimal: a file name for any text.
[[nodiscard]] std::string sha256_hex(std::string_view text);

// A file written whole or not at all: the text goes to a temporary file in pieces (so a
// large value is never held as one text), and `commit` renames it into place. The file is
// the user's alone (0600). Without a commit the temporary file is removed.
class FileWriter {
 public:
  explicit FileWriter(std::string path);
  ~FileWriter();
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;
  void append(std::string_view text);
  // The compact JSON text of `v`, as `v.dump()` writes it, without building it whole.
  void append_json(const json::Value& v);
  // Writes what is left and renames the file into place; false when any write failed.
  [[nodiscard]] bool commit();

 private:
  void flush();
  std::string path_;
  std::string tmp_;
  std::string buffer_;
  int fd_ = -1;
  bool ok_ = false;
};

// [SECTION] What stored values cost
// The bytes a value holds in memory beyond its own place: its texts longer than the
// strings' inline room, its blocks of members and elements (vectors grown by doubling,
// as the parser and the stores grow them), each heap block as the allocator rounds it.
// An estimate, but a function of the value alone, so sums of it stay exact as values
// come and go: the services count what they store with it against the memory budget.
[[nodiscard]] size_t footprint(const json::Value& v);
// The bytes a heap block of `n` bytes takes.
[[nodiscard]] size_t heap_footprint(size_t n);
// The bytes a text of `size` bytes holds on the heap.
[[nodiscard]] size_t text_footprint(size_t size);
// The bytes an object's block of `count` members takes (beside what the members hold).
[[nodiscard]] size_t members_footprint(size_t count);

// The room a JSON text's parsed tree is given before it is parsed: the text, and a
// member's place for every separator (each member or element has one or two), about
// what the tree's blocks take. Many small records take several times their text; one
// long text takes about itself.
[[nodiscard]] size_t parse_room(std::string_view text);

// The refusal of a request whose data does not fit in the emulator's memory budget, the
// same text in every service and at every stage (a body that cannot be read, a value that
// cannot be stored).
inline constexpr std::string_view kMemoryFull =
    "The emulator's memory is full: delete data or give it more (--memory-limit).";

}  // namespace vornalith::emulator
