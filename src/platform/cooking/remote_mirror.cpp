/*
 * Fetches the files of a cache from a cloud store on demand and later removes from the store those
 * that have disappeared locally. Both halves share a map that notes, for each file asked for,
 * whether the store has it. Deleting goes by these notes alone, so it belongs after the local
 * changes and leaves alone any file that was never fetched.
 */
#include "platform/cooking/remote_mirror.h"

#include "platform/framework/text/text.h"
#include "platform/tiles/storage/cache_layout.h"

namespace zandrel {

RemoteMirror::RemoteMirror(std::shared_ptr<RemoteStore> store, std::string key, FileSystemPath folder)
    : store_(std::move(store)), key_(std::move(key)), folder_(std::move(folder)) {}

HRESULT RemoteMirror::FetchTiles(const FileSystemPath& level_folder, const CacheInfo& cache, const TileRange& range) {
  if (cache.storage.IsCompact()) {
    // Only the first tile is looked at, so the range must not reach into a second bundle.
    const TileRange block = TileRange::BlockAt(range.first_row, range.first_column, cache.storage.BundleSize());
    const FileSystemPath bundle = level_folder / CacheUtils::GetBlocksFileName(block.first_row, block.first_column);
    RETURN_IF_FAILED(Fetch(bundle));
    return Fetch(bundle.WithExtension(CacheUtils::kBundleIndexExtension));
  }

  // A tile of a mixed cache may be in either format, so both files are asked for.
  const auto formats = EqualsNoCase(cache.image.format, "MIXED") ? std::vector<std::string>{"JPEG", "PNG32"}
                                                                 : std::vector{cache.image.format};
  for (int row = range.first_row; row <= range.last_row; ++row) {
    for (int column = range.first_column; column <= range.last_column; ++column) {
      for (const std::string& format : formats) {
        RETURN_IF_FAILED(Fetch(CacheUtils::GetTileFile(level_folder, format, row, column)));
      }
    }
  }
  return S_OK;
}

HRESULT RemoteMirror::Fetch(const FileSystemPath& file) {
  // Files that the store lacks are noted too. Asking again could otherwise overwrite a local file
  // that has changed since.
  if (is_in_store_.contains(file.Text())) return S_OK;
  RETURN_IF_FAILED(file.Parent().CreateDirectories());
  const HRESULT hr = store_->FetchObject(KeyOf(file.Text()), file);
  RETURN_IF_FAILED(hr);
  // S_FALSE passes the check above and is noted as false. A failed fetch leaves no note, so the
  // next call tries again.
  is_in_store_[file.Text()] = hr == S_OK;
  return S_OK;
}

HRESULT RemoteMirror::DeleteVanishedFiles() {
  for (auto& [file, is_in_store] : is_in_store_) {
    if (!is_in_store || FileSystemPath(file).Exists()) continue;
    RETURN_IF_FAILED(store_->DeleteObject(KeyOf(file)));
    // Cleared only after the deletion has succeeded, so a call after a failure takes up the files
    // that remain.
    is_in_store = false;
  }
  return S_OK;
}

}  // namespace zandrel
