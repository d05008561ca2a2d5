#pragma once

#include <string>
#include <string_view>

#include "platform/framework/data/json.h"

// What the master tells its workers about the service: the service's administrative JSON, with these members added.
namespace zandrel::WorkerDocument {

inline constexpr std::string_view kServiceName = "serviceName";  // The name of the service's cache folder.
inline constexpr std::string_view kImageServiceFolder = "imageServiceFolder";
inline constexpr std::string_view kLocalStagedSchemaPath = "localStagedSchemaPath";
// In the containerised mode, where a worker may have to fetch the map and write the cache's schema for itself.
inline constexpr std::string_view kIsTarrowind = "isTarrowind";
inline constexpr std::string_view kUploadItemId = "uploadItemID";
inline constexpr std::string_view kTileInfo = "tileInfo";
inline constexpr std::string_view kTileImageInfo = "tileImageInfo";
inline constexpr std::string_view kCacheStorageInfo = "cacheStorageInfo";
inline constexpr std::string_view kFullExtent = "fullExtent";
// Turns the job into a request to delete what was fetched and written.
inline constexpr std::string_view kRemoveStagedFiles = "RemoveSDandSchemaFiles";

inline bool IsTarrowind(const JsonObject& document) { return document[kIsTarrowind].AsBool().value_or(false); }

// The document travels with "§" for each backslash that does not stand before a double quote.
std::string Encode(const JsonObject& document);
// Gives the JSON text back.
std::string Decode(std::string_view text);

}  // namespace zandrel::WorkerDocument
