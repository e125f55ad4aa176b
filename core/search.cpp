// Find-in-map. See search.hpp for the matching rules.
// Queries are mostly ASCII. Such a needle is looked up in each text in place (see
// find_ascii_needle), with no copy and no case-mapping lookup. Any other needle is looked
// up as bytes in a lowered copy of the text, made in one reused buffer: a well-formed
// needle can only match a well-formed lowered text at character boundaries, so byte
// positions there are character positions once the lead bytes before them are counted.
// Threading: pure functions.
#include "core/search.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <unordered_set>

#include "core/unicode.hpp"

namespace vornalith::search {

namespace {

constexpr std::string_view kEllipsis = "\u2026";

// The only characters outside ASCII whose lower-case forms hold ASCII: "İ" (U+0130) lowers
// to "i" (followed by U+0307 in the full mapping), the Kelvin sign (U+212A) to "k". The
// tests check this against the whole code space.
constexpr std::string_view kCapitalIWithDotUtf8 = "\xC4\xB0";
constexpr std::string_view kKelvinSignUtf8 = "\xE2\x84\xAA";

// Where the run of ASCII bytes starting at `pos` ends; eight bytes at a time.
std::size_t ascii_run_end(std::string_view s, std::size_t pos) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080ull;
  while (pos + 8 <= s.size()) {
    std::uint64_t word;
    std::memcpy(&word, s.data() + pos, 8);
    if ((word & kHighBits) != 0) break;
    pos += 8;
  }
  while (pos < s.size() && static_cast<unsigned char>(s[pos]) < 0x80) ++pos;
  return pos;
}

bool is_ascii(std::string_view s) { return ascii_run_end(s, 0) == s.size(); }

bool is_lead(char ch) { return (static_cast<unsigned char>(ch) & 0xC0) != 0x80; }

std::size_t count_chars(std::string_view s) {
  std::size_t n = 0;
  for (char ch : s) n += is_lead(ch) ? 1 : 0;
  return n;
}

// Decodes the character at `pos` and advances past it; ASCII without a call.
char32_t next_char(std::string_view s, std::size_t& pos) {
  const auto byte = static_cast<unsigned char>(s[pos]);
  if (byte < 0x80) {
    ++pos;
    return byte;
  }
  return unicode::decode_next(s, pos);
}

// White_Space; within ASCII that is tab to carriage return, and space.
bool is_white_space(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= '\t' && c <= '\r');
  return unicode::is_white_space(c);
}

char ascii_lower(char ch) {
  // Without a branch, so that loops over runs of ASCII vectorise.
  const auto c = static_cast<unsigned char>(ch);
  return static_cast<char>(c | (static_cast<unsigned char>(c - 'A') < 26 ? 0x20 : 0));
}

// The needle as the matchers use it: well-formed UTF-8 (an ill-formed needle reads as
// U+FFFD, like the texts), and whether it is ASCII, the common case with a fast path.
struct Needle {
  std::string bytes;
  bool ascii = true;
  std::size_t chars = 0;
  explicit Needle(std::string_view needle) {
    ascii = is_ascii(needle);
    bytes = ascii || unicode::is_valid_utf8(needle) ? std::string(needle) : unicode::encode(unicode::decode(needle));
    chars = count_chars(bytes);
  }
};

// Where an ASCII needle first matches `text` lowered (in full when `full`, else one
// character to one), as a byte offset of `text`; npos when it does not. No copy is made:
// candidates for the needle's first byte are found with memchr and checked in place.
// A match consists of ASCII bytes of the lowered text, which come from ASCII characters
// and from "İ" and the Kelvin sign only, so no other character needs a case lookup.
std::size_t find_ascii_needle(std::string_view text, std::string_view needle, bool full) {
  const auto at = [&](std::size_t p) { return static_cast<unsigned char>(text[p]); };
  const auto matches_at = [&](std::size_t p) {
    for (std::size_t j = 0; j < needle.size(); ++j) {
      if (p >= text.size()) return false;
      if (at(p) < 0x80) {
        if (ascii_lower(text[p]) != needle[j]) return false;
        ++p;
      } else if (needle[j] == 'i' && text.substr(p, 2) == kCapitalIWithDotUtf8) {
        // In full, "İ" is "i" and a combining dot, which no ASCII needle goes on with.
        if (full && j + 1 < needle.size()) return false;
        p += 2;
      } else if (needle[j] == 'k' && text.substr(p, 3) == kKelvinSignUtf8) {
        p += 3;
      } else {
        return false;
      }
    }
    return true;
  };
  const auto next = [&](char byte, std::size_t from) {
    if (from >= text.size()) return std::string_view::npos;
    const void* hit = std::memchr(text.data() + from, byte, text.size() - from);
    return hit == nullptr ? std::string_view::npos
                          : static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
  };

  // The bytes a match can start with: the needle's first byte, its capital, and the
  // lead byte of a non-ASCII character that lowers to it.
  const char first = needle.front();
  const bool letter = first >= 'a' && first <= 'z';
  const char capital = static_cast<char>(first - 'a' + 'A');
  const char special = first == 'i' ? kCapitalIWithDotUtf8[0] : first == 'k' ? kKelvinSignUtf8[0] : '\0';
  const std::size_t none = std::string_view::npos;
  std::size_t a = next(first, 0);
  std::size_t b = letter ? next(capital, 0) : none;
  std::size_t c = special != '\0' ? next(special, 0) : none;
  for (;;) {
    const std::size_t p = std::min({a, b, c});
    if (p == none) return none;
    if (matches_at(p)) return p;
    if (p == a) a = next(first, p + 1);
    if (p == b) b = next(capital, p + 1);
    if (p == c) c = next(special, p + 1);
  }
}

// Lowers texts one character to one (ill-formed parts as U+FFFD) into a reused buffer,
// so that the copy has as many characters as the decoded text. Used for needles outside
// ASCII, which meet texts full of characters outside ASCII: runs of ASCII are lowered
// in bulk, two-byte characters (Latin, Greek, Cyrillic, ...) are decoded in place, and
// the mappings of recent characters are remembered, so that case lookups are rare.
class SimpleLowerer {
 public:
  SimpleLowerer() { recent_.fill({kNone, kNone}); }

  // Valid until the next call.
  std::string_view lower(std::string_view text) {
    out_.clear();
    std::size_t pos = 0;
    while (pos < text.size()) {
      const std::size_t run = ascii_run_end(text, pos);
      const std::size_t at = out_.size();
      out_.resize(at + (run - pos));
      char* dst = out_.data() + at;
      for (std::size_t k = pos; k < run; ++k) *dst++ = ascii_lower(text[k]);
      pos = run;
      if (pos < text.size()) lower_one(text, pos);
    }
    return out_;
  }

 private:
  static constexpr char32_t kNone = 0xFFFFFFFF;

  void lower_one(std::string_view text, std::size_t& pos) {
    const auto b0 = static_cast<unsigned char>(text[pos]);
    if (b0 >= 0xC2 && b0 <= 0xDF && pos + 1 < text.size() &&
        (static_cast<unsigned char>(text[pos + 1]) & 0xC0) == 0x80) {
      const char32_t c = (static_cast<char32_t>(b0 & 0x1F) << 6) | (static_cast<unsigned char>(text[pos + 1]) & 0x3F);
      pos += 2;
      unicode::append_utf8(out_, map(c));
      return;
    }
    unicode::append_utf8(out_, map(unicode::decode_next(text, pos)));
  }

  char32_t map(char32_t c) {
    auto& slot = recent_[c & (kRecent - 1)];
    if (slot.first != c) slot = {c, unicode::simple_lower(c)};
    return slot.second;
  }

  static constexpr std::size_t kRecent = 256;
  std::array<std::pair<char32_t, char32_t>, kRecent> recent_;
  std::string out_;
};

// Full lower-casing differs from the one-for-one mapping only at "İ" and at a capital
// sigma, which becomes the final form at the end of a word (the tests check the rest of
// the code space). Texts without either are lowered the cheaper way.
constexpr std::string_view kCapitalSigmaUtf8 = "\xCE\xA3";

bool contains_with(std::string_view text, const Needle& needle, SimpleLowerer& lowerer) {
  if (needle.bytes.empty()) return true;
  if (text.size() < needle.bytes.size() && needle.ascii) return false;  // nothing shrinks to fewer ASCII bytes
  if (needle.ascii) return find_ascii_needle(text, needle.bytes, true) != std::string_view::npos;
  // ASCII lowers to ASCII: a needle with other bytes is never in an ASCII text.
  if (is_ascii(text)) return false;
  if (text.find(kCapitalIWithDotUtf8) == std::string_view::npos &&
      text.find(kCapitalSigmaUtf8) == std::string_view::npos) {
    return lowerer.lower(text).find(needle.bytes) != std::string_view::npos;
  }
  return unicode::to_lower(text).find(needle.bytes) != std::string::npos;
}

// The byte offset in `text` at which its character number `index` starts (text.size()
// when the text is shorter).
std::size_t byte_of_char(std::string_view text, std::size_t index) {
  std::size_t pos = 0;
  for (std::size_t k = 0; k < index && pos < text.size(); ++k) (void)next_char(text, pos);
  return pos;
}

bool is_trail(char ch) { return (static_cast<unsigned char>(ch) & 0xC0) == 0x80; }

// The excerpt around a hit of `n` characters starting at byte `hit` of `text` (the start
// of a character). Only the neighbourhood of the hit is decoded, so a long note costs
// no more than a short one once the hit is found.
std::string excerpt_around(std::string_view text, std::size_t hit, std::size_t n) {
  // Backwards: decoding restarts at every byte that is not a trail byte, so a character
  // starts there. One at least 4 x 25 bytes before the hit has at least 25 characters
  // between it and the hit (none is longer than 4 bytes), which settles the leading
  // ellipsis; only when the walk reaches the text's start are the characters counted.
  // Each ASCII byte is one character, so in the usual ASCII neighbourhood both walks
  // reduce to arithmetic.
  bool lead = false;
  std::size_t start_byte = 0;
  const std::size_t back = std::min(hit, kExcerptContext + 1);
  if (is_ascii(text.substr(hit - back, back))) {
    lead = back > kExcerptContext;
    start_byte = hit - std::min(hit, kExcerptContext);
  } else {
    constexpr std::size_t kBack = 4 * (kExcerptContext + 1);
    std::size_t sync = hit > kBack ? hit - kBack : 0;
    while (sync > 0 && is_trail(text[sync])) --sync;
    // The last 24 character starts before the hit, in a ring.
    std::array<std::size_t, kExcerptContext> starts{};
    std::size_t count = 0;
    for (std::size_t pos = sync; pos < hit; ++count) {
      starts[count % kExcerptContext] = pos;
      (void)next_char(text, pos);
    }
    lead = sync > 0 || count > kExcerptContext;
    start_byte = count >= kExcerptContext ? starts[count % kExcerptContext] : sync;
  }

  // Forwards: the hit and 24 characters more, then whether anything follows.
  const std::size_t ahead = std::min(n + kExcerptContext, text.size() - hit);
  std::size_t end_byte = hit + ahead;
  if (!is_ascii(text.substr(hit, ahead))) {
    end_byte = hit;
    for (std::size_t k = 0; k < n + kExcerptContext && end_byte < text.size(); ++k) (void)next_char(text, end_byte);
  }
  const bool trail = end_byte < text.size();

  // Every white-space character becomes one space, so trimming is dropping spaces.
  std::string out;
  out.reserve(end_byte - start_byte + 2 * kEllipsis.size());
  if (lead) out += kEllipsis;
  const std::size_t body = out.size();
  for (std::size_t pos = start_byte; pos < end_byte;) {
    const char32_t c = next_char(text, pos);
    if (is_white_space(c)) {
      if (out.size() > body) out.push_back(' ');
    } else if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      unicode::append_utf8(out, c);
    }
  }
  while (out.size() > body && out.back() == ' ') out.pop_back();
  if (trail) out += kEllipsis;
  return out;
}

// `lowerer` makes the lowered copy that a needle outside ASCII needs.
std::optional<std::string> excerpt_with(std::string_view text, const Needle& needle, SimpleLowerer& lowerer) {
  if (needle.bytes.empty() || text.empty()) return std::nullopt;
  if (needle.ascii) {
    // The hit starts a character: an ASCII one, or "İ" or the Kelvin sign.
    const std::size_t hit = find_ascii_needle(text, needle.bytes, false);
    if (hit == std::string_view::npos) return std::nullopt;
    return excerpt_around(text, hit, needle.chars);
  }
  if (is_ascii(text)) return std::nullopt;  // as in contains_with
  const std::string_view lowered = lowerer.lower(text);
  const std::size_t hit = lowered.find(needle.bytes);
  if (hit == std::string_view::npos) return std::nullopt;
  // The lowered copy has the text's characters, one for one.
  const std::size_t i = count_chars(lowered.substr(0, hit));
  return excerpt_around(text, byte_of_char(text, i), needle.chars);
}

}  // namespace

bool contains(std::string_view text, std::string_view needle) {
  SimpleLowerer lowerer;
  return contains_with(text, Needle(needle), lowerer);
}

std::optional<std::string> excerpt(std::string_view text, std::string_view needle) {
  SimpleLowerer lowerer;
  return excerpt_with(text, Needle(needle), lowerer);
}

struct Matcher::State {
  explicit State(std::string_view query) : needle(unicode::to_lower(unicode::trim(query))) {}
  Needle needle;
  SimpleLowerer lowerer;
};

Matcher::Matcher(std::string_view query) : state_(std::make_unique<State>(query)) {}
Matcher::~Matcher() = default;
Matcher::Matcher(Matcher&&) noexcept = default;
Matcher& Matcher::operator=(Matcher&&) noexcept = default;

bool Matcher::blank() const { return state_->needle.bytes.empty(); }

std::optional<Match> Matcher::match(NodeId id, const Node& node) {
  const Needle& q = state_->needle;
  SimpleLowerer& lowerer = state_->lowerer;
  if (q.bytes.empty()) return std::nullopt;
  if (contains_with(node.text, q, lowerer)) return Match{id, MatchField::Text, node.text};
  if (auto snippet = excerpt_with(node.note, q, lowerer)) return Match{id, MatchField::Note, std::move(*snippet)};
  for (const Comment& comment : node.comments) {
    if (auto snippet = excerpt_with(comment.text, q, lowerer))
      return Match{id, MatchField::Comment, std::move(*snippet)};
  }
  if (node.link && contains_with(*node.link, q, lowerer)) return Match{id, MatchField::Link, *node.link};
  return std::nullopt;
}

std::vector<Match> search(const MindMap& map, std::string_view query) {
  Matcher matcher(query);
  std::vector<Match> out;
  if (matcher.blank()) return out;
  for (const NodeId id : map.dfs()) {
    const Node* node = map.node(id);
    if (node == nullptr) continue;
    if (std::optional<Match> m = matcher.match(id, *node)) out.push_back(std::move(*m));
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
