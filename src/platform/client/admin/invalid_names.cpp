/*
 * Walks a UTF-8 name character by character and gathers those that its kind refuses. Server names
 * take only ASCII letters, digits and the underscore, so a longer sequence is refused there and
 * accepted in a portal folder.
 */
#include "platform/client/admin/invalid_names.h"

#include <algorithm>

namespace zandrel {
namespace {

bool IsAllowedInServerName(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool IsAllowedInPortalFolder(unsigned char c) {
  return c >= 0x20 && c != 0x7f &&
         std::string_view(R"(\/:*?"<>|)").find(static_cast<char>(c)) == std::string_view::npos;
}

// The length of the UTF-8 sequence that begins with `lead`; 1 for a byte that begins none.
size_t SequenceLength(unsigned char lead) {
  if (lead >= 0xf0) return 4;
  if (lead >= 0xe0) return 3;
  if (lead >= 0xc0) return 2;
  return 1;
}

}  // namespace

std::string GetInvalidCharsInName(std::string_view name, NameKind kind) {
  std::string refused;
  for (size_t i = 0; i < name.size();) {
    const auto lead = static_cast<unsigned char>(name[i]);
    // Never reaches past the end: a name cut off after the lead byte 0xE2 gives min(3, 1) = 1.
    const size_t length = std::min(SequenceLength(lead), name.size() - i);
    const std::string_view character = name.substr(i, length);
    i += length;
    const bool allowed = length > 1                        ? kind == NameKind::kPortalFolder
                         : kind == NameKind::kPortalFolder ? IsAllowedInPortalFolder(lead)
                                                           : IsAllowedInServerName(lead);
    // Searching what is gathered so far keeps repeats out: "a-b-c" as a service name gives "-".
    if (!allowed && refused.find(character) == std::string::npos) refused += character;
  }
  return refused;
}

}  // namespace zandrel
