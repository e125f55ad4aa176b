// The expression language shared by the emulator's three kinds of access rules: literals,
// variables, member access, method calls, list literals and the usual operators
// (! - * / % + - < <= > >= == != === !== in && || ?:), and regular expression literals
// (/…/, where a value is expected) for the texts' `matches`. Database snapshots (`data`,
// `newData`, `root`) are values whose methods walk a `Tree`; objects such as `auth` and
// `request` are JSON values whose members read as values.
// Invariants: parsing either gives a whole expression or an error text with its column;
// evaluation never throws to the caller: a fault (an unknown variable, a method on the
// wrong kind, a missing argument) makes the whole rule false, as the services do.
// Threading: a parsed `Expr` is immutable and may be evaluated from many threads at once.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace vornalith::emulator::rules {

// A database tree as rules see it: the value and the existence of a location.
class Tree {
 public:
  virtual ~Tree() = default;
  [[nodiscard]] virtual json::Value value(const std::vector<std::string>& path) const = 0;
  [[nodiscard]] virtual bool exists(const std::vector<std::string>& path) const = 0;
};

struct Val;
struct Snapshot {
  const Tree* tree = nullptr;
  std::vector<std::string> path;
};

struct Val {
  enum class Kind { Null, Bool, Number, String, List, Snapshot, Object };
  Kind kind = Kind::Null;
  bool b = false;
  double n = 0;
  std::string s;
  std::vector<Val> list;
  Snapshot snap;
  json::Value object;  // Kind::Object

  static Val boolean(bool v) { Val x; x.kind = Kind::Bool; x.b = v; return x; }
  static Val number(double v) { Val x; x.kind = Kind::Number; x.n = v; return x; }
  static Val string(std::string v) { Val x; x.kind = Kind::String; x.s = std::move(v); return x; }
  static Val snapshot(const Tree* t, std::vector<std::string> p) {
    Val x;
    x.kind = Kind::Snapshot;
    x.snap = Snapshot{t, std::move(p)};
    return x;
  }
  // Null, booleans, numbers and texts as themselves; objects and arrays as objects.
  static Val from_json(const json::Value& v);
};

// What an expression may name beyond its literals.
class Env {
 public:
  virtual ~Env() = default;
  // The value of a variable; false when the name is unknown here.
  virtual bool lookup(std::string_view name, Val& out) const = 0;
  // A call of `object.function(args)` that the environment itself provides (a lookup in
  // another service); false when it provides none of that name.
  virtual bool call(std::string_view object, std::string_view function, const std::vector<Val>& args,
                    Val& out) const {
    (void)object, (void)function, (void)args, (void)out;
    return false;
  }
};

struct Node;
class Expr {
 public:
  Expr();
  ~Expr();
  Expr(Expr&&) noexcept;
  Expr& operator=(Expr&&) noexcept;
  // A constant rule (a JSON boolean in the database rules).
  static Expr constant(bool v);
  // Parses `text` whole; on failure `error` says what and where.
  static std::optional<Expr> parse(std::string_view text, std::string& error);
  // Parses from `pos` up to the first `;` or `}` outside brackets and strings (the end of
  // an allow statement); `pos` ends at that character.
  static std::optional<Expr> parse_until_end(std::string_view text, size_t& pos, std::string& error);

  // True exactly when the expression evaluates to the boolean true without a fault.
  [[nodiscard]] bool allows(const Env& env) const;

 private:
  std::shared_ptr<const Node> root_;
};

}  // namespace vornalith::emulator::rules
