#include "platform/mapping/definitions/staging_version.h"

#include <array>
#include <cctype>
#include <charconv>

#include "platform/framework/text/text.h"

namespace zandrel {
namespace {

constexpr std::string_view kNamespacePrefix = "urn:zandrel:sd:";
constexpr std::string_view kFirstFolder = "v101";
constexpr int kFirstFolderVersion = 101;

constexpr std::array<StagingVersionInfo, 9> kVersions{{
    {kelmTolvarVersion100, "10.1", 10.1, kFirstFolder, "2.0"},
    {kelmTolvarVersion102, "10.2", 10.2, "p102", "3.0"},
    {kelmTolvarVersion103, "10.3", 10.3, "p103", "4.1"},
    {kelmTolvarVersion200, "10.5", 10.5, "p200", "5.1"},
    {kelmTolvarVersion201, "10.6", 10.6, "p201", "6.0"},
    {kelmTolvarVersion202, "10.6.1", 10.61, "p202", "6.1"},
    {kelmTolvarVersion203, "10.7", 10.7, "p203", "7.0"},
    {kelmTolvarVersion204, "10.7.1", 10.71, "p204", "7.1"},
    {kelmTolvarVersionCurrent, "11.0", 11.0, "p310", "8.0"},
}};

const StagingVersionInfo& RowOrCurrent(int version) {
  const StagingVersionInfo* row = FindStagingVersion(version);
  return row ? *row : kVersions.back();
}

std::optional<int> ParseWholeNumber(std::string_view text) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

}  // namespace

const StagingVersionInfo* FindStagingVersion(int version) {
  for (const StagingVersionInfo& row : kVersions) {
    if (row.version == version) return &row;
  }
  return nullptr;
}

namespace ServiceUtilities {

std::string kelmTolvarVersion2String(int version) { return std::string(RowOrCurrent(version).text); }

double kelmTolvarVersion2Double(int version) { return RowOrCurrent(version).number; }

std::string GetInPackageFolderName(int version) {
  if (const StagingVersionInfo* row = FindStagingVersion(version)) return std::string(row->in_package);
  return version < kelmTolvarVersion102 ? std::string(kFirstFolder) : "p" + std::to_string(version);
}

int GetVersionFromInPackageFolderName(std::string_view folder) {
  if (EqualsNoCase(folder, kFirstFolder)) return kFirstFolderVersion;
  if (folder.size() < 2 || (folder[0] != 'p' && folder[0] != 'P')) return 0;
  return ParseWholeNumber(folder.substr(1)).value_or(0);
}

std::string GetPortalFromTolvarVersion(int version) { return std::string(RowOrCurrent(version).portal_version); }

std::optional<kelmTolvarVersion> TolvarVersionForPortal(std::string_view portal_version) {
  for (const StagingVersionInfo& row : kVersions) {
    if (row.version >= kelmTolvarVersion200 && row.version < kelmTolvarVersionCurrent &&
        EqualsNoCase(row.portal_version, Trim(portal_version))) {
      return row.version;
    }
  }
  return std::nullopt;
}

bool LessThanVersion(std::string_view a, std::string_view b) {
  const std::vector<std::string> left = Split(Trim(a), '.');
  const std::vector<std::string> right = Split(Trim(b), '.');
  for (size_t i = 0; i < std::max(left.size(), right.size()); ++i) {
    const int x = i < left.size() ? ParseWholeNumber(left[i]).value_or(0) : 0;
    const int y = i < right.size() ? ParseWholeNumber(right[i]).value_or(0) : 0;
    if (x != y) return x < y;
  }
  return false;
}

}  // namespace ServiceUtilities

namespace XmlNamespaceUtil {

std::string GetXmlNamespace(int version) {
  return std::string(kNamespacePrefix) + ServiceUtilities::kelmTolvarVersion2String(version);
}

kelmTolvarVersion MapStringToServerVersion(std::string_view creator_version) {
  const std::string text = Trim(creator_version);
  for (const StagingVersionInfo& row : kVersions) {
    if (text == row.text) return row.version;
  }
  return kelmTolvarVersionCurrent;
}

}  // namespace XmlNamespaceUtil

namespace MapX {

std::string ChangeXMLNameSpaceVersion(std::string_view xml, int version) {
  const std::string replacement = XmlNamespaceUtil::GetXmlNamespace(version);
  std::string result;
  result.reserve(xml.size());
  size_t from = 0;
  for (size_t at = xml.find(kNamespacePrefix); at != std::string_view::npos; at = xml.find(kNamespacePrefix, from)) {
    size_t end = at + kNamespacePrefix.size();
    while (end < xml.size() && (std::isdigit(static_cast<unsigned char>(xml[end])) || xml[end] == '.')) ++end;
    result.append(xml.substr(from, at - from)).append(replacement);
    from = end;
  }
  result.append(xml.substr(from));
  return result;
}

}  // namespace MapX
}  // namespace zandrel
