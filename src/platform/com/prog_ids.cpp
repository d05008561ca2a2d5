/*
 * Finds the class ID for a ProgID by a linear search through a fixed table, after cutting the
 * version off the requested name.
 */
#include "platform/com/prog_ids.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace zandrel {
namespace {

// The names stand here without a version, because the lookup removes it before it compares. An
// entry that ended in ".1" would never be found.
constexpr std::pair<std::string_view, GUID> kClasses[] = {
    {"kelmDataSourcesGDB.GvxWorkspaceFactory", "{D9B4FA40-D6D9-11D1-AA81-00C04FA33A15}"_guid},
    {"kelmDataSourcesGDB.FileGDBWorkspaceFactory", "{71FE75F0-EA0C-4406-873E-B7D53748AE7E}"_guid},
    {"kelmDataSourcesGDB.SqliteWorkspaceFactory", "{DEB394DD-6F72-4C2C-AB4D-4C4E04CBBF9F}"_guid},
    {"kelmDataSourcesGDB.GeoPackageWorkspaceFactory", "{5297187B-FD2B-4A5F-8991-EB3F6F1CA502}"_guid},
    {"kelmDataSourcesGDB.ScratchWorkspaceFactory", "{D9652A31-6B85-480D-8637-91A7DBA2FE28}"_guid},
    {"kelmDataSourcesFile.ShapefileWorkspaceFactory", "{A06ADB96-D95C-11D1-AA81-00C04FA33A15}"_guid},
    {"kelmDataSourcesOleDB.OLEDBWorkspaceFactory", "{59158055-3171-11D2-AA94-00C04FA37849}"_guid},
    {"kelmDataSourcesFile.SDCWorkspaceFactory", kOlderRuntimeDataClass},
};

bool SameNoCase(std::string_view a, std::string_view b) {
  // The sizes must be compared first: this form of std::equal reads as many characters from `b` as
  // `a` has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // std::tolower is undefined for negative values other than EOF, which a plain char
           // above 127 may give.
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

HRESULT CLSIDFromProgID(std::string_view prog_id, GUID& clsid) {
  constexpr std::string_view kVersion = ".1";
  // Only one ".1" is removed. A name ending in ".2" keeps its ending and is not found, and a text
  // that is just ".1" stays whole.
  if (prog_id.size() > kVersion.size() && prog_id.ends_with(kVersion)) prog_id.remove_suffix(kVersion.size());
  for (const auto& [name, found] : kClasses) {
    if (SameNoCase(name, prog_id)) {
      clsid = found;
      return S_OK;
    }
  }
  return REGDB_E_CLASSNOTREG;
}

}  // namespace zandrel
