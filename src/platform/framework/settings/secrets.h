#pragma once

#include <string>
#include <string_view>

#include "platform/com/hresult.h"

namespace zandrel {

// Secrets that must be read back, under a key file of mode 0600 in the user's state folder. The encrypted form is
// URL-safe text, so it can stand in a connection string.
namespace Encrypt {
HRESULT FromString(std::string_view secret, std::string& encrypted);
HRESULT DecryptString(std::string_view encrypted, std::string& secret);
}  // namespace Encrypt

// Secrets that only need to be checked: a salted, slow hash.
HRESULT HashPassword(std::string_view password, std::string& hash);
bool VerifyPassword(std::string_view password, std::string_view hash);

// A quick unsalted hash in hexadecimal digits, for storing a secret that is itself random.
std::string HashToken(std::string_view token);
// URL-safe text from `bytes` random bytes.
std::string RandomToken(size_t bytes = 32);

}  // namespace zandrel
