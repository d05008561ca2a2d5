#pragma once

#include <string>
#include <string_view>

#include "platform/framework/data/json.h"

// What the publishing steps may write into a log or a message: documents and texts with their secrets hidden.
namespace zandrel {

// A document as text, with the value of every member that names a secret (a password, a token, a key) hidden, the
// passwords of connection strings hidden, and "token=" of URLs hidden, at any depth.
std::string MaskedJsonText(const JsonValue& document);
// A text that may be a connection string or a URL, with its secrets hidden.
std::string MaskedText(std::string_view text);

}  // namespace zandrel
