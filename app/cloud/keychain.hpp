// The keychain item that keeps the signed-in session across starts: one generic password
// in the Secret Service (libsecret) with the attributes service = the application
// identifier and account = "vornalith-session".
// Invariants: with no Secret Service reachable nothing is stored anywhere (never a plain
// file) and nothing is reported: the user simply signs in again at the next start.
// Threading: blocking D-Bus calls. The read at start runs on a worker thread of its own
// (`Lookup`), so that a slow or unanswering Secret Service never holds up the first
// frame; the writes at sign-in and sign-out run on the UI thread, as rarely as that.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace vornalith::cloud::keychain {

inline constexpr std::string_view kAccount = "vornalith-session";

// The stored secret of the item for `service`, or none (no item, no service, any error).
[[nodiscard]] std::optional<std::string> load(std::string_view service);
// Creates or replaces the item; errors are ignored.
void store(std::string_view service, std::string_view secret);
// Deletes the item; errors (no item among them) are ignored.
void remove(std::string_view service);

// `load` on a worker thread of its own. Dropping the lookup before it is done only drops
// its result: the worker finishes the read and goes away by itself.
class Lookup {
 public:
  // Starts reading the item for `service`; `done` runs on the worker once the result is
  // in, so it must be callable from any thread.
  [[nodiscard]] static Lookup start(std::string service, std::function<void()> done);

  // Whether the read has finished, whatever it found.
  [[nodiscard]] bool ready() const;
  // The secret once `ready` (none: no item, no service, any error); none before.
  [[nodiscard]] std::optional<std::string> secret() const;

 private:
  struct Slot {
    std::mutex mutex;
    bool ready = false;                // Guarded by mutex.
    std::optional<std::string> secret;  // Guarded by mutex.
  };
  explicit Lookup(std::shared_ptr<Slot> slot) : slot_(std::move(slot)) {}
  std::shared_ptr<Slot> slot_;
};

}  // namespace vornalith::cloud::keychain
