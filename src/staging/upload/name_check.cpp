/*
 * Refuses a service or folder name that is too long or holds characters its kind may not hold, and
 * hands back which of the two it was as a coded error.
 */
#include "staging/upload/name_check.h"

#include <string>

#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "staging/upload/refusal.h"

namespace zandrel::upload {
namespace {

// As much of a long name as a message shows.
constexpr size_t kShownCharacters = 40;

std::string Shown(std::string_view name) {
  const std::string start = FirstCharacters(name, kShownCharacters);
  return EscapeControlCharacters(start) + (start.size() < name.size() ? "..." : "");
}

}  // namespace

HRESULT CheckName(std::string_view name, NameKind kind, IGPMessages& messages) {
  // The length is tested first, so a name that fails both tests is reported only as too long.
  if (const size_t characters = CountCharacters(name); characters > kMaxNameCharacters) {
    return Refuse(messages, E_FAIL, Message::kNameTooLong, Shown(name), characters, kMaxNameCharacters);
  }
  const std::string refused = GetInvalidCharsInName(name, kind);
  if (refused.empty()) return S_OK;
  return Refuse(messages, E_FAIL, Message::kNameHasInvalidCharacters, Shown(name), EscapeControlCharacters(refused));
}

}  // namespace zandrel::upload
