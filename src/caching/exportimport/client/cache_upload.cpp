#include "caching/exportimport/client/cache_upload.h"

#include "caching/jobs/master/level_selection.h"
#include "platform/com/error_info.h"
#include "platform/framework/settings/environment.h"
#include "platform/tiles/storage/cache_configuration.h"
#include "platform/tiles/storage/cache_layout.h"
#include "platform/tiles/transfer/cache_tile_copier.h"
#include "portal/archive/archive_writer.h"

namespace zandrel {
namespace {

// Bundles are copied as they are, so they keep their size. Loose tiles are bundled.
CacheStorageInfo StagedStorage(const CacheStorageInfo& source, const CacheStorageInfo& service) {
  if (source.IsCompact()) return source;
  return {StorageFormat::kCompact,
          service.format == StorageFormat::kCompact ? service.BundleSize() : kDefaultBundleSize};
}

HRESULT CopyBundle(const FileSystemPath& source_level, const FileSystemPath& staged_level, const TileRange& block) {
  const FileSystemPath bundle = source_level / CacheUtils::GetBlocksFileName(block.first_row, block.first_column);
  RETURN_IF_FAILED(bundle.CopyTo(staged_level / bundle.FileName()));
  const FileSystemPath index = bundle.WithExtension(CacheUtils::kBundleIndexExtension);
  return index.Exists() ? index.CopyTo(staged_level / index.FileName()) : S_OK;
}

HRESULT StageBlocks(const CacheLevelFolder& source, const CacheLevelFolder& staged, int level,
                    const std::vector<TileRange>& blocks, ITrackCancel* cancel) {
  RETURN_IF_FAILED(staged.path.CreateDirectories());
  for (const TileRange& block : blocks) {
    if (IsCancelled(cancel)) return Fail(E_ABORT, "{}", MessageText(Message::kCancelled));
    const TileCopyOptions whole{.block = block, .level = level, .replace_existing_tiles = true};
    RETURN_IF_FAILED(source.cache.storage.IsCompact() ? CopyBundle(source.path, staged.path, block)
                                                      : CacheTileCopier().Copy(source, staged, whole, cancel));
  }
  return S_OK;
}

// `items` receives what belongs in the archive. That includes each level's folder, so that the server can tell a level
// without tiles in the extent from one that the source does not have.
HRESULT StageLocalCacheCopy(const ImportSource& source, const ImportDestination& destination,
                            const std::vector<Envelope>& extents, const FileSystemPath& folder, ITrackCancel* cancel,
                            std::vector<FileSystemPath>& items) {
  CacheInfo staged = source.Cache();
  staged.storage = StagedStorage(staged.storage, destination.cache.storage);
  RETURN_IF_FAILED(CacheUtils::WriteCacheInfo(folder / CacheUtils::kConfigurationFile, staged));

  std::vector<FileSystemPath> level_folders;
  for (const LODInfo& lod : LevelsWithScales(destination.cache.tiling, destination.scales)) {
    const CacheLevelFolder level{source.LevelFolder(lod.level), source.Cache()};
    if (!level.path.IsDirectory()) continue;
    level_folders.push_back(CacheUtils::GetLevelFolder(folder, lod.level));
    std::vector<TileRange> blocks;
    RETURN_IF_FAILED(source.ListBlocks(destination.cache.tiling, lod, extents, blocks));
    RETURN_IF_FAILED(StageBlocks(level, {level_folders.back(), staged}, lod.level, blocks, cancel));
  }
  RETURN_IF_FAILED(folder.ListFilesRecursively(items));
  items.insert(items.end(), level_folders.begin(), level_folders.end());
  return S_OK;
}

// The content is 7z, whatever the name says: the server tells the format from the first bytes.
HRESULT ZipStagedCache(const std::vector<FileSystemPath>& items, const FileSystemPath& folder,
                       const FileSystemPath& archive) {
  kelmSevenZip::C7ZipWriter writer;
  RETURN_IF_FAILED(writer.CreateArchive(archive));
  return writer.CompressFiles(items, folder, kelmSevenZip::ArchiveFormat::k7z);
}

HRESULT UploadCacheArchive(const FileSystemPath& archive, const ServerAdmin& admin, std::string& path_on_server) {
  std::string id;
  UploadItem item;
  RETURN_IF_FAILED(admin.Upload(archive, id));
  RETURN_IF_FAILED(admin.GetUpload(id, item));
  if (item.path_on_server.empty() || item.file_name.empty()) {
    return Fail(E_FAIL, "The server does not tell where it has put the upload.");
  }
  path_on_server = item.path_on_server + '/' + item.file_name;
  return S_OK;
}

}  // namespace

HRESULT UploadCache(const ImportSource& source, const ImportDestination& destination,
                    const std::vector<Envelope>& extents, const ServerAdmin& admin, ITrackCancel* cancel,
                    IGPMessages& messages, std::string& path_on_server) {
  const FileSystemPath parent = GetEnvironmentVariable("VELTMPDIR").value_or(SystemTempFolder().Text());
  TempFolder staging;
  if (FAILED(staging.Create(parent, "L"))) {
    messages.AddError(Message::kCannotCreateFolder, (parent / "L...").Text());
    return E_FAIL;
  }

  std::vector<FileSystemPath> items;
  const FileSystemPath archive = staging.Path() / (staging.Path().FileName() + ".zip");
  HRESULT hr = StageLocalCacheCopy(source, destination, extents, staging.Path(), cancel, items);
  if (SUCCEEDED(hr)) hr = ZipStagedCache(items, staging.Path(), archive);
  if (SUCCEEDED(hr)) hr = UploadCacheArchive(archive, admin, path_on_server);
  if (SUCCEEDED(hr) || hr == E_ABORT) return hr;

  messages.AddError(Message::kCannotUploadCache);
  messages.AddMessage(fmt::format("What was staged for the upload is kept in '{}'.", staging.Keep().Text()));
  return E_FAIL;
}

}  // namespace zandrel
