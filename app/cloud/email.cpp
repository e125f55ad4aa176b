// The e-mail shape check and the database key of an address. See email.hpp.
#include "app/cloud/email.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/unicode.hpp"

namespace vornalith::cloud::client {
namespace {

bool is_alphabetic(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC); }

bool is_numeric(char32_t c) {
  const int8_t t = u_charType(static_cast<UChar32>(c));
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

bool forbidden_in_local(char32_t c) {
  if (c <= 31 || (c >= 127 && c <= 159)) return true;
  if (unicode::is_white_space(c)) return true;
  switch (c) {
    case U'@': case U',': case U';': case U':': case U'<': case U'>':
    case U'(': case U')': case U'[': case U']': case U'\\': case U'"':
      return true;
    default:
      return false;
  }
}

bool valid_label(std::u32string_view label) {
  if (label.empty() || label.front() == U'-' || label.back() == U'-') return false;
  for (const char32_t c : label)
    if (c != U'-' && !is_alphabetic(c) && !is_numeric(c)) return false;
  return true;
}

}  // namespace

bool valid_email(std::string_view text) {
  const std::string_view t = unicode::trim(text);
  const size_t at = t.find('@');
  if (at == std::string_view::npos) return false;
  const std::string_view local = t.substr(0, at);
  const std::string_view domain = t.substr(at + 1);
  if (local.empty()) return false;
  for (const char32_t c : unicode::decode(local))
    if (forbidden_in_local(c)) return false;
  if (local.front() == '.' || local.back() == '.' || t.find("..") != std::string_view::npos) return false;
  if (t.size() >= 255) return false;
  const std::u32string d = unicode::decode(domain);
  std::vector<std::u32string_view> labels;
  size_t start = 0;
  while (true) {
    const size_t dot = d.find(U'.', start);
    labels.emplace_back(std::u32string_view(d).substr(start, dot == std::u32string::npos ? std::u32string::npos : dot - start));
    if (dot == std::u32string::npos) break;
    start = dot + 1;
  }
  if (labels.size() < 2) return false;
  for (const auto& label : labels)
    if (!valid_label(label)) return false;
  const std::u32string_view last = labels.back();
  if (last.size() < 2) return false;
  for (const char32_t c : last)
    if (!is_alphabetic(c)) return false;
  return true;
}

std::string address_key(std::string_view email) {
  // Lower-casing reads ill-formed bytes as U+FFFD, which would give them the key of an
  // address that holds that character.
  if (!unicode::is_valid_utf8(email)) return {};
  std::string key = unicode::to_lower(unicode::trim(email));
  if (key.find(',') != std::string::npos) return {};
  std::replace(key.begin(), key.end(), '.', ',');
  // The database's own limits on a key. They are not escaped: the rules compare the key
  // with the address itself, and an escaped form would name another address's
  // invitations, or none.
  constexpr std::size_t kMaxKeyBytes = 768;
  if (key.empty() || key.size() > kMaxKeyBytes) return {};
  for (const char ch : key) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F || ch == '$' || ch == '#' || ch == '[' || ch == ']' || ch == '/') return {};
  }
  return key;
}

}  // namespace vornalith::cloud::client
