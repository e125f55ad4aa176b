// A shorter time-out for every request of the cloud client, which tests of the real
// executable ask for in the environment: they wait out the app's time-out on a write the
// relay holds, and each would otherwise take the product's whole time-out.
// Threading: pure functions, callable from any thread; the one that reads the process
// environment is meant for start-up.
#pragma once

#include <optional>
#include <string_view>

#include "app/cloud/config.hpp"

namespace vornalith::cloud::config {

// The time-out in seconds from the value of VORNALITH_TEST_REQUEST_TIMEOUT (none when
// unset): kept only against the emulators, and only a positive number below `limit`.
[[nodiscard]] std::optional<double> request_timeout_for(const Endpoints& endpoints,
                                                        std::optional<std::string_view> value, double limit);
// The same for this process's environment.
[[nodiscard]] std::optional<double> request_timeout_from_env(const Endpoints& endpoints, double limit);

}  // namespace vornalith::cloud::config
