#pragma once

#include <string>
#include <string_view>

#include "platform/com/hresult.h"

namespace zandrel {

// Where a worker job is to put its tiles: its first parameter, which travels as JSON.
struct ImportWorkerOptions {
  bool is_cloud_store = false;
  std::string cache_path;  // The level's folder; for a cloud store, the cache directory that names the store.

  // The rest is for a cloud store only.
  bool is_map_server = true;
  std::string local_staged_schema_path;  // Below this the master keeps a copy of the cache's configuration.
  std::string service_name;              // The service's folder in the store.
  std::string data_frame_name;           // Of a map service.
  std::string image_service_folder;      // Of an image service; may be empty.
  std::string level_cache_folder;
  std::string bundle_name;

  std::string ToText() const;
  static HRESULT Parse(std::string_view text, ImportWorkerOptions& options);
};

}  // namespace zandrel
