/*
 * Formats GUIDs as text and makes random ones from the system's entropy source.
 */
#include "platform/com/guid.h"

#include <fmt/core.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace zandrel {

std::string ToString(const GUID& guid) {
  std::string text = "{";
  for (size_t i = 0; i < guid.bytes.size(); ++i) {
    // Hyphens before these bytes give groups of 8, 4, 4, 4 and 12 digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += fmt::format("{:02X}", guid.bytes[i]);
  }
  return text + '}';
}

GUID NewGuid() {
  GUID guid;
  if (getentropy(guid.bytes.data(), guid.bytes.size()) != 0) throw std::system_error(errno, std::generic_category());
  // The high half of byte 6 becomes 4, the version. The top two bits of byte 8 become 10, the
  // variant, so 0xFF turns into 0xBF.
  guid.bytes[6] = (guid.bytes[6] & 0x0F) | 0x40;
  guid.bytes[8] = (guid.bytes[8] & 0x3F) | 0x80;
  return guid;
}

}  // namespace zandrel
