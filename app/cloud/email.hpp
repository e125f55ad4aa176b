// Helpers of the cloud client that the screens share: the e-mail shape check of the
// sign-in card and the share panel.
// Threading: pure functions, callable from any thread.
#pragma once

#include <string_view>

namespace vornalith::cloud::client {

// Whether the trimmed text has the shape of an e-mail address: a non-empty local part
// without controls, white space or the characters @ , ; : < > ( ) [ ] \ ", neither
// starting nor ending with "." and no ".." anywhere; under 255 bytes; a domain of at
// least two labels of letters, digits and inner hyphens, the last one at least two
// letters. Non-ASCII letters are allowed.
[[nodiscard]] bool valid_email(std::string_view text);

}  // namespace vornalith::cloud::client
