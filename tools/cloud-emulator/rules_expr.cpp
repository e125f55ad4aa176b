// The rules' expression language. See rules_expr.hpp.
//
// Index:
// [SECTION] Values
// [SECTION] Tokens
// [SECTION] Parser
// [SECTION] Evaluation
#include "tools/cloud-emulator/rules_expr.hpp"

#include <cctype>
#include <cmath>
#include <regex>
#include <stdexcept>

#include "core/unicode.hpp"

namespace vornalith::emulator::rules {

// [SECTION] Values

Val Val::from_json(const json::Value& v) {
  // Every JSON number becomes one double, so 1 and 1.0 compare equal; whole numbers beyond 2^53
  // may be rounded.
  switch (v.kind()) {
    case json::Value::Kind::Null: return Val{};
    case json::Value::Kind::Bool: return boolean(*v.as_bool());
    case json::Value::Kind::U64:
    case json::Value::Kind::I64:
    case json::Value::Kind::F64: return number(*v.as_f64());
    case json::Value::Kind::String: return string(*v.as_string());
    case json::Value::Kind::Array:
    case json::Value::Kind::Object: {
      Val x;
      // Containers stay whole as JSON, and `eval` converts one member at a time as a rule steps
      // into them. An array gets the Object kind too, not List, which `in` asks for.
      x.kind = Kind::Object;
      x.object = v;
      return x;
    }
  }
  return Val{};
}

// One step of a parsed expression. `eval` indexes `kids` without checking their number, so the
// parser must keep the layout: one for Not, Neg and Member, two for Index and the binary
// operators, three for Cond (condition, then, else).
struct Node {
  enum class Op {
    Literal, Var, Member, Call, Index, List, Not, Neg, Mul, Div, Mod, Add, Sub,
    Lt, Le, Gt, Ge, Eq, Ne, In, And, Or, Cond,
  };
  Op op = Op::Literal;
  Val literal;
  std::string name;  // Var, Member, Call (the method)
  // For Call, the receiver comes first and the arguments follow it. Children are shared and const,
  // so evaluation cannot alter a tree.
  std::vector<std::shared_ptr<const Node>> kids;
};

namespace {

// A fault during evaluation: the rule is false.
struct Fault {};

// [SECTION] Tokens

enum class Tok { End, Ident, Number, String, Punct };

struct Token {
  Tok kind = Tok::End;
  std::string text;  // identifier, punctuation, or the decoded string
  double number = 0;
  // Offset from 0 in the whole text; messages print it plus one as the column, and `end_pos` hands
  // it back to the caller.
  size_t at = 0;
};

// Tokens are read one at a time on demand, not all up front: only the parser knows whether a "/"
// divides or opens a regular expression, and it must be able to switch to `regex_body` at that
// point.
class Lexer {
 public:
  Lexer(std::string_view text, size_t pos) : text_(text), pos_(pos) {}

  // Reads the next token; false with `error` set on a malformed one.
  bool next(Token& t, std::string& error) {
    // Spaces and "//" comments may alternate, so the loop runs until neither is next.
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (std::isspace(static_cast<unsigned char>(c))) {
        ++pos_;
      } else if (c == '/' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '/') {
        while (pos_ < text_.size() && text_[pos_] != '\n') ++pos_;
      } else {
        break;
      }
    }
    // Clears the old text and number, which the branches below do not all overwrite.
    t = Token{};
    t.at = pos_;
    // The end of the text is a token, not an error, and asking again gives it again.
    if (pos_ >= text_.size()) return true;
    const char c = text_[pos_];
    // "$" belongs to names, so a wildcard such as `$uid` is one token. Words like `true` and `in`
    // come out as plain names too; the parser tells them apart.
    if (std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == '$') {
      size_t end = pos_ + 1;
      while (end < text_.size() &&
             (std::isalnum(static_cast<unsigned char>(text_[end])) || text_[end] == '_' || text_[end] == '$'))
        ++end;
      t.kind = Tok::Ident;
      t.text = std::string(text_.substr(pos_, end - pos_));
      pos_ = end;
      return true;
    }
    if (std::isdigit(static_cast<unsigned char>(c))) {
      size_t end = pos_;
      while (end < text_.size() && (std::isdigit(static_cast<unsigned char>(text_[end])) || text_[end] == '.'))
        ++end;
      const std::string digits(text_.substr(pos_, end - pos_));
      try {
        size_t used = 0;
        t.number = std::stod(digits, &used);
        // The scan takes any run of digits and dots, while `stod` stops at the second dot: for
        // "1.2.3" it uses 3 of 5 characters, and the number is refused instead of being cut to
        // 1.2. A value too large for a double throws as well.
        if (used != digits.size()) throw std::invalid_argument(digits);
      } catch (...) {
        error = "bad number at column " + std::to_string(pos_ + 1);
        return false;
      }
      t.kind = Tok::Number;
      pos_ = end;
      return true;
    }
    if (c == '\'' || c == '"') {
      std::string out;
      size_t i = pos_ + 1;
      while (i < text_.size() && text_[i] != c) {
        // The backslash is dropped and the character after it kept as it stands, so an escaped
        // quote does not end the string: 'it\'s' gives it's.
        if (text_[i] == '\\' && i + 1 < text_.size()) ++i;
        out.push_back(text_[i++]);
      }
      if (i >= text_.size()) {
        error = "unterminated string at column " + std::to_string(pos_ + 1);
        return false;
      }
      t.kind = Tok::String;
      t.text = std::move(out);
      pos_ = i + 1;
      return true;
    }
    // The first match wins, so longer signs must come before their own beginnings: with "==" ahead
    // of "===", the text "===" would split into "==" and a stray "=". The list needs ";" and "}"
    // for the parser to see where an embedded expression ends.
    static constexpr std::string_view kPuncts[] = {"===", "!==", "==", "!=", "<=", ">=", "&&", "||", "(", ")", "[",
                                                    "]",   ",",   ".",  "!",  "<",  ">",  "+",  "-",  "*", "/",
                                                    "%",   "?",   ":",  ";",  "{",  "}"};
    for (std::string_view p : kPuncts) {
      if (text_.substr(pos_, p.size()) == p) {
        t.kind = Tok::Punct;
        t.text = std::string(p);
        pos_ += p.size();
        return true;
      }
    }
    error = std::string("unexpected character '") + c + "' at column " + std::to_string(pos_ + 1);
    return false;
  }

  [[nodiscard]] size_t pos() const { return pos_; }

  // The body of a regular expression literal whose opening "/" was just read, up to the
  // closing unescaped "/"; false with `error` set when it never closes. Flags are not
  // read: the rules use none.
  bool regex_body(std::string& out, std::string& error) {
    const size_t start = pos_;
    for (size_t i = pos_; i < text_.size(); ++i) {
      // An escaped character cannot close the pattern. Both characters stay in the result, since
      // the regular expression engine reads the escape itself.
      if (text_[i] == '\\' && i + 1 < text_.size()) {
        ++i;
        continue;
      }
      if (text_[i] == '/') {
        out = std::string(text_.substr(start, i - start));
        pos_ = i + 1;
        return true;
      }
    }
    // `start` is the offset just after the opening "/", which equals the column of that "/"
    // counted from 1.
    error = "unterminated regular expression at column " + std::to_string(start);
    return false;
  }

 private:
  std::string_view text_;
  size_t pos_;
};

// [SECTION] Parser

using NodePtr = std::shared_ptr<const Node>;

// Recursive descent with one token of lookahead in `cur_`. Each reading method starts with `cur_`
// on its first token and leaves it on the first token after what it read; a null result means
// failure, with the cause in `error_`.
class Parser {
 public:
  // `stop_at_end`: a `;` or `}` at the top level ends the expression.
  Parser(std::string_view text, size_t pos, bool stop_at_end) : lex_(text, pos), stop_at_end_(stop_at_end) {}

  NodePtr parse_all(std::string& error) {
    // Loads the first token; until then `cur_` is an empty End token.
    if (!advance()) return fail(error);
    NodePtr e = conditional();
    if (!e) return fail(error);
    // The end of the text is accepted in both modes; `stop_at_end_` only adds the two closing
    // signs.
    const bool at_end = cur_.kind == Tok::End ||
                        (stop_at_end_ && cur_.kind == Tok::Punct && (cur_.text == ";" || cur_.text == "}"));
    if (!at_end) {
      error_ = "unexpected '" + cur_.text + "' at column " + std::to_string(cur_.at + 1);
      return fail(error);
    }
    return e;
  }
  // The start of the token that ended the expression. The lexer's own position is already past
  // that token and would make the caller skip the ";" or "}".
  [[nodiscard]] size_t end_pos() const { return cur_.at; }

 private:
  NodePtr fail(std::string& error) {
    error = error_.empty() ? "incomplete expression" : error_;
    return nullptr;
  }
  bool advance() { return lex_.next(cur_, error_); }
  // The kind is tested too, so a quoted ")" is not taken for a bracket.
  bool is(std::string_view punct) const { return cur_.kind == Tok::Punct && cur_.text == punct; }
  bool expect(std::string_view punct) {
    if (!is(punct)) {
      error_ = "expected '" + std::string(punct) + "' at column " + std::to_string(cur_.at + 1);
      return false;
    }
    return advance();
  }
  static NodePtr make(Node::Op op, std::vector<NodePtr> kids, std::string name = {}) {
    auto n = std::make_shared<Node>();
    n->op = op;
    n->kids = std::move(kids);
    n->name = std::move(name);
    return n;
  }

  NodePtr conditional() {
    NodePtr c = binary(0);
    if (!c || !is("?")) return c;
    if (!advance()) return nullptr;
    // Both branches are read by this same method, so chains group to the right: `a ? b : c ? d :
    // e` is `a ? b : (c ? d : e)`.
    NodePtr a = conditional();
    if (!a || !expect(":")) return nullptr;
    NodePtr b = conditional();
    if (!b) return nullptr;
    return make(Node::Op::Cond, {c, a, b});
  }

  // Binary operators by precedence level, lowest first.
  NodePtr binary(int level) {
    struct OpName {
      std::string_view text;
      Node::Op op;
    };
    // The strict and loose forms of equality share one operation, since `equal` converts nothing.
    static const std::vector<std::vector<OpName>> kLevels = {
        {{"||", Node::Op::Or}},
        {{"&&", Node::Op::And}},
        {{"==", Node::Op::Eq}, {"===", Node::Op::Eq}, {"!=", Node::Op::Ne}, {"!==", Node::Op::Ne}},
        {{"<", Node::Op::Lt}, {"<=", Node::Op::Le}, {">", Node::Op::Gt}, {">=", Node::Op::Ge}, {"in", Node::Op::In}},
        {{"+", Node::Op::Add}, {"-", Node::Op::Sub}},
        {{"*", Node::Op::Mul}, {"/", Node::Op::Div}, {"%", Node::Op::Mod}},
    };
    // Each level reads its operands from the next tighter one, and past the last level come the
    // prefix operators. So in `1 + 2 * 3` the level of "+" receives `2 * 3` as a finished right
    // operand.
    if (level >= static_cast<int>(kLevels.size())) return unary();
    NodePtr left = binary(level + 1);
    while (left) {
      const OpName* found = nullptr;
      for (const OpName& o : kLevels[static_cast<size_t>(level)]) {
        // `in` arrives as a name, and counts as an operator only here, after a complete left
        // operand.
        const bool match = o.text == "in" ? (cur_.kind == Tok::Ident && cur_.text == "in")
                                          : (cur_.kind == Tok::Punct && cur_.text == o.text);
        if (match) found = &o;
      }
      if (!found) break;
      if (!advance()) return nullptr;
      NodePtr right = binary(level + 1);
      if (!right) return nullptr;
      // The result becomes the left side of the next round, which groups to the left: `10 - 4 - 3`
      // is `(10 - 4) - 3`, or 3.
      left = make(found->op, {left, right});
    }
    return left;
  }

  NodePtr unary() {
    if (is("!") || is("-")) {
      const Node::Op op = is("!") ? Node::Op::Not : Node::Op::Neg;
      if (!advance()) return nullptr;
      // Calling itself allows `!!a`. The operand includes its whole postfix chain, so
      // `!data.exists()` negates the result of the call.
      NodePtr x = unary();
      if (!x) return nullptr;
      return make(op, {x});
    }
    return postfix();
  }

  NodePtr postfix() {
    // Each round wraps what was read so far. `data.child('x').val()` becomes the variable `data`,
    // then a call of `child` on it, then a call of `val` on that call.
    NodePtr x = primary();
    while (x) {
      if (is(".")) {
        if (!advance()) return nullptr;
        if (cur_.kind != Tok::Ident) {
          error_ = "expected a name after '.' at column " + std::to_string(cur_.at + 1);
          return nullptr;
        }
        // Copied before moving on, because `advance` overwrites `cur_`. Any name is accepted here,
        // even `in` or `null`.
        std::string name = cur_.text;
        if (!advance()) return nullptr;
        if (is("(")) {
          // The receiver goes in first; `arguments` only appends after it.
          std::vector<NodePtr> kids{x};
          if (!arguments(kids, ")")) return nullptr;
          x = make(Node::Op::Call, std::move(kids), std::move(name));
        } else {
          x = make(Node::Op::Member, {x}, std::move(name));
        }
      } else if (is("[")) {
        if (!advance()) return nullptr;
        NodePtr i = conditional();
        if (!i || !expect("]")) return nullptr;
        x = make(Node::Op::Index, {x, i});
      } else {
        break;
      }
    }
    return x;
  }

  // Reads "(a, b, …)" or "[a, b, …]" from its opening bracket.
  bool arguments(std::vector<NodePtr>& into, std::string_view close) {
    // An empty list is accepted, a trailing comma is not: after "," the loop demands another
    // expression, and the closing bracket is none.
    if (!advance()) return false;
    if (is(close)) return advance();
    while (true) {
      NodePtr a = conditional();
      if (!a) return false;
      into.push_back(a);
      if (is(close)) return advance();
      if (!expect(",")) return false;
    }
  }

  NodePtr primary() {
    if (cur_.kind == Tok::Number) {
      // A new node is a Literal by default, so only its value has to be set.
      auto n = std::make_shared<Node>();
      n->literal = Val::number(cur_.number);
      return advance() ? n : nullptr;
    }
    if (cur_.kind == Tok::String) {
      auto n = std::make_shared<Node>();
      n->literal = Val::string(cur_.text);
      return advance() ? n : nullptr;
    }
    if (cur_.kind == Tok::Ident) {
      auto n = std::make_shared<Node>();
      // These words are settled here and never reach the environment, so no variable can take
      // their place.
      if (cur_.text == "true" || cur_.text == "false") {
        n->literal = Val::boolean(cur_.text == "true");
      } else if (cur_.text == "null") {
        n->literal = Val{};
      } else {
        n->op = Node::Op::Var;
        n->name = cur_.text;
      }
      return advance() ? n : nullptr;
    }
    if (is("(")) {
      if (!advance()) return nullptr;
      NodePtr x = conditional();
      if (!x || !expect(")")) return nullptr;
      // Brackets leave no node of their own; the shape of the tree keeps the grouping.
      return x;
    }
    if (is("[")) {
      std::vector<NodePtr> kids;
      if (!arguments(kids, "]")) return nullptr;
      return make(Node::Op::List, std::move(kids));
    }
    if (is("/")) {
      // A "/" where a value is expected opens a regular expression (the argument of
      // `matches`); it stands as its pattern text.
      std::string pattern;
      // The lexer stands right after the "/" because only that one token has been read, so the
      // pattern is taken raw, before any of it is split into tokens.
      if (!lex_.regex_body(pattern, error_)) return nullptr;
      auto n = std::make_shared<Node>();
      n->literal = Val::string(std::move(pattern));
      return advance() ? n : nullptr;
    }
    error_ = cur_.kind == Tok::End ? "incomplete expression"
                                   : "unexpected '" + cur_.text + "' at column " + std::to_string(cur_.at + 1);
    return nullptr;
  }

  Lexer lex_;
  bool stop_at_end_;
  Token cur_;
  std::string error_;
};

// [SECTION] Evaluation

bool truthy(const Val& v) {
  // Nothing is converted to a boolean: a number, a text or null used as a condition is a fault,
  // unlike in JavaScript.
  if (v.kind != Val::Kind::Bool) throw Fault{};
  return v.b;
}

// Snapshots compare by their values wherever a plain value is expected.
bool equal(const Val& a, const Val& b) {
  // Different kinds are unequal, not a fault. So `auth != null` can be asked whether or not there
  // is a user, and 1 == '1' is false.
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case Val::Kind::Null: return true;
    case Val::Kind::Bool: return a.b == b.b;
    case Val::Kind::Number: return a.n == b.n;
    case Val::Kind::String: return a.s == b.s;
    case Val::Kind::Object: return a.object == b.object;
    case Val::Kind::List: {
      if (a.list.size() != b.list.size()) return false;
      for (size_t i = 0; i < a.list.size(); ++i)
        if (!equal(a.list[i], b.list[i])) return false;
      return true;
    }
    case Val::Kind::Snapshot: throw Fault{};
  }
  return false;
}

// The result points into `v`, so `v` must outlive it; do not pass a temporary and keep the
// reference.
const std::string& text_of(const Val& v) {
  if (v.kind != Val::Kind::String) throw Fault{};
  return v.s;
}

double number_of(const Val& v) {
  if (v.kind != Val::Kind::Number) throw Fault{};
  return v.n;
}

// The child path of a snapshot: "a/b" names two levels.
std::vector<std::string> child_path(const Snapshot& s, const std::string& rel) {
  std::vector<std::string> path = s.path;
  size_t start = 0;
  while (start <= rel.size()) {
    const size_t slash = rel.find('/', start);
    const std::string piece = rel.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    // Empty pieces are skipped, so "/a//b/" adds just "a" and "b", and an empty text names the
    // snapshot's own location.
    if (!piece.empty()) path.push_back(piece);
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return path;
}

// Moving to a child or parent only computes a path within the same tree, so it works for locations
// that hold nothing; the tree is consulted when a method asks for a value or for existence.
Val snapshot_method(const Snapshot& s, const std::string& name, const std::vector<Val>& args) {
  auto argc = [&](size_t n) {
    if (args.size() != n) throw Fault{};
  };
  if (name == "child") {
    argc(1);
    return Val::snapshot(s.tree, child_path(s, text_of(args[0])));
  }
  if (name == "parent") {
    argc(0);
    // The root has no parent, and without this test the range below would run from the start to
    // one before it.
    if (s.path.empty()) throw Fault{};
    return Val::snapshot(s.tree, std::vector<std::string>(s.path.begin(), s.path.end() - 1));
  }
  if (name == "exists") {
    argc(0);
    return Val::boolean(s.tree->exists(s.path));
  }
  if (name == "hasChild") {
    argc(1);
    return Val::boolean(s.tree->exists(child_path(s, text_of(args[0]))));
  }
  if (name == "hasChildren") {
    // Without an argument, any JSON object at the location will do. With a list, every named child
    // must exist, and an empty list is satisfied.
    if (args.empty()) return Val::boolean(s.tree->value(s.path).as_object() != nullptr);
    if (args.size() != 1 || args[0].kind != Val::Kind::List) throw Fault{};
    for (const Val& k : args[0].list)
      if (!s.tree->exists(child_path(s, text_of(k)))) return Val::boolean(false);
    return Val::boolean(true);
  }
  // The remaining methods take no arguments, so one check serves them all; an unknown name ends in
  // the fault at the bottom.
  argc(0);
  if (name == "val") return Val::from_json(s.tree->value(s.path));
  const json::Value v = s.tree->value(s.path);
  if (name == "isString") return Val::boolean(v.as_string() != nullptr);
  if (name == "isNumber") return Val::boolean(v.is_number());
  if (name == "isBoolean") return Val::boolean(v.as_bool().has_value());
  throw Fault{};
}

// A known method with the wrong number of arguments matches no branch and ends in the same fault
// as an unknown one.
Val string_method(const std::string& s, const std::string& name, const std::vector<Val>& args) {
  if (name == "toLowerCase" && args.empty()) {
    // The full Unicode mapping, as the service's: the rules key an address by it, and the
    // client's key of "ÉLISE@x.com" is "élise@x,com", not "Élise@x,com".
    return Val::string(unicode::to_lower(s));
  }
  if (name == "replace" && args.size() == 2) {
    // Every occurrence, as the database rules replace.
    const std::string& from = text_of(args[0]);
    const std::string& to = text_of(args[1]);
    // An empty text matches at every position without moving `i`, so the loop below would never
    // end.
    if (from.empty()) return Val::string(s);
    std::string out;
    // Goes from left to right and does not look again at what it inserted: replacing "aa" by "b"
    // in "aaa" gives "ba".
    for (size_t i = 0; i < s.size();) {
      if (s.compare(i, from.size(), from) == 0) {
        out += to;
        i += from.size();
      } else {
        out.push_back(s[i++]);
      }
    }
    return Val::string(std::move(out));
  }
  if (name == "matches" && args.size() == 1) {
    // The whole text must match when the pattern is anchored at both ends, as the rules'
    // patterns are; search semantics otherwise, as the service's.
    try {
      return Val::boolean(std::regex_search(s, std::regex(text_of(args[0]), std::regex::ECMAScript)));
    } catch (const std::regex_error&) {
      // The pattern is compiled only here, so a malformed one passes loading and makes the rule
      // false when it is judged.
      throw Fault{};
    }
  }
  if ((name == "contains" || name == "beginsWith" || name == "endsWith") && args.size() == 1) {
    const std::string& x = text_of(args[0]);
    if (name == "contains") return Val::boolean(s.find(x) != std::string::npos);
    if (name == "beginsWith") return Val::boolean(s.starts_with(x));
    return Val::boolean(s.ends_with(x));
  }
  throw Fault{};
}

// The name a call's receiver has when it is a plain variable (for environment calls).
const std::string* plain_name(const Node& n) { return n.op == Node::Op::Var ? &n.name : nullptr; }

// Walks the tree and returns a value or throws `Fault`, which stops the whole expression;
// `Expr::allows` is where it is caught.
Val eval(const Node& n, const Env& env) {
  using Op = Node::Op;
  switch (n.op) {
    case Op::Literal: return n.literal;
    case Op::Var: {
      Val v;
      // Names are resolved when reached, not at loading. `newData` in a database read rule parses,
      // but has no value there and faults.
      if (!env.lookup(n.name, v)) throw Fault{};
      return v;
    }
    case Op::Member: {
      const Val x = eval(*n.kids[0], env);
      if (x.kind == Val::Kind::Object) {
        const json::Value* m = x.object.find(n.name);
        // A missing member is null, yet a member of null is a fault: with `auth` null, `auth.uid`
        // makes the rule false instead of yielding null.
        return m ? Val::from_json(*m) : Val{};
      }
      // The service counts a text's length in UTF-16 code units, as JavaScript does, not
      // in bytes: a bound of 320 takes 320 accented letters, and 160 emoji.
      if (x.kind == Val::Kind::String && n.name == "length")
        return Val::number(static_cast<double>(unicode::utf16_length(x.s)));
      if (x.kind == Val::Kind::List && n.name == "length") return Val::number(static_cast<double>(x.list.size()));
      throw Fault{};
    }
    case Op::Call: {
      std::vector<Val> args;
      // Arguments come before the receiver because `env.call` needs them while the receiver is
      // still just a name.
      for (size_t i = 1; i < n.kids.size(); ++i) args.push_back(eval(*n.kids[i], env));
      if (const std::string* object = plain_name(*n.kids[0])) {
        Val out;
        // The environment is asked first, so a name may offer functions without being a variable.
        // When it declines, the receiver is evaluated as an ordinary value.
        if (env.call(*object, n.name, args, out)) return out;
      }
      const Val x = eval(*n.kids[0], env);
      if (x.kind == Val::Kind::Snapshot) return snapshot_method(x.snap, n.name, args);
      if (x.kind == Val::Kind::String) return string_method(x.s, n.name, args);
      throw Fault{};
    }
    case Op::Index: {
      const Val x = eval(*n.kids[0], env);
      const Val i = eval(*n.kids[1], env);
      if (x.kind == Val::Kind::Object) {
        const json::Value* m = x.object.find(text_of(i));
        return m ? Val::from_json(*m) : Val{};
      }
      if (x.kind == Val::Kind::List) {
        const double k = number_of(i);
        // Tested as a double before the cast, which is undefined for values out of range. With
        // three elements 0, 1 and 2 pass, while 3, -1 and 1.5 fault; NaN fails the last test, as
        // it equals nothing.
        if (k < 0 || k >= static_cast<double>(x.list.size()) || k != std::floor(k)) throw Fault{};
        return x.list[static_cast<size_t>(k)];
      }
      throw Fault{};
    }
    case Op::List: {
      Val out;
      out.kind = Val::Kind::List;
      for (const auto& k : n.kids) out.list.push_back(eval(*k, env));
      return out;
    }
    case Op::Not: return Val::boolean(!truthy(eval(*n.kids[0], env)));
    case Op::Neg: return Val::number(-number_of(eval(*n.kids[0], env)));
    // The right side is evaluated only if the left is true, so `auth != null && auth.uid == $uid`
    // never touches `auth.uid` without a user.
    case Op::And: return Val::boolean(truthy(eval(*n.kids[0], env)) && truthy(eval(*n.kids[1], env)));
    // A true left side skips the right, but a fault on the left is not rescued by a right side
    // that would be true.
    case Op::Or: return Val::boolean(truthy(eval(*n.kids[0], env)) || truthy(eval(*n.kids[1], env)));
    // Only the chosen branch is evaluated, so the other may contain something that would fault.
    case Op::Cond: return truthy(eval(*n.kids[0], env)) ? eval(*n.kids[1], env) : eval(*n.kids[2], env);
    default: break;
  }
  // What remains takes two operands, and both are evaluated before the operator looks at them.
  const Val a = eval(*n.kids[0], env);
  const Val b = eval(*n.kids[1], env);
  switch (n.op) {
    case Op::Eq: return Val::boolean(equal(a, b));
    case Op::Ne: return Val::boolean(!equal(a, b));
    case Op::In: {
      if (b.kind != Val::Kind::List) throw Fault{};
      // Elements of other kinds are simply unequal: `1 in ['a', 1]` is true.
      for (const Val& x : b.list)
        if (equal(a, x)) return Val::boolean(true);
      return Val::boolean(false);
    }
    case Op::Add:
      if (a.kind == Val::Kind::String && b.kind == Val::Kind::String) return Val::string(a.s + b.s);
      // Mixed operands fault, with no conversion to text: `'a' + 1` has no value.
      return Val::number(number_of(a) + number_of(b));
    case Op::Sub: return Val::number(number_of(a) - number_of(b));
    case Op::Mul: return Val::number(number_of(a) * number_of(b));
    case Op::Div: return Val::number(number_of(a) / number_of(b));
    // The result takes the sign of the left operand: `-7 % 3` is -1.
    case Op::Mod: return Val::number(std::fmod(number_of(a), number_of(b)));
    case Op::Lt:
    case Op::Le:
    case Op::Gt:
    case Op::Ge: {
      int cmp = 0;
      if (a.kind == Val::Kind::String && b.kind == Val::Kind::String) {
        // Texts are ordered byte by byte, so '10' is below '9' and 'Z' below 'a'. A text against a
        // number faults in the other branch.
        cmp = a.s.compare(b.s);
      } else {
        const double x = number_of(a), y = number_of(b);
        cmp = x < y ? -1 : x > y ? 1 : 0;
      }
      if (n.op == Op::Lt) return Val::boolean(cmp < 0);
      if (n.op == Op::Le) return Val::boolean(cmp <= 0);
      if (n.op == Op::Gt) return Val::boolean(cmp > 0);
      return Val::boolean(cmp >= 0);
    }
    default: throw Fault{};
  }
}

}  // namespace

Expr::Expr() = default;
Expr::~Expr() = default;
Expr::Expr(Expr&&) noexcept = default;
Expr& Expr::operator=(Expr&&) noexcept = default;

// Wraps a fixed answer in a one-node tree, so a rule given as a plain boolean is judged like a
// parsed one.
Expr Expr::constant(bool v) {
  auto n = std::make_shared<Node>();
  n->literal = Val::boolean(v);
  Expr e;
  e.root_ = n;
  return e;
}

std::optional<Expr> Expr::parse(std::string_view text, std::string& error) {
  // The whole text must be one expression; even a trailing ";" is an error in this mode.
  Parser p(text, 0, false);
  NodePtr n = p.parse_all(error);
  if (!n) return std::nullopt;
  Expr e;
  e.root_ = n;
  return e;
}

std::optional<Expr> Expr::parse_until_end(std::string_view text, size_t& pos, std::string& error) {
  // Reads from `pos` within the full text, so columns in messages count from the start of that
  // text, not from the expression.
  Parser p(text, pos, true);
  NodePtr n = p.parse_all(error);
  if (!n) return std::nullopt;
  // Set only on success, and left on the ending ";" or "}" itself, or at the end of the text; a
  // failed parse leaves `pos` unchanged.
  pos = p.end_pos();
  Expr e;
  e.root_ = n;
  return e;
}

bool Expr::allows(const Env& env) const {
  // An expression without a tree, such as a default-constructed one, grants nothing.
  if (!root_) return false;
  try {
    const Val v = eval(*root_, env);
    // Only a boolean true grants. Any other kind of result, like a fault, counts as a refusal.
    return v.kind == Val::Kind::Bool && v.b;
  } catch (const Fault&) {
    return false;
  }
}

}  // namespace vornalith::emulator::rules
