#pragma once

#include <set>
#include <string>
#include <string_view>

#include "platform/framework/text/text.h"
#include "platform/geodatabase/field.h"

// Names that cannot collide, lists of names, and service paths.
namespace zandrel::PortalUtils {

// 32 lower-case hexadecimal digits.
std::string NewGuidString();
// "a" and a new GUID, so that it begins with a letter.
std::string MakeUniqueName();
// Appends the first of 1 to 99 that makes a taken name free. E_FAIL, with the name unchanged, when none does.
HRESULT MakeUniqueFieldName(const Fields& fields, std::string& name);

using CaselessSet = std::set<std::string, LessNoCase>;

// Of parts that differ only in case, the first is kept.
CaselessSet SplitCommaList(std::string_view text);

// "folder/name", or the name alone in the root folder.
std::string JoinPath(std::string_view folder, std::string_view name);

struct SplitText {
  std::string first;
  std::string rest;
};
// Without a slash, or with one at the start, the whole text is the rest.
SplitText SplitAtFirstSlash(std::string_view text);

}  // namespace zandrel::PortalUtils
