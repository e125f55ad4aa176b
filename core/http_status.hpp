// The reason phrases of HTTP status codes, shared by the cloud client (which names a
// failed reply by its status line) and the local emulator (which writes status lines).
// A plain table: no network code lives here.
// Threading: pure function.
#pragma once

#include <string_view>

namespace vornalith::http_status {

// The reason phrase of every status code registered for HTTP (the codes marked unused,
// 306 and 418, have none); empty for any other code. The text is static.
[[nodiscard]] std::string_view reason_phrase(unsigned code);

}  // namespace vornalith::http_status
