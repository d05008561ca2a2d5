#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/framework/files/file_system_path.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/field.h"

// Names that cannot collide, and the handling of lists, service paths and URLs.
namespace zandrel::PortalUtils {

// 32 lower-case hexadecimal digits.
std::string NewGuidString();
// The extension has its dot, or is empty.
FileSystemPath MakeUniqueFilePath(const FileSystemPath& folder, std::string_view extension);
// "a" and a new GUID, so that it begins with a letter.
std::string MakeUniqueName();
// "a1" to "a10000". It depends only on the time, so two calls within one second give the same name.
std::string MakeRandomName();
// Appends the first of 1 to 99 that makes a taken name free. E_FAIL, with the name unchanged, when none does.
HRESULT MakeUniqueFieldName(const Fields& fields, std::string& name);

using CaselessSet = std::set<std::string, LessNoCase>;

// Empty elements stay.
std::string JoinCommaSeparated(const std::vector<std::string>& list);
// Of parts that differ only in case, the first is kept.
CaselessSet SplitCommaList(std::string_view text);
std::string JoinCommaList(const CaselessSet& parts);

// "folder/name", or the name alone in the root folder.
std::string JoinPath(std::string_view folder, std::string_view name);

struct SplitText {
  std::string first;
  std::string rest;
};
// Without a slash, or with one at the start, the whole text is the rest.
SplitText SplitAtFirstSlash(std::string_view text);

struct ServiceUrlParts {
  std::string name;
  std::string type;
  std::string map_service_type;  // "MapServer" for a feature service, otherwise empty.
  std::string folder;            // Empty for the root folder.
  std::string folder_and_name;
};
HRESULT SplitServiceUrl(std::string_view url, ServiceUrlParts& parts);

// Turns ".../items/<id>/data?token=..." into ".../items/<id>/<path>?token=...". The result must not be logged.
std::string InsertPathBeforeToken(std::string_view item_data_url, std::string_view path);

// Replaces every match of an ECMAScript pattern; "$&" and "$1" to "$9" stand for the match and its groups.
std::string RegexReplace(std::string_view input, std::string_view pattern, std::string_view replacement);

}  // namespace zandrel::PortalUtils
