#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "caching/jobs/service/service_cache.h"
#include "platform/geoprocessing/gp_value.h"

namespace zandrel {

// What the numbers in a list of levels stand for.
enum class ExportBy { kScale, kResolution, kLevelId };

struct ExportOptions {
  // The request came through the service's own export operation: the owner's limits apply, and no worker is used.
  bool rest_mode = false;
  bool estimate_only = false;  // Only ever in that mode.
  std::optional<int> recompress_quality;
  ExportBy export_by = ExportBy::kScale;

  // From a JSON document. The empty text gives the defaults.
  static HRESULT Parse(std::string_view text, ExportOptions& options);
};

// The values of the tool ExportCache.
struct ExportRequest {
  std::string service;  // "City/Roads:MapServer"
  FileSystemPath target_cache;
  StorageFormat storage_format = StorageFormat::kCompact;
  // The export goes to the server's output directory, for the client to download, and not to `target_cache`.
  bool copy_data_from_server = false;
  int thread_count = 1;
  bool tile_package = false;
  std::optional<Envelope> extent;
  std::string levels;
  bool replace_existing_tiles = false;
  FeatureSet area_of_interest;
  std::string temp_output_path;  // The name that the folder in the output directory gets once the export is whole.
  bool has_options = false;
  ExportOptions options;

  bool MakesPackage(StorageFormat format) const { return tile_package && storage_format == format; }
};

// Any text that names neither the exploded nor the second compact format stands for the first.
StorageFormat ParseExportStorageFormat(std::string_view text);

// The most tiles that the request may export; nothing when there is no limit. In REST mode it fails unless the
// service's owner allows exports and has set a limit.
HRESULT ReadTileLimit(const ExportRequest& request, const ServiceCache& service, const ServerLogger& log,
                      IGPMessages& messages, std::optional<int>& limit);

}  // namespace zandrel
