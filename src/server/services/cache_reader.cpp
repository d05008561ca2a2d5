/*
 * Finds the tile cache of a map or image service, on disk or in a cloud store, and reads and
 * counts its tiles. Open comes first: Locate sets `folder_` to the place of the cache, and the
 * configuration found there fills `info_`. With no configuration `info_` stays empty, so callers
 * must ask Exists() before counting tiles, while ReadTile asks by itself. For a cloud cache
 * `folder_` is a temporary folder, into which tile files are brought when a read or a count needs
 * them.
 */
#include "server/services/cache_reader.h"

#include "platform/client/cloud/cloud_cache.h"
#include "platform/framework/text/text.h"
#include "platform/mapping/document/map_document.h"
#include "platform/tiles/scheme/tile_grid.h"
#include "platform/tiles/storage/cache_configuration.h"
#include "platform/tiles/storage/cache_layout.h"
#include "platform/tiles/storage/tile_store.h"
#include "server/services/extracted_cache.h"

namespace zandrel::server {
namespace {

// Empty for an image service, whose cache has no folder of that kind, and for a map service that serves only its
// cache, whose map is named by the cache's folder.
HRESULT ReadMapName(const Service& service, std::string& name) {
  // Here the empty name is a success, and the map document is not opened.
  if (service.Type() != ServiceType::kMapServer || service.IsCacheOnly()) return S_OK;
  MapDocument document;
  RETURN_IF_FAILED(MapDocument::Load(service.Property("filePath"), document));
  name = document.maps.front().name;
  return S_OK;
}

// The files of which one or two hold a tile.
std::vector<FileSystemPath> FilesOfTile(const CacheInfo& cache, const FileSystemPath& level, int row, int column) {
  if (cache.storage.IsCompact()) {
    // A bundle is named by the first row and column of its block, so each tile of a block leads to
    // the same two files: the bundle and its index.
    const TileRange block = TileRange::BlockAt(row, column, cache.storage.BundleSize());
    const FileSystemPath bundle = level / CacheUtils::GetBlocksFileName(block.first_row, block.first_column);
    return {bundle, bundle.WithExtension(CacheUtils::kBundleIndexExtension)};
  }
  if (!EqualsNoCase(cache.image.format, "MIXED"))
    return {CacheUtils::GetTileFile(level, cache.image.format, row, column)};
  // In a mixed cache the format of a tile is not known before it is read, so both names are given;
  // Fetch does not mind the one that is missing.
  return {CacheUtils::GetTileFile(level, "JPEG", row, column), CacheUtils::GetTileFile(level, "PNG32", row, column)};
}

}  // namespace

HRESULT CacheReader::Open(DataStoreRegistry& data_stores, const Service& service) {
  // A service of another type succeeds without a cache, and Exists() stays false.
  if (!service.IsMapOrImage()) return S_OK;
  RETURN_IF_FAILED(Locate(data_stores, service));
  // Either file is enough to make the service cached; without both, `info_` stays empty and that
  // is no failure.
  if (!(folder_ / CacheUtils::kConfigurationFile).IsFile() && !(folder_ / CacheUtils::kRootFile).IsFile()) return S_OK;
  CacheInfo info;
  RETURN_IF_FAILED(CacheUtils::ReadCacheFolder(folder_, info));
  // Set only after the whole configuration was read, so a failed read does not make Exists() true.
  info_ = std::move(info);
  return S_OK;
}

HRESULT CacheReader::ReadTile(int level, int row, int column, std::string& bytes) const {
  // Exists() must be asked first, since the next test dereferences `info_`. A level, row or column
  // out of range is a missing tile, not an error.
  if (!Exists() || !info_->tiling.FindLevel(level) || !TileRange::All().Contains(row, column)) return S_FALSE;
  const FileSystemPath folder = LevelFolder(level);
  // For a compact cache this brings the bundle that holds the tile and its index, not the tile
  // alone.
  if (cloud_.IsCloudStore()) {
    for (const FileSystemPath& file : FilesOfTile(*info_, folder, row, column)) RETURN_IF_FAILED(Fetch(file));
  }
  return TileStore(folder, *info_).Read(row, column, bytes);
}

// Worked out from the tiling scheme alone, without touching a file. `info_` must be set.
int64_t CacheReader::TilesUnder(const Envelope& extent, const LODInfo& lod) const {
  return TileGrid(info_->tiling, lod).RangeOf(extent).Count();
}

HRESULT CacheReader::CountTiles(const Envelope& extent, const LODInfo& lod, int64_t& tiles) const {
  const FileSystemPath folder = LevelFolder(lod.level);
  // Measure looks at local files, so the whole folder of the level is fetched first, even when
  // `extent` covers little of it.
  if (cloud_.IsCloudStore()) RETURN_IF_FAILED(FetchFolder(folder));
  TileTotals totals;
  RETURN_IF_FAILED(TileStore(folder, *info_).Measure(TileGrid(info_->tiling, lod).RangeOf(extent), totals));
  tiles = totals.tiles;
  return S_OK;
}

// The places are tried in a fixed order: an extracted cache, the store of "cacheStoreId", a
// "cacheDir" that is a cloud path, and last a "cacheDir" on disk.
HRESULT CacheReader::Locate(DataStoreRegistry& data_stores, const Service& service) {
  std::string map_name;
  // Done before a place is chosen, so a map document that cannot be loaded ends the search
  // wherever the cache lies.
  RETURN_IF_FAILED(ReadMapName(service, map_name));
  const std::string name = service.Id().FullName();
  const bool is_image = service.Type() == ServiceType::kImageServer;
  // An image service has no map name either, but there is none to look for in its cache.
  const bool deduce_map_name = !is_image && service.IsCacheOnly();
  const std::string directory = service.Property("cacheDir");
  DataStoreItem store;

  if (service.IsExtractedCache()) return EnterExtractedCache(data_stores, service);
  if (const std::string store_id = service.Property("cacheStoreId"); !store_id.empty()) {
    RETURN_IF_FAILED(data_stores.Find(store_id, WithSecrets::kYes, store));
    const std::string path = service.Property("pathInCachedStore");
    if (store.Kind() != DataStoreKind::kFolder) {
      // The root is cut off by its length, so the path must begin with it; std::min keeps substr
      // from throwing on a shorter path, which gives an empty folder.
      return EnterCloudStore(store, path.substr(std::min(path.size(), CacheUtils::kCloudCacheRoot.size())), map_name,
                             deduce_map_name);
    }
    folder_ = path;
  } else if (CacheUtils::IsCloudStorePath(directory)) {
    RETURN_IF_FAILED(data_stores.Find(FileSystemPath(directory).Text(), WithSecrets::kYes, store));
    return EnterCloudStore(store, CacheUtils::ServiceCacheFolderName(name, is_image), map_name, deduce_map_name);
  } else {
    RETURN_IF_FAILED(CacheUtils::GetServiceCacheFolder(directory, name, is_image, folder_));
  }
  // These caches lie directly in the service's folder; the others lie one level deeper, in a
  // folder named by the map.
  if (is_image || CacheUtils::IsTpkxStyleService(folder_)) return S_OK;
  if (map_name.empty()) return FindMapFolder();
  // Works on a copy, since `folder_` also receives the result.
  return FileSystemPath(folder_).Child(map_name, folder_);
}

// Takes the first match in the order of the listing. Without one `folder_` is unchanged, and Open
// looks for a configuration in the service's folder itself.
HRESULT CacheReader::FindMapFolder() {
  std::vector<FileSystemPath> entries;
  if (folder_.IsDirectory()) RETURN_IF_FAILED(folder_.List(entries));
  for (const FileSystemPath& entry : entries) {
    if ((entry / CacheUtils::kConfigurationFile).IsFile()) {
      folder_ = entry;
      return S_OK;
    }
  }
  return S_OK;
}

std::string CacheReader::MapName() const {
  return cloud_.IsCloudStore() ? map_name_ : CacheUtils::IsTpkxStyleService(folder_) ? "" : folder_.FileName();
}

// The order counts: the store is set before it is asked for files, and the working location is
// taken once the cache has been entered.
HRESULT CacheReader::EnterCloudStore(const DataStoreItem& item, std::string_view folder, std::string_view map_name,
                                     bool deduce_map_name) {
  std::shared_ptr<CloudStore> store;
  RETURN_IF_FAILED(CacheUtils::GetCloudStore(item, store));
  cloud_.PutCloudStore(store);
  RETURN_IF_FAILED(cloud_.CreateTempLocation());
  // A root file means that the cache has no map folder, so even a name read from the map document
  // is dropped.
  const bool has_root = cloud_.CloudFileExists(fmt::format("{}/{}", folder, CacheUtils::kRootFile));
  std::string name(map_name);
  if (!has_root && name.empty() && deduce_map_name) RETURN_IF_FAILED(cloud_.DeduceDataFrameName(folder, name));
  map_name_ = has_root ? "" : name;
  RETURN_IF_FAILED(cloud_.EnterCache(folder, map_name_));
  folder_ = cloud_.GetWorkingLocation();
  return cloud_.DownloadFiles(CacheUtils::CloudStorageHelper::WithStatus::kNo);
}

HRESULT CacheReader::EnterExtractedCache(DataStoreRegistry& data_stores, const Service& service) {
  ExtractedCache cache;
  RETURN_IF_FAILED(ExtractedCache::Open(data_stores, service, cache));
  // Without a cloud store the cache is a plain folder, which is read in place.
  if (!cache.top) {
    folder_ = cache.folder;
    return S_OK;
  }
  cloud_.PutCloudStore(cache.top);
  RETURN_IF_FAILED(cloud_.CreateTempLocation());
  RETURN_IF_FAILED(cloud_.EnterCache(cache.path, ""));
  folder_ = cloud_.GetWorkingLocation();
  return cloud_.DownloadFiles(CacheUtils::CloudStorageHelper::WithStatus::kNo);
}

// Both layouts must be told apart here, as reading, counting and fetching all take their level
// folder from this method.
FileSystemPath CacheReader::LevelFolder(int level) const {
  if (!CacheUtils::IsTpkxStyleService(folder_)) return CacheUtils::GetLevelFolder(folder_, level);
  return folder_ / CacheUtils::kTileFolder / CacheUtils::GenerateLevelSubDirName(level);
}

HRESULT CacheReader::Fetch(const FileSystemPath& file) const {
  RETURN_IF_FAILED(file.Parent().CreateDirectories());
  const HRESULT hr = cloud_.Store()->Download(NameInStore(file), file);
  // A file that the store lacks is no failure: the caller may have asked for both formats of a
  // tile, or for a bundle that was never made. Any other error is passed on.
  return hr == E_FILENOTFOUND ? S_OK : hr;
}

// Goes down through all subfolders and stops at the first failure; files that were already brought
// stay.
HRESULT CacheReader::FetchFolder(const FileSystemPath& folder) const {
  std::vector<CloudEntry> entries;
  RETURN_IF_FAILED(cloud_.Store()->List(NameInStore(folder), entries));
  for (const CloudEntry& entry : entries) {
    FileSystemPath path;
    RETURN_IF_FAILED(folder.Child(entry.name, path));
    RETURN_IF_FAILED(entry.is_folder ? FetchFolder(path) : Fetch(path));
  }
  return S_OK;
}

std::string CacheReader::NameInStore(const FileSystemPath& path) const {
  // The added one drops the separator: with `folder_` "/tmp/c", "/tmp/c/L00/R1" is cut at 7 and
  // gives "L00/R1". The path must lie below `folder_`; for `folder_` itself substr would throw.
  return path.Text().substr(folder_.Text().size() + 1);
}

}  // namespace zandrel::server
