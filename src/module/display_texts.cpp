/*
 * Turns workspace locations, dataset names and data reference flags into short texts for display.
 * Missing names and locations become a text from the string table.
 */
#include "module/display_texts.h"

#include <algorithm>
#include <cctype>

#include "resources/string_table.h"

namespace zandrel::ZandrelHelper {
namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

bool IsRooted(std::string_view path) {
  if (path.size() < 3) return false;
  // The cast is needed because `std::isalpha` is undefined for negative values, which a plain
  // `char` outside ASCII can have.
  const bool has_drive = std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' && IsSeparator(path[2]);
  return has_drive || path.starts_with('/') || path.starts_with("\\\\");
}

}  // namespace

bool GetWorkspaceDisplayPath(std::string_view location, std::string& text) {
  if (location.empty()) {
    text = LoadString(StringId::kUnknownSource);
    return false;
  }
  if (IsRooted(location)) {
    if (IsSeparator(location.back())) location.remove_suffix(1);
    // For "C:\" the step above leaves "C:", where no separator is found; `npos` + 1 wraps to 0 and
    // the text stays whole.
    location.remove_prefix(location.find_last_of("/\\") + 1);
  }
  text = location;
  return true;
}

std::string GetDatasetDisplayName(std::string_view name, const Workspace* workspace, bool is_query_layer) {
  if (name.empty()) return LoadString(StringId::kUnknownSource);
  if (!workspace || workspace->Kind() == WorkspaceKind::kText) return std::string(name);

  const std::string table = ParseTableName(name).table;
  // A lone "%" is not marked, as removing it would leave no name. "%roads" becomes "roads" and the
  // suffix.
  const bool marked = is_query_layer && table.size() > 1 && table.starts_with('%');
  return marked ? table.substr(1) + LoadString(StringId::kQueryLayerSuffix) : table;
}

std::string_view GetDataReferenceMode(const std::vector<bool>& by_reference) {
  const auto copied = static_cast<size_t>(std::ranges::count(by_reference, false));
  // Tested first, so an empty list gives "Reference" and not "Value".
  if (copied == 0) return "Reference";
  return copied == by_reference.size() ? "Value" : "Mixed";
}

}  // namespace zandrel::ZandrelHelper
