/*
 * Formats codes as eight hex digits, padded with zeros: S_FALSE gives "0x00000001".
 */
#include "platform/com/hresult.h"

#include <fmt/core.h>

namespace zandrel {

std::string ToString(HRESULT hr) { return fmt::format("0x{:08X}", hr.code); }

}  // namespace zandrel
