// Endpoint choice, the tests' request time-out and the developer-mode switch. See
// config.hpp and test_timeout.hpp.
#include "app/cloud/config.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "app/cloud/test_timeout.hpp"
#include "core/unicode.hpp"

namespace vornalith::cloud {

// Leaves ns unset and emulator false, which is what keeps request_timeout_for from applying an
// override here. The database address is taken whole from the build setting, so that setting must
// carry its own scheme, unlike the two host constants.
Endpoints Endpoints::production() {
  Endpoints e;
  e.identity = "https://" + std::string(config::kIdentityHost);
  e.token = "https://" + std::string(config::kTokenHost);
  e.database = std::string(config::DATABASE_URL);
  e.firestore = "https://firestore.googleapis.com";
  e.storage = "https://firebasestorage.googleapis.com";
  return e;
}

Endpoints Endpoints::emulators(std::string_view host) {
  const std::string h(host);
  Endpoints e;
  e.identity = "http://" + h + ":" + std::to_string(config::kIdentityPort) + "/" +
               std::string(config::kIdentityHost);
  e.token = "http://" + h + ":" + std::to_string(config::kIdentityPort) + "/" +
            std::string(config::kTokenHost);
  e.database = "http://" + h + ":" + std::to_string(config::kDatabasePort);
  e.firestore = "http://" + h + ":" + std::to_string(config::kFirestorePort);
  e.storage = "http://" + h + ":" + std::to_string(config::kStoragePort);
  e.ns = std::string(config::PROJECT_ID) + "-default-rtdb";
  e.emulator = true;
  return e;
}

namespace config {
namespace {

// Keeps unset (none) apart from set but empty. The view points into the process environment, not a
// copy, so it must not be held across a change to that variable.
std::optional<std::string_view> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string_view(v);
}

// The arguments of this process as the kernel recorded them, the program path included.
std::vector<std::string> process_args() {
  // If the file cannot be opened, the text is empty and so is the argument list.
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::string cur;
  for (const char c : all) {
    if (c == '\0') {
      // Pushing at each NUL keeps empty arguments: "a\0\0b\0" gives "a", "" and "b". The clear is
      // needed because a moved-from string has no specified content.
      args.push_back(std::move(cur));
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  if (!cur.empty()) args.push_back(std::move(cur));
  return args;
}

// Changes only the bytes A to Z, so the result does not depend on the locale and multi-byte UTF-8
// sequences pass through intact.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

Endpoints endpoints_for(std::optional<std::string_view> emulators_env) {
  // Only the exact text "0" switches the emulators off; "false" would be taken as a host name.
  if (emulators_env && !emulators_env->empty() && *emulators_env != "0" &&
      unicode::is_valid_utf8(*emulators_env))
    return Endpoints::emulators(*emulators_env);
  return Endpoints::production();
}

Endpoints endpoints_from_env() { return endpoints_for(env("VORNALITH_EMULATORS")); }

std::optional<double> request_timeout_for(const Endpoints& endpoints, std::optional<std::string_view> value,
                                          double limit) {
  if (!endpoints.emulator || !value || value->empty()) return std::nullopt;
  // strtod needs a terminating NUL, which a string_view does not promise.
  const std::string text(*value);
  char* end = nullptr;
  const double seconds = std::strtod(text.c_str(), &end);
  // The end check rejects trailing text such as "5s". The negated comparisons also reject NaN,
  // which fails both. The limit itself is excluded: with a limit of 30, "2.5" is accepted and "30"
  // is not.
  if (end != text.c_str() + text.size() || !(seconds > 0) || !(seconds < limit)) return std::nullopt;
  return seconds;
}

std::optional<double> request_timeout_from_env(const Endpoints& endpoints, double limit) {
  return request_timeout_for(endpoints, env("VORNALITH_TEST_REQUEST_TIMEOUT"), limit);
}

// Either source can switch the mode on and neither can veto the other: with the value "0", the
// argument --developer-mode still gives true.
bool developer_mode(std::optional<std::string_view> value, std::span<const std::string> args) {
  if (value && !value->empty() && unicode::is_valid_utf8(*value)) {
    const std::string_view trimmed = unicode::trim(*value);
    // A value of only white space counts as set: someone exported the variable on purpose.
    if (trimmed.empty()) return true;
    const std::string lower = ascii_lower(trimmed);
    if (lower == "1" || lower == "on" || lower == "yes" || lower == "true") return true;
  }
  for (const std::string& a : args)
    if (a == "--developer-mode") return true;
  return false;
}

bool detect_developer_mode() {
  // A local static is initialised once even when threads race to the first call; later changes to
  // the environment are not noticed.
  static const bool cached = [] {
    const std::vector<std::string> args = process_args();
    return developer_mode(env("VORNALITH_DEVELOPER_MODE"), args);
  }();
  return cached;
}

}  // namespace config
}  // namespace vornalith::cloud
