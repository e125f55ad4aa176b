// The keychain item that keeps the signed-in session across starts: one generic password
// in the Secret Service (libsecret) with the attributes service = the application
// identifier and account = "vornalith-session".
// Invariants: with no Secret Service reachable nothing is stored anywhere (never a plain
// file) and nothing is reported: the user simply signs in again at the next start.
// Threading: blocking D-Bus calls, which may wait on a keyring prompt or a D-Bus time-out.
// The client never makes them on the UI thread: the read at start runs on a worker of its
// own (`Lookup`), and every write (each sign-in and token refresh stores the session, a
// sign-out deletes it) goes through one `Writer`, whose worker applies them in order.
// Each owns its thread and joins it when it goes: a call still waiting then (a prompt
// nobody answers, a keyring that does not reply) is cancelled through its GCancellable,
// which ends it at once, so the wait is bounded and no thread is left in libsecret or
// GLib while the process's exit frees them.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace vornalith::cloud::keychain {

inline constexpr std::string_view kAccount = "vornalith-session";

// The stored secret of the item for `service`, or none (no item, no service, any error).
// With `cancellable` (a GCancellable), the call ends at once, finding nothing, when it is
// cancelled.
[[nodiscard]] std::optional<std::string> load(std::string_view service, void* cancellable = nullptr);
// Creates or replaces the item; errors are ignored.
void store(std::string_view service, std::string_view secret, void* cancellable = nullptr);
// Deletes the item; errors (no item among them) are ignored.
void remove(std::string_view service, void* cancellable = nullptr);

// A GCancellable of one owner's calls (kept as `void*` so that GLib's headers stay out of
// this one): `cancel` ends the call under way and every later one at once.
class Cancellable {
 public:
  Cancellable();
  ~Cancellable();
  Cancellable(const Cancellable&) = delete;
  Cancellable& operator=(const Cancellable&) = delete;
  void cancel();
  [[nodiscard]] void* get() const { return handle_; }

 private:
  void* handle_;
};

// `load` on a worker thread of its own. Dropping the lookup before it is done cancels the
// read and joins the worker (at once: a cancelled call returns), dropping its result.
class Lookup {
 public:
  // Starts reading the item for `service`; `done` runs on the worker once the result is
  // in, so it must be callable from any thread.
  [[nodiscard]] static Lookup start(std::string service, std::function<void()> done);
  Lookup(Lookup&&) noexcept = default;
  Lookup& operator=(Lookup&& other) noexcept;
  ~Lookup();

  // Whether the read has finished, whatever it found.
  [[nodiscard]] bool ready() const;
  // The secret once `ready` (none: no item, no service, any error); none before.
  [[nodiscard]] std::optional<std::string> secret() const;

 private:
  struct Slot {
    std::mutex mutex;
    bool ready = false;                // Guarded by mutex.
    std::optional<std::string> secret;  // Guarded by mutex.
    Cancellable cancellable;           // Its own locking (GLib's).
  };
  explicit Lookup(std::shared_ptr<Slot> slot) : slot_(std::move(slot)) {}
  // Cancels the read under way and joins the worker.
  void stop() noexcept;
  std::shared_ptr<Slot> slot_;
  std::thread thread_;
};

// The writes of one item, on a worker thread. Each change replaces the item whole (a
// store) or deletes it, so only the newest change not yet applied matters: a change made
// while the worker is busy replaces any other still waiting, and the item always ends as
// the last change made says; a store can never land after the delete that followed it.
class Writer {
 public:
  explicit Writer(std::string service);
  // Waits, at most kFlushOnExit, for the last change to reach the keychain: the writer
  // goes with the client at exit, and a sign-out must not come back at the next start.
  // Then cancels a call still waiting and joins the worker.
  ~Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Creates or replaces the item with `secret`.
  void store(std::string secret);
  // Deletes the item.
  void remove();
  // Blocks until every change made so far has been applied, or `seconds` pass; true when
  // they all were.
  bool wait(double seconds) const;

  static constexpr double kFlushOnExit = 5.0;

 private:
  struct Shared {
    std::mutex mutex;
    std::condition_variable idle;
    // The change waiting for the worker: a secret to store, or none to delete.
    std::optional<std::optional<std::string>> next;  // Guarded by mutex.
    bool running = false;                              // Guarded by mutex.
    Cancellable cancellable;                           // Its own locking (GLib's).
  };
  void queue(std::optional<std::string> change);

  std::string service_;
  std::shared_ptr<Shared> shared_;
  std::thread thread_;  // the worker applying changes now, or the last one
};

}  // namespace vornalith::cloud::keychain
