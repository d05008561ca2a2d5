/*
 * Decides whether a name can be used, and words the error for one that cannot.
 */
#include "server/state/names.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "platform/com/error_info.h"
#include "platform/framework/files/file_system_path.h"
#include "platform/framework/text/text.h"

namespace zandrel::server {

HRESULT CheckName(std::string_view what, std::string_view name, std::string_view also_allowed) {
  constexpr size_t kMaxCharacters = 120;
  const auto is_allowed = [&](char c) {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes from 0x80 up belong to UTF-8 characters beyond ASCII, and all of them pass. The cast
    // matters because std::isalnum is undefined for a negative char.
    return byte >= 0x80 || std::isalnum(byte) || c == '_' || c == '-' || also_allowed.find(c) != std::string_view::npos;
  };
  // The limit counts characters, not bytes: 120 two-byte letters make 240 bytes and still fit.
  if (FileSystemPath::IsPlainName(name) && CountCharacters(name) <= kMaxCharacters &&
      std::all_of(name.begin(), name.end(), is_allowed)) {
    return S_OK;
  }
  // Only the start of a long name is shown, and no character of it unseen.
  const std::string shown = FirstCharacters(name, kMaxCharacters);
  return Fail(E_INVALIDARG, "'{}{}' is not a valid name for a {}.", EscapeControlCharacters(shown),
              shown.size() < name.size() ? "..." : "", what);
}

}  // namespace zandrel::server
