#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/framework/data/json.h"
#include "platform/framework/files/temp_folder.h"

namespace zandrel {

// Where the tiles of one unit are to be read. It travels to a worker as the JSON document "tile_cache_directory".
struct UnitSource {
  enum class Kind { kFolder, kCloudStore, kWebTileServer };

  Kind kind = Kind::kFolder;
  // The unit's level folder; for a remote cache, the service's cache directory.
  std::string cache_path;

  // The rest is for a remote cache only.
  std::string staged_schema_path;  // Where the master has put the configuration, or a folder above it.
  std::string web_base_url;
  bool is_map_service = true;
  bool is_tpkx_style = false;
  bool is_tarrowind = false;
  std::string service_name;  // The service's folder in the cache directory, less `image_service_folder`.
  std::string data_frame_name;
  std::string image_service_folder;
  std::string level_folder;  // "L05"
  std::string bundle_name;

  JsonObject ToJson() const;
  // As a worker reads it: what is not in a cloud store is in a folder.
  static UnitSource FromJson(const JsonObject& json);
};

// A private copy of as much of a remote cache as one unit needs. It goes with this object.
class StagedUnit {
 public:
  // Brings a file of the cache, named as in "_alllayers/L05/R0000C0000.bundle", to a local one.
  using Fetch = std::function<HRESULT(std::string_view name, const FileSystemPath& file)>;

  // The source must outlive this object.
  explicit StagedUnit(const UnitSource& source) : source_(source) {}

  HRESULT CopyConfiguration();
  // With the bundle's index file, where the format has one. E_FILENOTFOUND when there is no such bundle.
  HRESULT DownloadBundle(const Fetch& fetch) const;
  FileSystemPath LevelFolder() const;

 private:
  const UnitSource& source_;
  TempFolder folder_;
};

}  // namespace zandrel
