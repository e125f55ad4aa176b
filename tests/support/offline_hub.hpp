// A collaboration hub for tests and benchmarks that must not reach any service: every
// endpoint is a closed local port (so a sent request stays in the client's table of
// pending requests, where a test can count it), the store is in memory and no keychain is
// read. `emulator` marks the endpoints as the local emulators'.
// Threading: the caller's thread (the hub's own workers only run for requests sent).
#pragma once

#include <utility>

#include "app/cloud/cloud.hpp"
#include "app/collab/collab.hpp"
#include "app/store/store.hpp"

namespace vornalith::testing {

inline collab::Collab offline_hub(bool emulator = false) {
  cloud::CloudOptions options;
  cloud::Endpoints e;
  e.identity = e.token = e.database = e.firestore = e.storage = "http://127.0.0.1:9";
  e.emulator = emulator;
  options.endpoints = e;
  options.restore_session = false;
  return collab::Collab::create(store::Kv::with(store::Backend::Memory{}), false, std::move(options));
}

}  // namespace vornalith::testing
