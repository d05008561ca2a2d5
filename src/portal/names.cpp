#include "portal/names.h"

#include <algorithm>
#include <random>
#include <regex>

#include "platform/com/error_info.h"
#include "platform/framework/clock.h"
#include "platform/framework/text/url.h"
#include "portal/wide_text.h"

namespace zandrel::PortalUtils {

std::string NewGuidString() { return ToLower(ReplaceAll(Trim(ToString(NewGuid()), "{}"), "-", "")); }

FileSystemPath MakeUniqueFilePath(const FileSystemPath& folder, std::string_view extension) {
  return folder / NewGuidString().append(extension);
}

std::string MakeUniqueName() { return "a" + NewGuidString(); }

std::string MakeRandomName() {
  std::mt19937 generator(static_cast<uint32_t>(UtcNow() / 1000));
  return fmt::format("a{}", generator() % 10000 + 1);
}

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

std::string JoinCommaSeparated(const std::vector<std::string>& list) { return Join(list, ","); }

CaselessSet SplitCommaList(std::string_view text) {
  const std::vector<std::string> parts = DelimitedList(text, ',');
  return {parts.begin(), parts.end()};
}

std::string JoinCommaList(const CaselessSet& parts) { return JoinCommaSeparated({parts.begin(), parts.end()}); }

std::string JoinPath(std::string_view folder, std::string_view name) {
  return folder.empty() ? std::string(name) : fmt::format("{}/{}", folder, name);
}

SplitText SplitAtFirstSlash(std::string_view text) {
  const size_t slash = text.find('/');
  if (slash == std::string_view::npos || slash == 0) return {"", std::string(text)};
  return {std::string(text.substr(0, slash)), std::string(text.substr(slash + 1))};
}

HRESULT SplitServiceUrl(std::string_view url, ServiceUrlParts& parts) {
  const std::vector<std::string> segments = DelimitedList(url, '/');
  const size_t count = segments.size();
  if (count < 3) return Fail(E_INVALIDARG, "'{}' is not the URL of a service.", UrlWithoutSecrets(url));
  parts.type = segments[count - 1];
  parts.name = segments[count - 2];
  parts.folder = EqualsNoCase(segments[count - 3], "services") ? "" : segments[count - 3];
  parts.map_service_type = EqualsNoCase(parts.type, "FeatureServer") ? "MapServer" : "";
  parts.folder_and_name = JoinPath(parts.folder, parts.name);
  return S_OK;
}

std::string InsertPathBeforeToken(std::string_view item_data_url, std::string_view path) {
  constexpr std::string_view kData = "data";
  if (item_data_url.empty() || path.empty()) return {};
  const size_t query = std::min(item_data_url.find("?token="), item_data_url.size());
  const std::string_view item_url = item_data_url.substr(0, query - std::min(query, kData.size()));
  return fmt::format("{}{}{}", item_url, path, item_data_url.substr(query));
}

std::string RegexReplace(std::string_view input, std::string_view pattern, std::string_view replacement) {
  return FromWide(std::regex_replace(ToWide(input), std::wregex(ToWide(pattern)), ToWide(replacement)));
}

}  // namespace zandrel::PortalUtils
