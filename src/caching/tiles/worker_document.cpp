/*
 * Swaps backslashes for section signs while the document travels, and back.
 */
#include "caching/tiles/worker_document.h"

#include "platform/framework/text/text.h"

namespace zandrel::WorkerDocument {
namespace {
constexpr std::string_view kSectionSign = "§";
constexpr std::string_view kEscapedSectionSign = "\\u00a7";
}  // namespace

std::string Encode(const JsonObject& document) {
  const std::string json = ReplaceAll(document.ToString(), kSectionSign, kEscapedSectionSign);
  std::string text;
  for (size_t i = 0; i < json.size(); ++i) {
    if (json[i] == '\\' && json[i + 1] != '"') {
      text += kSectionSign;
    } else {
      text += json[i];
    }
  }
  return text;
}

std::string Decode(std::string_view text) { return ReplaceAll(text, kSectionSign, "\\"); }

}  // namespace zandrel::WorkerDocument
