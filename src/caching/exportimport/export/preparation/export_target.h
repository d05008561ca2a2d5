#pragma once

#include <string>

#include "caching/exportimport/export/export_request.h"
#include "caching/exportimport/export/preparation/export_source.h"
#include "platform/framework/files/temp_folder.h"

namespace zandrel {

// The cache that an export writes. In a work folder W, for the map M:
//
//                           Root    CacheFolder
//   dataset, loose ".tpk"   W       W/M
//   ".tpk" of bundles       W/M     W/M/v101/M
//   ".tpkx"                 W       W/M, with "tile" in place of "_alllayers"
class ExportTarget {
 public:
  // Makes the folders and writes the configuration, which replaces an earlier one. The recorded extent is widened.
  HRESULT Create(const ExportRequest& request, const ExportSource& source, const FileSystemPath& work_folder,
                 const Envelope& extent, IGPMessages& messages);

  // "Layers" for a map without a name.
  const std::string& MapName() const { return map_name_; }
  const CacheStorageInfo& Storage() const { return storage_; }

  const FileSystemPath& Root() const { return root_; }
  // W/M, which holds all the tiles of this export and nothing of another map.
  const FileSystemPath& MapFolder() const { return map_folder_; }
  // Whether `MapFolder` is new. One that was there before holds somebody's cache.
  bool MadeMapFolder() const { return made_map_folder_; }
  const FileSystemPath& CacheFolder() const { return cache_folder_; }
  FileSystemPath LevelFolder(int level) const;

  // What conf.cdi says.
  HRESULT ReadExtent(Envelope& extent) const;

 private:
  HRESULT LayOut(const ExportRequest& request, const ExportSource& source, FileSystemPath base);
  HRESULT WriteConfiguration(const CacheInfo& cache, const Envelope& extent) const;

  std::string map_name_;
  CacheStorageInfo storage_;
  SpatialReference reference_;
  bool is_tpkx_style_ = false;
  FileSystemPath root_;
  FileSystemPath map_folder_;
  bool made_map_folder_ = false;
  FileSystemPath cache_folder_;
  TempFolder scratch_;  // Stands in for the work folder of a package from a web tile server.
};

}  // namespace zandrel
