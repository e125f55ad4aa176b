// The session's keychain item through libsecret. See keychain.hpp; `auth::save` and
// `auth::load` (auth.hpp) are the session's side of it.
#include "app/cloud/keychain.hpp"

#include <libsecret/secret.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "app/cloud/auth.hpp"

namespace vornalith::cloud::keychain {
namespace {

// Lookup, store and clear all pass the same service and account attributes under this schema,
// which is how they reach one and the same item; changing either name would leave items already
// stored out of reach. The null name ends the attribute list.
const SecretSchema* schema() {
  static const SecretSchema s = {
      "org.freedesktop.Secret.Generic",
      SECRET_SCHEMA_NONE,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

// Whether a session bus can be reached without starting one. Without this check the D-Bus
// library would try to launch a bus of its own on a desktop-less machine.
bool bus_reachable() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // With the address variable unset, the socket's usual place decides: /run/user/1000 gives
  // /run/user/1000/bus. Only the path's existence is tested, so the call that follows can still
  // fail.
  if (!runtime || !*runtime) return false;
  struct stat st {};
  return stat((std::string(runtime) + "/bus").c_str(), &st) == 0;
}

void drop(GError* error) {
  if (error) g_error_free(error);
}

}  // namespace

Cancellable::Cancellable() : handle_(g_cancellable_new()) {}

Cancellable::~Cancellable() { g_object_unref(static_cast<GCancellable*>(handle_)); }

void Cancellable::cancel() { g_cancellable_cancel(static_cast<GCancellable*>(handle_)); }

std::optional<std::string> load(std::string_view service, void* cancellable) {
  if (!bus_reachable()) return std::nullopt;
  const std::string svc(service), account(kAccount);
  GError* error = nullptr;
  gchar* secret = secret_password_lookup_sync(schema(), static_cast<GCancellable*>(cancellable), &error, "service", svc.c_str(),
                                              "account", account.c_str(), nullptr);
  drop(error);
  if (!secret) return std::nullopt;
  // Copied first, because the buffer belongs to libsecret and must go back through its own free
  // function, which also wipes it.
  std::string out(secret);
  secret_password_free(secret);
  return out;
}

void store(std::string_view service, std::string_view secret, void* cancellable) {
  if (!bus_reachable()) return;
  const std::string svc(service), account(kAccount), text(secret);
  const std::string label = svc + " session";
  GError* error = nullptr;
  secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), text.c_str(),
                             static_cast<GCancellable*>(cancellable), &error, "service", svc.c_str(),
                             "account", account.c_str(),
                             nullptr);
  drop(error);
}

void remove(std::string_view service, void* cancellable) {
  if (!bus_reachable()) return;
  const std::string svc(service), account(kAccount);
  GError* error = nullptr;
  secret_password_clear_sync(schema(), static_cast<GCancellable*>(cancellable), &error, "service", svc.c_str(), "account",
                             account.c_str(), nullptr);
  drop(error);
}

Lookup Lookup::start(std::string service, std::function<void()> done) {
  auto slot = std::make_shared<Slot>();
  // The lambda shares the slot and holds nothing of the Lookup, which can therefore be moved while
  // the worker runs. The thread gets a copy, leaving this one intact for the catch branch.
  const auto read = [slot, service = std::move(service), done = std::move(done)] {
    std::optional<std::string> secret = load(service, slot->cancellable.get());
    {
      std::lock_guard lock(slot->mutex);
      slot->secret = std::move(secret);
      slot->ready = true;
    }
    // The lock is released by now, so done may itself call ready or secret. On the worker it must
    // not destroy the Lookup, whose stop would join the very thread done runs on.
    if (done) done();
  };
  Lookup lookup(slot);
  try {
    lookup.thread_ = std::thread(read);
  } catch (const std::system_error&) {
    read();  // no thread to spare: read here rather than never
  }
  return lookup;
}

Lookup& Lookup::operator=(Lookup&& other) noexcept {
  if (this != &other) {
    // The old worker ends first: assigning over a joinable std::thread terminates the program.
    stop();
    slot_ = std::move(other.slot_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

Lookup::~Lookup() { stop(); }

void Lookup::stop() noexcept {
  // Cancelling comes before joining, or the join could last as long as an unanswered prompt. A
  // moved-from Lookup has neither slot nor joinable thread, so nothing happens for it.
  if (slot_) slot_->cancellable.cancel();
  if (thread_.joinable()) thread_.join();
}

bool Lookup::ready() const {
  std::lock_guard lock(slot_->mutex);
  return slot_->ready;
}

std::optional<std::string> Lookup::secret() const {
  std::lock_guard lock(slot_->mutex);
  return slot_->secret;
}

Writer::Writer(std::string service) : service_(std::move(service)), shared_(std::make_shared<Shared>()) {}

Writer::~Writer() {
  (void)wait(kFlushOnExit);
  {
    std::lock_guard lock(shared_->mutex);
    shared_->next.reset();  // a change not begun after the wait is given up
  }
  shared_->cancellable.cancel();
  if (thread_.joinable()) thread_.join();
}

void Writer::store(std::string secret) { queue(std::move(secret)); }

void Writer::remove() { queue(std::nullopt); }

void Writer::queue(std::optional<std::string> change) {
  {
    std::lock_guard lock(shared_->mutex);
    // The outer optional becomes engaged even when change is empty, which tells a delete from
    // nothing waiting. If B and then a delete are queued while A is being stored, the delete
    // overwrites B and the worker applies A, then the delete.
    shared_->next = std::move(change);
    if (shared_->running) return;  // the running worker takes it after its current change
    shared_->running = true;
  }
  auto work = [shared = shared_, service = service_] {
    while (true) {
      std::optional<std::string> secret;  // none: delete
      {
        std::lock_guard lock(shared->mutex);
        if (!shared->next) {
          // Cleared under the same lock that found next empty: queue either sees true and this
          // worker picks its change up, or sees false and starts a new worker, so no change is
          // lost in between.
          shared->running = false;
          shared->idle.notify_all();
          return;
        }
        secret = std::move(*shared->next);
        // Moving the value out leaves next engaged, so without the reset the loop would take it
        // again. running stays true while the change is applied, which keeps wait from returning
        // early.
        shared->next.reset();
      }
      if (secret)
        keychain::store(service, *secret, shared->cancellable.get());
      else
        keychain::remove(service, shared->cancellable.get());
    }
  };
  try {
    // The last worker let go of `running` as its final step: joining it costs nothing.
    if (thread_.joinable()) thread_.join();
    thread_ = std::thread(work);
  } catch (const std::system_error&) {
    // No thread to spare: the change is applied here rather than lost.
    work();
  }
}

bool Writer::wait(double seconds) const {
  std::unique_lock lock(shared_->mutex);
  // The result is the condition itself, so a time-out gives false while work remains, and an idle
  // writer gives true at once.
  return shared_->idle.wait_for(lock, std::chrono::duration<double>(seconds),
                                [this] { return !shared_->running && !shared_->next; });
}

}  // namespace vornalith::cloud::keychain

namespace vornalith::cloud::auth {

void save(const Session& s, std::string_view service) { keychain::store(service, session_to_json(s)); }

std::optional<Session> load(std::string_view service) {
  const std::optional<std::string> text = keychain::load(service);
  if (!text) return std::nullopt;
  return session_from_json(*text);
}

}  // namespace vornalith::cloud::auth
