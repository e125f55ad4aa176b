// Access rules of the emulated document store and object storage. See rules_match.hpp.
#include "tools/cloud-emulator/rules_match.hpp"

#include <algorithm>
#include <cctype>

namespace vornalith::emulator {

// One node of the parsed rule tree: the top node stands for the service, and each nested `match`
// becomes a child. read_block builds the tree once, and judge walks it for each request, carrying
// its position in the request path and the variables bound so far.
struct MatchRules::Block {
  struct Segment {
    std::string text;  // a literal, or the variable's name
    bool variable = false;
    bool rest = false;  // "{name=**}"
  };
  // One `allow` statement; judge looks at the methods first and evaluates the condition only when
  // they cover the request.
  struct Allow {
    std::vector<std::string> methods;
    std::optional<rules::Expr> condition;  // none: always
  };
  std::vector<Segment> pattern;  // of this block's own `match`; empty at the top
  std::vector<Allow> allows;
  std::vector<std::unique_ptr<Block>> matches;
};

namespace {

// A cursor over the rules text. Its reading helpers skip spaces and comments first, so callers
// need not. It holds only a view, so the text must outlive it.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  void skip_space() {
    while (pos_ < text_.size()) {
      if (std::isspace(static_cast<unsigned char>(text_[pos_]))) {
        ++pos_;
      } else if (text_.substr(pos_, 2) == "//") {
        while (pos_ < text_.size() && text_[pos_] != '\n') ++pos_;
      } else if (text_.substr(pos_, 2) == "/*") {
        const size_t end = text_.find("*/", pos_ + 2);
        pos_ = end == std::string_view::npos ? text_.size() : end + 2;
      } else {
        break;
      }
    }
  }
  bool at_end() {
    skip_space();
    return pos_ >= text_.size();
  }
  // A word of letters, digits, "_" and ".".
  std::string word() {
    skip_space();
    const size_t start = pos_;
    while (pos_ < text_.size() && (std::isalnum(static_cast<unsigned char>(text_[pos_])) || text_[pos_] == '_' ||
                                   text_[pos_] == '.'))
      ++pos_;
    return std::string(text_.substr(start, pos_ - start));
  }
  // Consumes `c` only when it comes next; on false just spaces and comments have been passed, so
  // another character can be tried.
  bool take(char c) {
    skip_space();
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  bool peek(char c) {
    skip_space();
    return pos_ < text_.size() && text_[pos_] == c;
  }
  // "line L column C" of the current place.
  std::string where() const {
    size_t line = 1, column = 1;
    for (size_t i = 0; i < pos_ && i < text_.size(); ++i) {
      if (text_[i] == '\n') {
        ++line;
        column = 1;
      } else {
        ++column;
      }
    }
    return "line " + std::to_string(line) + " column " + std::to_string(column);
  }
  std::string_view text() const { return text_; }
  // A reference, so that read_path and the expression parser can move the cursor themselves.
  size_t& pos() { return pos_; }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

// Returns false so that a parsing step can report and leave in one statement; MatchRules::parse
// discards it for nullopt.
bool fail(Reader& r, std::string_view what, std::string& error) {
  error = std::string(what) + " at " + r.where();
  return false;
}

// Reads one or more "/segment" parts and stops before the block's "{". For "/users/{uid}" it
// appends the literal "users" and the variable "uid".
bool read_path(Reader& r, std::vector<MatchRules::Block::Segment>& out, std::string& error) {
  r.skip_space();
  if (!r.peek('/')) return fail(r, "expected a path", error);
  while (r.take('/')) {
    MatchRules::Block::Segment s;
    if (r.take('{')) {
      s.variable = true;
      s.text = r.word();
      if (s.text.empty()) return fail(r, "expected a variable name", error);
      if (r.take('=')) {
        if (!r.take('*') || !r.take('*')) return fail(r, "expected '**'", error);
        s.rest = true;
      }
      if (!r.take('}')) return fail(r, "expected '}'", error);
    } else {
      // Literals are read raw rather than with word(), so they may hold characters such as "-"
      // that a word cannot. A space or "{" ends one.
      size_t& pos = r.pos();
      const size_t start = pos;
      while (pos < r.text().size() && r.text()[pos] != '/' && r.text()[pos] != '{' &&
             !std::isspace(static_cast<unsigned char>(r.text()[pos])))
        ++pos;
      s.text = std::string(r.text().substr(start, pos - start));
      if (s.text.empty()) return fail(r, "expected a path segment", error);
    }
    // judge stops walking a pattern at its "**" segment, so anything after it would be silently
    // ignored.
    if (!out.empty() && out.back().rest) return fail(r, "'**' must end a path", error);
    out.push_back(std::move(s));
  }
  return true;
}

// Reads statements up to the closing "}" but leaves that for the caller to take, for nested blocks
// and the service alike. An empty word is refused below, so each turn either consumes a statement
// or ends the loop.
bool read_block(Reader& r, MatchRules::Block& block, std::string& error) {
  static const std::vector<std::string> kMethods = {"read", "write", "get", "list", "create", "update", "delete"};
  while (!r.peek('}')) {
    if (r.at_end()) return fail(r, "expected '}'", error);
    const std::string keyword = r.word();
    if (keyword == "match") {
      auto child = std::make_unique<MatchRules::Block>();
      if (!read_path(r, child->pattern, error)) return false;
      if (!r.take('{')) return fail(r, "expected '{'", error);
      if (!read_block(r, *child, error)) return false;
      if (!r.take('}')) return fail(r, "expected '}'", error);
      block.matches.push_back(std::move(child));
    } else if (keyword == "allow") {
      MatchRules::Block::Allow allow;
      do {
        const std::string m = r.word();
        if (std::find(kMethods.begin(), kMethods.end(), m) == kMethods.end())
          return fail(r, "unknown method '" + m + "'", error);
        allow.methods.push_back(m);
      } while (r.take(','));
      if (r.take(':')) {
        if (r.word() != "if") return fail(r, "expected 'if'", error);
        std::string why;
        // The expression parser starts at the shared cursor and leaves it on the ending ";" or
        // "}". The check for ";" below then refuses a condition that ran into "}".
        allow.condition = rules::Expr::parse_until_end(r.text(), r.pos(), why);
        if (!allow.condition) return fail(r, why, error);
      }
      if (!r.take(';')) return fail(r, "expected ';'", error);
      block.allows.push_back(std::move(allow));
    } else {
      return fail(r, keyword.empty() ? "expected 'match' or 'allow'" : "unknown statement '" + keyword + "'", error);
    }
  }
  return true;
}

// Expands the group names: a rule for "write" covers a "delete" request, while one for "create"
// covers only "create".
bool method_in(const std::vector<std::string>& methods, std::string_view method) {
  for (const std::string& m : methods) {
    if (m == method) return true;
    if (m == "read" && (method == "get" || method == "list")) return true;
    if (m == "write" && (method == "create" || method == "update" || method == "delete")) return true;
  }
  return false;
}

// The names a condition can use during one judgement. It keeps references to the request and
// resource, so it must not outlive the call that made it.
class Env final : public rules::Env {
 public:
  Env(const json::Value& request, const json::Value& resource, const rules::Env* extra)
      : request_(request), resource_(resource), extra_(extra) {}
  bool lookup(std::string_view name, rules::Val& out) const override {
    if (name == "request") out = rules::Val::from_json(request_);
    else if (name == "resource") out = rules::Val::from_json(resource_);
    else {
      // Searched from the back, so an inner `match` variable hides an outer one of the same name.
      // `request` and `resource` are tested earlier and cannot be hidden by a path variable.
      for (auto it = vars.rbegin(); it != vars.rend(); ++it)
        if (it->first == name) {
          out = rules::Val::string(it->second);
          return true;
        }
      return extra_ && extra_->lookup(name, out);
    }
    return true;
  }
  bool call(std::string_view object, std::string_view function, const std::vector<rules::Val>& args,
            rules::Val& out) const override {
    return extra_ && extra_->call(object, function, args, out);
  }
  // Used as a stack: judge pushes bindings while descending and cuts them off when a branch fails.
  std::vector<std::pair<std::string, std::string>> vars;

 private:
  const json::Value& request_;
  const json::Value& resource_;
  const rules::Env* extra_;
};

// Depth-first search in which `at` counts the path segments already matched. The first `allow`
// that holds ends it with true; a failing one never forbids, it only lets the search go on.
bool judge(const MatchRules::Block& block, const std::vector<std::string>& path, size_t at, std::string_view method,
           Env& env) {
  if (at == path.size()) {
    for (const auto& allow : block.allows)
      if (method_in(allow.methods, method) && (!allow.condition || allow.condition->allows(env))) return true;
  }
  // Children are tried even when the path is used up, because a "{name=**}" child also matches
  // nothing and then binds an empty text.
  for (const auto& child : block.matches) {
    const size_t vars = env.vars.size();
    size_t i = at;
    bool ok = true;
    for (const auto& seg : child->pattern) {
      if (seg.rest) {
        std::string rest;
        // Takes all that is left: with segments "a", "b", "c" and i at 1, the variable becomes
        // "b/c" and i ends at 3, the path's size, so the child's own allows apply.
        for (; i < path.size(); ++i) rest += (rest.empty() ? "" : "/") + path[i];
        env.vars.emplace_back(seg.text, std::move(rest));
        break;
      }
      if (i >= path.size() || (!seg.variable && seg.text != path[i])) {
        ok = false;
        break;
      }
      if (seg.variable) env.vars.emplace_back(seg.text, path[i]);
      ++i;
    }
    if (ok && judge(*child, path, i, method, env)) return true;
    // Drops what this child bound, including from a pattern that failed halfway, so its siblings
    // do not see those names.
    env.vars.resize(vars);
  }
  return false;
}

}  // namespace

// Defaulted here, where Block is complete, because destroying the unique_ptr to it needs the full
// type.
MatchRules::MatchRules() = default;
MatchRules::~MatchRules() = default;
MatchRules::MatchRules(MatchRules&&) noexcept = default;
MatchRules& MatchRules::operator=(MatchRules&&) noexcept = default;

std::optional<MatchRules> MatchRules::parse(std::string_view text, std::string_view service, std::string& error) {
  Reader r(text);
  std::string keyword = r.word();
  // The version line is optional; without it the word already read must be "service".
  if (keyword == "rules_version") {
    if (!r.take('=')) return fail(r, "expected '='", error), std::nullopt;
    r.skip_space();
    const char quote = r.peek('\'') ? '\'' : '"';
    if (!r.take(quote)) return fail(r, "expected a version text", error), std::nullopt;
    if (r.word() != "2" || !r.take(quote)) return fail(r, "only rules_version '2' is understood", error), std::nullopt;
    if (!r.take(';')) return fail(r, "expected ';'", error), std::nullopt;
    keyword = r.word();
  }
  if (keyword != "service") return fail(r, "expected 'service'", error), std::nullopt;
  // word() accepts dots, so a name such as "cloud.firestore" is compared whole.
  if (r.word() != service) return fail(r, "expected the service " + std::string(service), error), std::nullopt;
  if (!r.take('{')) return fail(r, "expected '{'", error), std::nullopt;
  MatchRules out;
  out.root_ = std::make_unique<Block>();
  if (!read_block(r, *out.root_, error)) return std::nullopt;
  if (!r.take('}')) return fail(r, "expected '}'", error), std::nullopt;
  if (!r.at_end()) return fail(r, "unexpected text after the service", error), std::nullopt;
  return out;
}

bool MatchRules::allows(std::string_view method, const std::vector<std::string>& path, const json::Value& request,
                        const json::Value& resource, const rules::Env* extra) const {
  // A default-constructed or moved-from rule set has no tree and denies everything.
  if (!root_) return false;
  // Built anew for each call, so threads judging the same rules share no variable bindings.
  Env env(request, resource, extra);
  return judge(*root_, path, 0, method, env);
}

}  // namespace vornalith::emulator
