// The pure helpers of the transport: request records, status texts, the resource of a
// write, the percent-encoding core, query parsing and random values. Declared in net.hpp.
// Threading: callable from any thread; the only shared state is OpenSSL's random source.
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <random>

#include "app/cloud/net.hpp"
#include "core/http_status.hpp"
#include "core/json.hpp"
#include "core/unicode.hpp"

namespace vornalith::cloud {

std::string_view method_name(Method m) {
  switch (m) {
    case Method::Get: return "GET";
    case Method::Post: return "POST";
    case Method::Put: return "PUT";
    case Method::Patch: return "PATCH";
    case Method::Delete: return "DELETE";
  }
  return "GET";  // cannot happen: every enumerator is handled above
}

::vornalith::json::Value Reply::json() const {
  auto parsed = ::vornalith::json::parse(body);
  if (!parsed.ok()) return nullptr;
  return std::move(parsed).value();
}

std::string Reply::error() const {
  const ::vornalith::json::Value v = json();
  if (const ::vornalith::json::Value* e = v.find("error")) {
    if (const ::vornalith::json::Value* m = e->find("message"); m && m->as_string()) return *m->as_string();
    if (const std::string* s = e->as_string()) return *s;
  }
  return "HTTP " + std::to_string(status);
}

HttpRequest request(Method method, std::string url, std::string_view content_type,
                    std::string body) {
  HttpRequest r;
  r.method = method;
  r.url = std::move(url);
  r.headers = {{"Accept", "*/*"}, {"Content-Type", std::string(content_type)}};
  r.body = std::move(body);
  return r;
}

HttpRequest get_request(std::string url) {
  HttpRequest r;
  r.method = Method::Get;
  r.url = std::move(url);
  r.headers = {{"Accept", "*/*"}};
  return r;
}

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string decode_component(std::string_view s) {
  std::string bytes;
  bytes.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '+') {
      bytes.push_back(' ');
    } else if (c == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      bytes.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
      i += 2;
    } else {
      bytes.push_back(c);
    }
  }
  return unicode::is_valid_utf8(bytes) ? bytes : unicode::encode(unicode::decode(bytes));
}

}  // namespace

std::string_view resource_of(std::string_view url) {
  return url.substr(0, std::min(url.find('?'), url.find('#')));
}

std::string status_line(unsigned code) {
  std::string out = "HTTP " + std::to_string(code);
  const std::string_view phrase = http_status::reason_phrase(code);
  if (!phrase.empty()) {
    out.push_back(' ');
    out.append(phrase);
  }
  return out;
}

std::string percent_encode(std::string_view text, const ByteSet& kept) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (kept[c]) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

namespace {

// The unreserved bytes of a URI: safe anywhere in a query, a form or a path segment.
constexpr ByteSet kUnreserved = byte_set([](unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
});

}  // namespace

std::string encode(std::string_view text) { return percent_encode(text, kUnreserved); }

std::map<std::string, std::string> parse_query(std::string_view text) {
  while (!text.empty() && (text.front() == '?' || text.front() == '#')) text.remove_prefix(1);
  std::map<std::string, std::string> out;
  while (true) {
    const size_t amp = text.find('&');
    const std::string_view piece = text.substr(0, amp);
    const size_t eq = piece.find('=');
    const std::string_view key = piece.substr(0, eq);
    if (!key.empty()) {
      const std::string_view value = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
      out.insert_or_assign(decode_component(key), decode_component(value));
    }
    if (amp == std::string_view::npos) break;
    text.remove_prefix(amp + 1);
  }
  return out;
}

std::uint64_t random_u64() {
  std::array<unsigned char, 8> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    // OpenSSL's generator failed to seed (it cannot on a working system); the operating
    // system's source still gives unpredictable values.
    std::random_device rd;
    return (static_cast<std::uint64_t>(rd()) << 32) ^ rd();
  }
  std::uint64_t v = 0;
  for (const unsigned char b : bytes) v = (v << 8) | b;
  return v;
}

std::string random_id(std::size_t length) {
  std::string out;
  out.reserve(length);
  std::uint64_t x = random_u64();
  for (std::size_t i = 0; i < length; ++i) {
    // The first value serves nine characters, every later one ten: 57^10 < 2^64.
    if (i % 10 == 9) x = random_u64();
    out.push_back(kIdAlphabet[x % kIdAlphabet.size()]);
    x /= kIdAlphabet.size();
  }
  return out;
}

}  // namespace vornalith::cloud
