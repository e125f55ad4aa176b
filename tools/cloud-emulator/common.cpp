// Tokens, times, replies and files of the cloud emulator. See common.hpp.
#include "tools/cloud-emulator/common.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <ctime>
#include <fstream>
#include <iterator>
#include <sstream>

#include <openssl/evp.h>

#include "core/base64.hpp"

namespace vornalith::emulator {

namespace {

// The JSON object of one base64url part of a token.
std::optional<json::Value> token_part(std::string_view part) {
  // The decoder gets the standard alphabet with padding, so the two URL-safe characters are mapped
  // back and "=" is added up to a multiple of four: "-_8" becomes "+/8=". A part that already
  // holds a standard character is refused, which leaves one accepted spelling.
  std::string text(part);
  for (char& c : text) {
    if (c == '-') c = '+';
    else if (c == '_') c = '/';
    else if (c == '+' || c == '/' || c == '=') return std::nullopt;  // not base64url
  }
  while (text.size() % 4 != 0) text.push_back('=');
  std::vector<std::uint8_t> bytes;
  std::string error;
  if (!base64::decode(text, bytes, error)) return std::nullopt;
  auto parsed = json::parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  // Callers look claims up by key, so a part that is valid JSON but an array, text or number is
  // refused here.
  if (!parsed.ok() || !parsed.value().as_object()) return std::nullopt;
  return std::move(parsed).value();
}

}  // namespace

std::optional<User> user_from_token(std::string_view token, double now) {
  // "header.payload.signature": the identity emulator signs nothing, says so in the
  // header ("alg": "none") and leaves the signature empty.
  const size_t a = token.find('.');
  if (a == std::string_view::npos) return std::nullopt;
  const size_t b = token.find('.', a + 1);
  // The second dot must be the last character: "h.p." goes on, while "h.p", "h.p.s" and "h.p.s."
  // are all refused.
  if (b == std::string_view::npos || b + 1 != token.size()) return std::nullopt;
  const std::optional<json::Value> header = token_part(token.substr(0, a));
  if (!header) return std::nullopt;
  const json::Value* alg = header->find("alg");
  if (!alg || !alg->as_string() || *alg->as_string() != "none") return std::nullopt;
  const std::optional<json::Value> payload = token_part(token.substr(a + 1, b - a - 1));
  if (!payload) return std::nullopt;
  const json::Value& claims = *payload;
  User u;
  // "user_id" is preferred; "sub" is tried only when the first is missing, not a text or empty.
  for (const char* key : {"user_id", "sub"}) {
    if (const json::Value* v = claims.find(key); v && v->as_string() && !v->as_string()->empty()) {
      u.uid = *v->as_string();
      break;
    }
  }
  if (u.uid.empty()) return std::nullopt;
  // These two claims are optional: when one is absent or of another type, the user keeps the
  // defaults, no email and not verified.
  if (const json::Value* v = claims.find("email"); v && v->as_string()) u.email = *v->as_string();
  if (const json::Value* v = claims.find("email_verified"); v && v->as_bool()) u.email_verified = *v->as_bool();
  // Every token the identity emulator issues names its expiry; one without it would be
  // accepted for ever, so it is refused like an expired one.
  const json::Value* exp = claims.find("exp");
  if (!exp || !exp->is_number()) return std::nullopt;
  u.expires = *exp->as_f64();
  // The expiry second itself is already too late: a token with "exp" equal to `now` is refused.
  if (u.expires <= now) return std::nullopt;
  return u;
}

// The scheme must match exactly, capital letter and single space included. The first match
// decides, so a bad token after "Bearer " yields no user without trying the other scheme. A
// missing header reads as an empty text and matches neither.
std::optional<User> bearer_user(const httplib::Request& req, double now, bool firebase_scheme) {
  const std::string header = req.get_header_value("Authorization");
  for (const std::string_view scheme : {std::string_view("Bearer "), std::string_view("Firebase ")}) {
    if (scheme == "Firebase " && !firebase_scheme) continue;
    if (std::string_view(header).starts_with(scheme))
      return user_from_token(std::string_view(header).substr(scheme.size()), now);
  }
  return std::nullopt;
}

double now_seconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::uint64_t now_millis() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

// Splits the time into whole seconds for the calendar fields and a truncated fraction for the
// microseconds: 1.5 gives "1970-01-01T00:00:01.500000Z". gmtime_r fills the caller's own struct,
// so threads do not share a result.
std::string rfc3339(double seconds) {
  const auto whole = static_cast<std::time_t>(seconds);
  const auto micros = static_cast<long>((seconds - static_cast<double>(whole)) * 1e6);
  std::tm tm{};
  gmtime_r(&whole, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%06ldZ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, micros);
  return buf;
}

void reply_json(httplib::Response& res, int status, const json::Value& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json; charset=utf-8");
}

void reply_error(httplib::Response& res, int status, std::string_view message, std::string_view status_text) {
  json::Object error;
  error.insert_or_assign("code", json::Value(status));
  error.insert_or_assign("message", json::Value(message));
  error.insert_or_assign("status", json::Value(status_text));
  json::Object body;
  body.insert_or_assign("error", json::Value(std::move(error)));
  reply_json(res, status, json::Value(std::move(body)));
}

// Both "a/b" and "/a//b/" give "a" and "b"; "" and "/" give an empty list. At the last piece
// `slash` is npos, so substr takes all that remains before the loop ends.
std::vector<std::string> split_path(std::string_view path) {
  std::vector<std::string> out;
  while (!path.empty()) {
    const size_t slash = path.find('/');
    const std::string_view piece = path.substr(0, slash);
    if (!piece.empty()) out.emplace_back(piece);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

// The temporary file sits beside the target, so the rename stays within one folder and replaces
// the old file in one step; on failure the old content stands. Its name is fixed for each path, so
// two writes to the same path must not overlap.
bool write_file(const std::string& path, const std::string& text) {
  const std::string tmp = path + ".tmp";
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  // A temporary file left by an earlier run keeps its mode: set it.
  bool ok = ::fchmod(fd, 0600) == 0;
  for (size_t at = 0; ok && at < text.size();) {
    // A write may take only part of the data, so `at` advances by what was taken; an interrupted
    // call is simply repeated.
    const ssize_t n = ::write(fd, text.data() + at, text.size() - at);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) at += static_cast<size_t>(n);
  }
  // The close stands first in the condition so that it runs even after a failed write; its own
  // error also prevents the rename.
  ok = ::close(fd) == 0 && ok;
  return ok && std::rename(tmp.c_str(), path.c_str()) == 0;
}

bool make_private_dir(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  // The mode is set separately because creating an existing folder succeeds without changing it.
  // Only the last folder gets 0700, not the parents made on the way.
  return !ec && ::chmod(path.c_str(), 0700) == 0;
}

bool is_loopback(const std::string& host) {
  addrinfo hints{};
  // One socket type keeps each address from being listed once per type; the family stays open, so
  // both IPv4 and IPv6 addresses are checked.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) return false;
  bool all = true;
  for (const addrinfo* a = found; a; a = a->ai_next) {
    if (a->ai_family == AF_INET) {
      const auto& in = *reinterpret_cast<const sockaddr_in*>(a->ai_addr);
      all = all && (ntohl(in.sin_addr.s_addr) >> 24) == 127;
    } else if (a->ai_family == AF_INET6) {
      all = all && IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<const sockaddr_in6*>(a->ai_addr)->sin6_addr);
    } else {
      all = false;
    }
  }
  ::freeaddrinfo(found);
  return all;
}

std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // An empty file gives an empty text, distinct from the missing value of a file that cannot be
  // opened.
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string sha256_hex(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < size; ++i) {
    // High half first, so byte 0xaf becomes "af"; the 32-byte digest gives 64 characters.
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

// [SECTION] Files written whole

namespace {
// What a writer gathers before it writes: large enough for few system calls, small
// beside the values it writes.
constexpr size_t kWriteChunk = size_t{1} << 20;
}  // namespace

// A constructor has no result to return, so a failed open is kept in `ok_`: appends may still be
// called, and `commit` reports it. `tmp_` is built from `path_`, which must therefore stay
// declared before it.
FileWriter::FileWriter(std::string path) : path_(std::move(path)), tmp_(path_ + ".tmp") {
  fd_ = ::open(tmp_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  // A temporary file left by an earlier run keeps its mode: set it.
  ok_ = fd_ >= 0 && ::fchmod(fd_, 0600) == 0;
}

FileWriter::~FileWriter() {
  // `commit` sets `fd_` to -1, so this runs only for a writer that was never committed.
  if (fd_ >= 0) {
    ::close(fd_);
    ::unlink(tmp_.c_str());
  }
}

// The first failure stays in `ok_` and stops later writes. The buffer is cleared even then, so a
// writer that has failed does not go on gathering text in memory.
void FileWriter::flush() {
  for (size_t at = 0; ok_ && at < buffer_.size();) {
    const ssize_t n = ::write(fd_, buffer_.data() + at, buffer_.size() - at);
    if (n < 0 && errno == EINTR) continue;
    ok_ = n > 0;
    if (ok_) at += static_cast<size_t>(n);
  }
  buffer_.clear();
}

void FileWriter::append(std::string_view text) {
  buffer_ += text;
  if (buffer_.size() >= kWriteChunk) flush();
}

// Recursion ends at texts, numbers, booleans and null, which `dump` writes. Each nested call
// checks the buffer on its way out, so a large tree is flushed in the middle of its objects and
// arrays, and the buffer passes the chunk size by little more than one key and one such value.
void FileWriter::append_json(const json::Value& v) {
  if (const json::Object* o = v.as_object()) {
    buffer_ += '{';
    bool first = true;
    for (const json::Member& m : *o) {
      if (!first) buffer_ += ',';
      first = false;
      json::write_string(buffer_, m.key);
      buffer_ += ':';
      append_json(m.value);
    }
    buffer_ += '}';
  } else if (const json::Array* a = v.as_array()) {
    buffer_ += '[';
    for (size_t i = 0; i < a->size(); ++i) {
      if (i > 0) buffer_ += ',';
      append_json((*a)[i]);
    }
    buffer_ += ']';
  } else {
    buffer_ += v.dump();
  }
  if (buffer_.size() >= kWriteChunk) flush();
}

bool FileWriter::commit() {
  if (fd_ < 0) return false;
  flush();
  // The file is closed before the rename because closing can still report a write error. `fd_` is
  // cleared whatever the outcome, so the destructor does not close it again and a second `commit`
  // returns false.
  const bool closed = ::close(fd_) == 0;
  fd_ = -1;
  if (ok_ && closed && std::rename(tmp_.c_str(), path_.c_str()) == 0) return true;
  ::unlink(tmp_.c_str());
  return false;
}

// [SECTION] What stored values cost

namespace {
// The inline room of a text; the allocator's smallest block, its own bytes beside each
// block and the steps its blocks come in.
constexpr size_t kInlineText = 15;
constexpr size_t kSmallestBlock = 32;
constexpr size_t kAllocatorOverhead = 8;
constexpr size_t kAllocatorStep = 16;
}  // namespace

size_t heap_footprint(size_t n) {
  if (n == 0) return 0;
  // Adds the allocator's bytes and rounds up to the next step: 24 gives 32, 25 gives 48. One byte
  // would give 16, which the minimum raises to 32.
  const size_t block = (n + kAllocatorOverhead + kAllocatorStep - 1) / kAllocatorStep * kAllocatorStep;
  return std::max(block, kSmallestBlock);
}

// The extra byte is the terminating null: 15 characters cost nothing, 16 need 17 bytes and count
// as a block of 32.
size_t text_footprint(size_t size) { return size <= kInlineText ? 0 : heap_footprint(size + 1); }

size_t members_footprint(size_t count) {
  // Capacity is taken as the next power of two, so five members are charged as eight.
  return count == 0 ? 0 : heap_footprint(std::bit_ceil(count) * sizeof(json::Member));
}

size_t parse_room(std::string_view text) {
  size_t separators = 0;
  // Separators inside quoted texts count too, since the scan does not track quotes; that can only
  // raise the estimate. "[1,2,3]" has three: the bracket and two commas.
  for (const char c : text) separators += (c == ',' || c == ':' || c == '{' || c == '[') ? 1 : 0;
  return text.size() + separators * sizeof(json::Member);
}

size_t footprint(const json::Value& v) {
  if (const std::string* s = v.as_string()) return text_footprint(s->size());
  size_t total = 0;
  if (const json::Object* o = v.as_object()) {
    total = members_footprint(o->size());
    // The member's own place is already in the block counted above, so only what its key and value
    // hold on the heap is added. Numbers, booleans and null add 0.
    for (const json::Member& m : *o) total += text_footprint(m.key.size()) + footprint(m.value);
  } else if (const json::Array* a = v.as_array()) {
    total = a->empty() ? 0 : heap_footprint(std::bit_ceil(a->size()) * sizeof(json::Value));
    for (const json::Value& e : *a) total += footprint(e);
  }
  return total;
}

}  // namespace vornalith::emulator
