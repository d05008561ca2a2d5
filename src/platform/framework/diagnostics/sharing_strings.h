#pragma once

#include <string_view>

namespace zandrel {

// The coded texts of the sharing log, from sharing_strings.inc.
enum class SharingString {
#define SHARING(name, code, text) name = (code),
#include "platform/framework/diagnostics/sharing_strings.inc"
#undef SHARING
};

std::string_view GetSharingString(SharingString code);

}  // namespace zandrel
