#include "caching/exportimport/export/preparation/export_target.h"

#include "platform/com/error_info.h"
#include "platform/framework/clock.h"
#include "platform/tiles/storage/cache_configuration.h"
#include "platform/tiles/storage/cache_layout.h"

namespace zandrel {
namespace {

using namespace CacheUtils;

constexpr int kWriteAttempts = 4;
constexpr Duration kWritePause = std::chrono::milliseconds(100);

CacheInfo DescribeTarget(const ExportRequest& request, const CacheInfo& source) {
  CacheInfo target = source;
  target.storage = {request.storage_format,
                    request.storage_format == StorageFormat::kExploded ? 0 : kDefaultBundleSize};
  if (const std::optional<int> quality = request.options.recompress_quality) {
    target.image.compression_quality = *quality;
  }
  return target;
}

bool Overlap(const FileSystemPath& a, const FileSystemPath& b) {
  const FileSystemPath first = a.Absolute().Native();
  const FileSystemPath second = b.Absolute().Native();
  return first.IsWithin(second) || second.IsWithin(first);
}

}  // namespace

HRESULT ExportTarget::Create(const ExportRequest& request, const ExportSource& source,
                             const FileSystemPath& work_folder, const Envelope& extent, IGPMessages& messages) {
  const CacheInfo cache = DescribeTarget(request, source.Cache());
  storage_ = cache.storage;
  reference_ = cache.tiling.spatial_reference;
  RETURN_IF_FAILED(LayOut(request, source, work_folder));
  if (Overlap(map_folder_, source.CacheFolder())) {
    return Fail(E_INVALIDARG, "The export would overwrite the service's own cache. Choose another folder.");
  }

  made_map_folder_ = !map_folder_.Exists();
  if (FAILED(cache_folder_.CreateDirectories()) && !request.copy_data_from_server) {
    messages.AddError(Message::kCacheFolderUnreachable);
    return E_FAIL;
  }
  if (const HRESULT hr = WriteConfiguration(cache, extent); FAILED(hr)) {
    messages.AddError(Message::kCannotWriteCacheConfiguration);
    return hr;
  }
  // It tells an elevation cache from a map cache, so an export without it would not be the cache it claims.
  if (const FileSystemPath properties = source.CacheFolder() / kPropertiesFile; properties.IsFile()) {
    if (const HRESULT hr = properties.CopyTo(cache_folder_ / kPropertiesFile); FAILED(hr)) {
      messages.AddError(Message::kCannotWriteCacheConfiguration);
      return hr;
    }
  }
  return S_OK;
}

HRESULT ExportTarget::LayOut(const ExportRequest& request, const ExportSource& source, FileSystemPath base) {
  const bool is_bundled_tpk = request.MakesPackage(StorageFormat::kCompact);
  is_tpkx_style_ = request.MakesPackage(StorageFormat::kCompactV2);
  if (source.IsWebTileServer() && (is_bundled_tpk || is_tpkx_style_)) {
    RETURN_IF_FAILED(scratch_.Create(SystemTempFolder(), "E"));
    base = scratch_.Path();
  }

  map_name_ = source.MapName().empty() ? "Layers" : source.MapName();
  RETURN_IF_FAILED(base.Child(map_name_, map_folder_));
  root_ = is_bundled_tpk ? map_folder_ : base;
  cache_folder_ = is_bundled_tpk ? map_folder_ / "v101" / map_name_ : map_folder_;
  return S_OK;
}

HRESULT ExportTarget::WriteConfiguration(const CacheInfo& cache, const Envelope& extent) const {
  HRESULT hr = E_FAIL;
  for (int attempt = 0; attempt < kWriteAttempts && FAILED(hr); ++attempt) {
    hr = WriteCacheInfo(cache_folder_ / kConfigurationFile, cache);
    if (FAILED(hr)) Sleep(kWritePause);
  }
  RETURN_IF_FAILED(hr);
  return AppendExtentToCDI(cache_folder_ / kExtentFile, extent);
}

FileSystemPath ExportTarget::LevelFolder(int level) const {
  return cache_folder_ / TilesFolderName(is_tpkx_style_) / GenerateLevelSubDirName(level);
}

HRESULT ExportTarget::ReadExtent(Envelope& extent) const {
  RETURN_IF_FAILED(ReadCacheExtent(cache_folder_ / kExtentFile, extent));
  extent.spatial_reference = reference_;
  return S_OK;
}

}  // namespace zandrel
