// A collaboration hub whose client holds a signed-in session but reaches no service: its
// requests go to a closed local port. Home tests use it to draw signed-in screens.
#pragma once

#include <string>
#include <utility>

#include "app/collab/collab.hpp"
#include "app/store/store.hpp"

namespace vornalith::testing {

inline collab::Collab signed_in_hub(std::string email, bool verified, bool token) {
  cloud::CloudOptions options;
  cloud::Endpoints e;
  e.identity = e.token = e.database = e.firestore = e.storage = "http://127.0.0.1:9";
  options.endpoints = e;
  collab::Collab hub = collab::Collab::create(store::Kv::with(store::Backend::Memory{}), false, std::move(options));
  cloud::Auth auth;
  auth.session.uid = "u1";
  auth.session.email = std::move(email);
  auth.session.name = "Ada";
  auth.session.email_verified = verified;
  auth.id_token = token ? "token" : "";
  hub.cloud.auth = std::move(auth);
  return hub;
}

}  // namespace vornalith::testing
