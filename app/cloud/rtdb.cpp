// Realtime-database addresses and request shapes. See rtdb.hpp.
#include "app/cloud/rtdb.hpp"

#include "core/unicode.hpp"

namespace vornalith::cloud::rtdb {
namespace {

// Escapes the bytes that would end or change a URL path; "/" stays the separator and
// everything else a database key may hold is kept as written.
std::string path_part(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  for (const char ch : path) {
    const auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c >= 0x7F || ch == '%' || ch == '?' || ch == '#' || ch == '"' || ch == '<' || ch == '>' ||
        ch == '\\' || ch == '^' || ch == '`' || ch == '{' || ch == '|' || ch == '}') {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

}  // namespace

std::string url(const Endpoints& e, std::string_view path, std::string_view id_token) {
  while (path.starts_with('/')) path.remove_prefix(1);
  while (path.ends_with('/')) path.remove_suffix(1);
  std::string out = e.database + "/" + path_part(path) + ".json?auth=" + encode(id_token);
  if (e.ns) out += "&ns=" + encode(*e.ns);
  return out;
}

bool valid_key(std::string_view key) {
  if (key.empty() || key.size() > 768 || !unicode::is_valid_utf8(key)) return false;
  for (const char ch : key) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F || ch == '.' || ch == '$' || ch == '#' || ch == '[' || ch == ']' || ch == '/')
      return false;
  }
  return true;
}

HttpRequest get(const Endpoints& e, std::string_view path, std::string_view id_token) {
  return get_request(url(e, path, id_token));
}

HttpRequest put(const Endpoints& e, std::string_view path, std::string_view id_token, const json::Value& value) {
  return request(Method::Put, url(e, path, id_token), "application/json", value.dump());
}

HttpRequest patch(const Endpoints& e, std::string_view path, std::string_view id_token, const json::Object& members) {
  return request(Method::Patch, url(e, path, id_token), "application/json", json::Value(members).dump());
}

HttpRequest remove(const Endpoints& e, std::string_view path, std::string_view id_token) {
  HttpRequest r = get_request(url(e, path, id_token));
  r.method = Method::Delete;
  return r;
}

json::Value server_timestamp() {
  json::Object o;
  o.insert_or_assign(".sv", json::Value("timestamp"));
  return json::Value(std::move(o));
}

}  // namespace vornalith::cloud::rtdb
