// Find-in-map. See search.hpp for the matching rules.
// The search of a whole map lowers each tried text into one reused buffer and looks the
// needle up as bytes: a needle of well-formed UTF-8 can only match a well-formed lowered
// text at character boundaries, so byte positions there are character positions once the
// lead bytes before them are counted. Most texts are ASCII, where lowering is a byte loop.
// Threading: pure functions.
#include "core/search.hpp"

#include <algorithm>
#include <unordered_set>

#include "core/unicode.hpp"

namespace vornalith::search {

namespace {

constexpr std::string_view kEllipsis = "\u2026";

bool is_ascii(std::string_view s) {
  unsigned char any = 0;
  for (char ch : s) any |= static_cast<unsigned char>(ch);
  return any < 0x80;
}

bool is_lead(char ch) { return (static_cast<unsigned char>(ch) & 0xC0) != 0x80; }

std::size_t count_chars(std::string_view s) {
  std::size_t n = 0;
  for (char ch : s) n += is_lead(ch) ? 1 : 0;
  return n;
}

char ascii_lower(char ch) { return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch; }

void lower_ascii_into(std::string_view text, std::string& out) {
  out.resize(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) out[i] = ascii_lower(text[i]);
}

// `text` lowered one character to one (ill-formed parts as U+FFFD), so the copy has as
// many characters as the decoded text.
void lower_simple_into(std::string_view text, std::string& out) {
  out.clear();
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char ch = text[pos];
    if (static_cast<unsigned char>(ch) < 0x80) {
      out.push_back(ascii_lower(ch));
      ++pos;
    } else {
      unicode::append_utf8(out, unicode::simple_lower(unicode::decode_next(text, pos)));
    }
  }
}

bool contains_with(std::string_view text, std::string_view needle, std::string& scratch) {
  if (needle.empty()) return true;
  if (is_ascii(text)) {
    if (text.size() < needle.size()) return false;  // lowering ASCII keeps the size
    lower_ascii_into(text, scratch);
    return scratch.find(needle) != std::string::npos;
  }
  return unicode::to_lower(text).find(needle) != std::string::npos;
}

// The byte offset in `text` at which its character number `index` starts (text.size()
// for the end), counting from the character number `from` at byte `pos`.
std::size_t advance_chars(std::string_view text, std::size_t pos, std::size_t from, std::size_t index) {
  for (; from < index && pos < text.size(); ++from) (void)unicode::decode_next(text, pos);
  return pos;
}

std::optional<std::string> excerpt_with(std::string_view text, std::string_view needle, std::string& scratch) {
  if (needle.empty() || text.empty()) return std::nullopt;
  // Compare character for character: an ill-formed needle reads as U+FFFD, like the text.
  std::string fixed_needle;
  if (!is_ascii(needle) && !unicode::is_valid_utf8(needle)) {
    fixed_needle = unicode::encode(unicode::decode(needle));
    needle = fixed_needle;
  }

  if (is_ascii(text)) {
    lower_ascii_into(text, scratch);
  } else {
    lower_simple_into(text, scratch);
  }
  const std::size_t hit_byte = scratch.find(needle);
  if (hit_byte == std::string::npos) return std::nullopt;

  const std::size_t i = count_chars(std::string_view(scratch).substr(0, hit_byte));
  const std::size_t n = count_chars(needle);
  const std::size_t count = i + count_chars(std::string_view(scratch).substr(hit_byte));
  const std::size_t start = i < kExcerptContext ? 0 : i - kExcerptContext;
  const std::size_t end = std::min(i + n + kExcerptContext, count);

  const std::size_t start_byte = advance_chars(text, 0, 0, start);
  const std::size_t end_byte = advance_chars(text, start_byte, start, end);

  std::string body;
  body.reserve(end_byte - start_byte);
  for (std::size_t pos = start_byte; pos < end_byte;) {
    const char32_t c = unicode::decode_next(text, pos);
    unicode::append_utf8(body, unicode::is_white_space(c) ? U' ' : c);
  }

  std::string out;
  if (i > kExcerptContext) out += kEllipsis;
  out += unicode::trim(body);
  if (i + n + kExcerptContext < count) out += kEllipsis;
  return out;
}

}  // namespace

bool contains(std::string_view text, std::string_view needle) {
  std::string scratch;
  return contains_with(text, needle, scratch);
}

std::optional<std::string> excerpt(std::string_view text, std::string_view needle) {
  std::string scratch;
  return excerpt_with(text, needle, scratch);
}

std::vector<Match> search(const MindMap& map, std::string_view query) {
  const std::string q = unicode::to_lower(unicode::trim(query));
  std::vector<Match> out;
  if (q.empty()) return out;

  std::string scratch;
  for (const NodeId id : map.dfs()) {
    const Node* node = map.node(id);
    if (node == nullptr) continue;
    if (contains_with(node->text, q, scratch)) {
      out.push_back({id, MatchField::Text, node->text});
      continue;
    }
    if (auto snippet = excerpt_with(node->note, q, scratch)) {
      out.push_back({id, MatchField::Note, std::move(*snippet)});
      continue;
    }
    bool found = false;
    for (const Comment& comment : node->comments) {
      if (auto snippet = excerpt_with(comment.text, q, scratch)) {
        out.push_back({id, MatchField::Comment, std::move(*snippet)});
        found = true;
        break;
      }
    }
    if (found) continue;
    if (node->link && contains_with(*node->link, q, scratch)) {
      out.push_back({id, MatchField::Link, *node->link});
    }
  }
  return out;
}

std::vector<NodeId> path_ids(const MindMap& map, NodeId id) {
  std::vector<NodeId> out;
  const Node* node = map.node(id);
  if (node == nullptr || !node->parent) return out;

  // A chain longer than the map's topic count must repeat an id: that only happens when
  // parent links loop. Short chains, the normal case, need no set.
  const std::size_t limit = map.nodes.size();
  NodeId at = *node->parent;
  for (;;) {
    out.push_back(at);
    if (out.size() > limit) break;
    const Node* up = map.node(at);
    if (up == nullptr || !up->parent) return out;
    at = *up->parent;
  }

  std::unordered_set<NodeId> seen{id};
  for (std::size_t k = 0; k < out.size(); ++k) {
    if (!seen.insert(out[k]).second) {
      out.resize(k);
      break;
    }
  }
  return out;
}

}  // namespace vornalith::search
