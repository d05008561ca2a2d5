#include "portal/names.h"

#include "platform/com/error_info.h"

namespace zandrel::PortalUtils {

std::string NewGuidString() { return ToLower(ReplaceAll(Trim(ToString(NewGuid()), "{}"), "-", "")); }

std::string MakeUniqueName() { return "a" + NewGuidString(); }

HRESULT MakeUniqueFieldName(const Fields& fields, std::string& name) {
  constexpr int kLastSuffix = 99;
  if (FindField(fields, name) < 0) return S_OK;
  for (int suffix = 1; suffix <= kLastSuffix; ++suffix) {
    if (std::string candidate = name + std::to_string(suffix); FindField(fields, candidate) < 0) {
      name = std::move(candidate);
      return S_OK;
    }
  }
  return Fail(E_FAIL, "The field names '{0}' to '{0}{1}' are all taken.", name, kLastSuffix);
}

CaselessSet SplitCommaList(std::string_view text) {
  const std::vector<std::string> parts = DelimitedList(text, ',');
  return {parts.begin(), parts.end()};
}

std::string JoinPath(std::string_view folder, std::string_view name) {
  return folder.empty() ? std::string(name) : fmt::format("{}/{}", folder, name);
}

SplitText SplitAtFirstSlash(std::string_view text) {
  const size_t slash = text.find('/');
  if (slash == std::string_view::npos || slash == 0) return {"", std::string(text)};
  return {std::string(text.substr(0, slash)), std::string(text.substr(slash + 1))};
}

}  // namespace zandrel::PortalUtils
