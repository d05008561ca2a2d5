#pragma once

#include <string_view>

#include "platform/framework/data/property_set.h"
#include "platform/framework/files/file_system_path.h"

namespace zandrel {

// Options of `ConvertServiceToMsd`. The switches are on when their value is the text "TRUE".
namespace MsdOption {
inline constexpr std::string_view kGdbConnection = "GDBCONNECTION";  // Connect the layers to the service's database.
inline constexpr std::string_view kExportFieldDefinitions = "EXPORTFIELDDEFINITIONS";  // Keep their lists of fields.
inline constexpr std::string_view kSaveLayerIds = "SAVELAYERIDS";                      // Otherwise they count from 0.
inline constexpr std::string_view kPreserveViewArea = "PRESERVEHFSVIEWAOI";      // Keep a view's area of interest.
inline constexpr std::string_view kMapSpatialReference = "MAPSPATIALREFERENCE";  // A spatial reference in JSON form.
}  // namespace MsdOption

// Writes the map document of a feature service from the service's root JSON with its administrative members: the
// database is "adminServiceInfo"."database", with "connectionAttributes" or "cimConnectionString", and each of "layers"
// and "tables" names its table in "adminLayerInfo"."tableName". No data is opened, and no password is written in the
// clear.
HRESULT ConvertServiceToMsd(std::string_view service_json, const FileSystemPath& target, const PropertySet& options);

}  // namespace zandrel
