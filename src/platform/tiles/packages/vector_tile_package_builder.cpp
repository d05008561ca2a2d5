#include "platform/tiles/packages/vector_tile_package_builder.h"

#include <algorithm>

#include "platform/com/error_info.h"
#include "platform/framework/files/temp_folder.h"
#include "platform/geometry/geometry_json.h"
#include "platform/geometry/projection.h"
#include "platform/tiles/packages/internal/package_writer.h"
#include "platform/tiles/packages/item_info_file.h"
#include "platform/tiles/packages/vector_cache.h"
#include "platform/tiles/scheme/cache_info_json.h"
#include "platform/tiles/storage/cache_layout.h"
#include "platform/tiles/transfer/cache_tile_copier.h"

namespace zandrel {
namespace {

using CacheUtils::kRootFile;
using CacheUtils::kTileFolder;

constexpr char kExtension[] = ".vtpk";
constexpr char kTopFolder[] = "p12";

void DescribeExport(const VectorTileExport& request, const Geometry& area, const CacheInfo& cache, JsonObject& root) {
  // Readers enlarge the tiles of the last level, so the export must not claim levels beyond those that were cooked.
  const int last_cooked = std::max(root["maxLOD"].AsInt().value_or(request.max_level), request.min_level);
  root.Set("minLOD", request.min_level);
  root.Set("maxLOD", std::min(request.max_level, last_cooked));
  if (!area.IsNull()) {
    const Envelope extent = cache.extent.IsEmpty() ? area.Extent() : area.Extent().Intersection(cache.extent);
    root.Set("initialExtent", ToJson(extent));
    root.Set("fullExtent", ToJson(extent));
  }
  // The query may hold a token.
  const std::string url = request.service_url.substr(0, request.service_url.find('?'));
  if (!url.empty()) root.Set("sourceServiceUrl", url);
}

HRESULT ExportCache(const VectorTileExport& request, const FileSystemPath& target, ITrackCancel* cancel) {
  const FileSystemPath& source = request.cache_folder;
  JsonObject root;
  CacheInfo cache;
  Geometry area;
  RETURN_IF_FAILED(JsonObject::ReadFile(source / kRootFile, root));
  RETURN_IF_FAILED(FromJson(root, cache));
  if (!request.area.IsEmpty()) RETURN_IF_FAILED(Project(request.area, cache.tiling.spatial_reference, area));

  RETURN_IF_FAILED((target / kTileFolder).CreateDirectories());
  for (const LODInfo& lod : cache.tiling.lods) {
    if (lod.level < request.min_level || lod.level > request.max_level) continue;
    const std::string name = CacheUtils::GenerateLevelSubDirName(lod.level);
    RETURN_IF_FAILED(CopyCacheLevel({source / kTileFolder / name, cache}, {target / kTileFolder / name, cache},
                                    lod.level, area, cancel));
  }
  if ((source / kVectorResourcesFolder).Exists()) {
    RETURN_IF_FAILED((source / kVectorResourcesFolder).CopyTo(target / kVectorResourcesFolder));
  }
  if ((source / kTileMapFolder).Exists()) RETURN_IF_FAILED(WriteTileMap(target, cache));

  DescribeExport(request, area, cache, root);
  return (target / kRootFile).Write(root.ToString());
}

}  // namespace

HRESULT BuildVectorTilePackage(const VectorTileExport& request, ITrackCancel* cancel) {
  if (request.target.IsEmpty() || request.target.Absolute().IsWithin(request.cache_folder.Absolute())) {
    return Fail(E_INVALIDARG, "Vector tiles must be exported to a folder outside their cache.");
  }
  if (request.package.IsEmpty()) return ExportCache(request, request.target, cancel);

  const FileSystemPath package =
      request.package.HasExtension(kExtension) ? request.package : FileSystemPath(request.package.Text() + kExtension);
  // The caller may have made the target for this export. It goes only if it is empty.
  if (request.target.IsDirectory()) IgnoreFailure(request.target.Delete());
  TempFolder work;
  RETURN_IF_FAILED(work.Create(request.target.Absolute().Parent()));
  RETURN_IF_FAILED(ExportCache(request, work.Path(), cancel));

  PackageWriter writer(cancel);
  RETURN_IF_FAILED(writer.Open(package));
  RETURN_IF_FAILED(writer.AddFolder(kTopFolder, work.Path()));
  if (request.item) {
    ItemInfo item = *request.item;
    if (item.title.empty()) item.title = package.BaseName();
    RETURN_IF_FAILED(writer.AddText("kelminfo/iteminfo.xml", ToXml(item).ToString()));
  }
  return writer.Commit();
}

}  // namespace zandrel
