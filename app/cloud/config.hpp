// Where the cloud client talks to and what it starts with: the per-build settings, the
// base addresses of the five services (production, or local emulators named by
// VORNALITH_EMULATORS), the presence palette and the developer-mode switch.
// Invariants: no base address ends in a slash; the emulator namespace is present exactly
// for the emulator endpoints.
// Threading: pure functions and constants, callable from any thread; the two functions
// that read the process environment are meant for start-up.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "build_settings.hpp"

namespace vornalith::cloud::config {

// Per-build settings, generated from the CMake cache (cmake/Settings.cmake).
inline constexpr std::string_view API_KEY = build_settings::kApiKey;
inline constexpr std::string_view OAUTH_CLIENT_ID = build_settings::kOauthClientId;
inline constexpr std::string_view PROJECT_ID = build_settings::kProjectId;
inline constexpr std::string_view FIRESTORE_DB = build_settings::kFirestoreDb;
inline constexpr std::string_view DATABASE_URL = build_settings::kDatabaseUrl;
inline constexpr std::string_view STORAGE_BUCKET = build_settings::kStorageBucket;
inline constexpr std::string_view WEB_APP_URL = build_settings::kWebAppUrl;
inline constexpr std::string_view APP_ID = build_settings::kAppId;

// The presence colours, one of which each start of the application draws.
inline constexpr std::array<std::string_view, 8> PRESENCE_PALETTE = {
    "#E8553E", "#F2A33A", "#2BB673", "#14A3C7", "#4C6EF5", "#9B5DE5", "#E64980", "#868E96"};

// The public hosts of the identity and token services; the emulator serves both under
// its own address with the host name as the first path segment.
inline constexpr std::string_view kIdentityHost = "identitytoolkit.googleapis.com";
inline constexpr std::string_view kTokenHost = "securetoken.googleapis.com";

// Emulator ports.
inline constexpr int kIdentityPort = 9099;
inline constexpr int kDatabasePort = 9000;
inline constexpr int kFirestorePort = 8180;
inline constexpr int kStoragePort = 9199;

}  // namespace vornalith::cloud::config

namespace vornalith::cloud {

// The base addresses of the services plus the two emulator details.
struct Endpoints {
  std::string identity;
  std::string token;
  std::string database;
  std::string firestore;
  std::string storage;
  std::optional<std::string> ns;  // the database namespace, added as "ns" to its addresses
  bool emulator = false;

  static Endpoints production();
  // The emulators on `host`, used as given.
  static Endpoints emulators(std::string_view host);
  friend bool operator==(const Endpoints&, const Endpoints&) = default;
};

}  // namespace vornalith::cloud

namespace vornalith::cloud::config {

// The endpoints chosen by the value of VORNALITH_EMULATORS (none when unset): production
// when it is absent, not UTF-8, empty or "0", else the emulators on that host.
[[nodiscard]] Endpoints endpoints_for(std::optional<std::string_view> emulators_env);
// The same for this process's environment.
[[nodiscard]] Endpoints endpoints_from_env();

// Developer mode from the value of VORNALITH_DEVELOPER_MODE (none when unset) and the
// command-line arguments, the program path included.
[[nodiscard]] bool developer_mode(std::optional<std::string_view> env,
                                  std::span<const std::string> args);
// Developer mode of this process (its environment and its arguments), decided on the
// first call and cached for the life of the process.
[[nodiscard]] bool detect_developer_mode();

}  // namespace vornalith::cloud::config
