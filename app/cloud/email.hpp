// Helpers of the cloud client that the screens share: the e-mail shape check of the
// sign-in card and the share panel, and the database key of an address.
// Threading: pure functions, callable from any thread.
#pragma once

#include <string>
#include <string_view>

namespace vornalith::cloud::client {

// Whether the trimmed text has the shape of an e-mail address: a non-empty local part
// without controls, white space or the characters @ , ; : < > ( ) [ ] \ ", neither
// starting nor ending with "." and no ".." anywhere; under 255 bytes; a domain of at
// least two labels of letters, digits and inner hyphens, the last one at least two
// letters. Non-ASCII letters are allowed.
[[nodiscard]] bool valid_email(std::string_view text);

// The database key of an address under invites/, pending/ and waiting/: trimmed,
// lower-cased (full Unicode mapping), every "." as ","; the access rules compute the same
// from the token's address, so the key is the address itself, never an escaped form.
// Empty for an address that can have no key of its own, so that no two addresses share
// one: one holding a "," (its key would be that of the same address with a "." there)
// or what a key cannot hold ("/", "#", "$", "[", "]", controls, ill-formed UTF-8, more
// than 768 bytes). Such an address can neither be invited nor read invitations.
[[nodiscard]] std::string address_key(std::string_view email);

}  // namespace vornalith::cloud::client
