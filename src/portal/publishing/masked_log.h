#pragma once

#include <string>
#include <string_view>

#include "platform/framework/data/json.h"

// What publishing writes into its log: documents and texts with their secrets hidden.
namespace zandrel {

// A JSON document of a publish (options, a configuration and its overwrite) with its secrets hidden, so that it may be
// logged: the values of members that name a password, a token or a connection string, passwords inside connection
// strings, and tokens in URLs.
std::string MaskedForLog(const JsonValue& document);
// The same for a text that may or may not be JSON.
std::string MaskedForLog(std::string_view text);

}  // namespace zandrel
