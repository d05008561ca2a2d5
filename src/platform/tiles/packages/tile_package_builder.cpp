#include "platform/tiles/packages/tile_package_builder.h"

#include "platform/com/error_info.h"
#include "platform/framework/files/temp_folder.h"
#include "platform/geometry/geometry_json.h"
#include "platform/geometry/projection.h"
#include "platform/tiles/packages/internal/package_writer.h"
#include "platform/tiles/packages/item_info_file.h"
#include "platform/tiles/scheme/cache_info_json.h"
#include "platform/tiles/scheme/cache_info_xml.h"
#include "platform/tiles/storage/cache_configuration.h"
#include "platform/tiles/storage/cache_layout.h"
#include "platform/tiles/transfer/cache_tile_copier.h"

namespace zandrel {
namespace {

using namespace CacheUtils;

constexpr char kClassicFolder[] = "v101";
constexpr char kDescriptionsFolder[] = "servicedescriptions";
constexpr double kPackageVersion = 1.0;

// A cache that is ready to be packed.
struct PackedCache {
  FileSystemPath folder;
  FileSystemPath bundles;  // Holds the level folders.
  CacheInfo info;
  int min_level = -1;
  int max_level = -1;
  Envelope wgs84_extent;
  TempFolder work;
};

HRESULT FindClassicCache(const FileSystemPath& folder, FileSystemPath& cache_folder) {
  for (const FileSystemPath& parent : {folder / kClassicFolder, folder}) {
    if (!parent.IsDirectory()) continue;
    std::vector<FileSystemPath> candidates;
    RETURN_IF_FAILED(parent.List(candidates));
    candidates.push_back(parent);
    for (const FileSystemPath& candidate : candidates) {
      if (!(candidate / kConfigurationFile).IsFile()) continue;
      cache_folder = candidate;
      return S_OK;
    }
  }
  return Fail(E_FILENOTFOUND, "There is no cache to pack in '{}'.", folder.Text());
}

HRESULT BundleLooseTiles(const FileSystemPath& work_parent, ITrackCancel* cancel, PackedCache& cache) {
  RETURN_IF_FAILED(cache.work.Create(work_parent));
  const CacheInfo loose = cache.info;
  cache.info.storage = {};
  for (const LODInfo& lod : loose.tiling.lods) {
    const std::string name = GenerateLevelSubDirName(lod.level);
    RETURN_IF_FAILED(
        CopyCacheLevel({cache.bundles / name, loose}, {cache.work.Path() / name, cache.info}, lod.level, {}, cancel));
  }
  cache.bundles = cache.work.Path();
  return S_OK;
}

HRESULT Prepare(const FileSystemPath& package, ITrackCancel* cancel, PackedCache& cache) {
  RETURN_IF_FAILED(ReadCacheFolder(cache.folder, cache.info));
  cache.bundles = cache.folder / ((cache.folder / kTileFolder).IsDirectory() ? kTileFolder : kAllLayersFolder);
  if (!cache.info.storage.IsCompact()) RETURN_IF_FAILED(BundleLooseTiles(package.Absolute().Parent(), cancel, cache));

  for (const LODInfo& lod : cache.info.tiling.lods) {
    const FileSystemPath level_folder = cache.bundles / GenerateLevelSubDirName(lod.level);
    std::vector<FileSystemPath> files;
    if (level_folder.IsDirectory()) RETURN_IF_FAILED(level_folder.List(files));
    if (files.empty()) continue;
    cache.min_level = cache.min_level < 0 ? lod.level : std::min(cache.min_level, lod.level);
    cache.max_level = std::max(cache.max_level, lod.level);
  }

  cache.info.extent.spatial_reference = cache.info.tiling.spatial_reference;
  return cache.info.extent.IsEmpty() ? S_OK : Project(cache.info.extent, SpatialReference::Wgs84(), cache.wgs84_extent);
}

std::string ItemInfoXml(const std::string& title, const Envelope& wgs84_extent, const std::optional<ItemInfo>& given) {
  ItemInfo item = given.value_or(ItemInfo{});
  if (item.title.empty()) item.title = title;
  if (!wgs84_extent.IsEmpty()) item.extent = wgs84_extent;
  return ToXml(item).ToString();
}

JsonObject DescribeImageService(const std::string& name, const TilePackageOptions::ImageService& service,
                                const CacheInfo& cache) {
  return {{"name", name},
          {"extent", ToJson(service.full_extent)},
          {"initialExtent", ToJson(service.full_extent)},
          {"fullExtent", ToJson(service.full_extent)},
          {"minScale", service.min_scale},
          {"maxScale", service.max_scale},
          {"singleFusedMapCache", true},
          {"tileInfo", JSONSerializerCarto::QueryJSONTileCacheInfo(cache.tiling, cache.image)}};
}

HRESULT WriteClassicLayout(const FileSystemPath& folder, const std::string& name, const PackedCache& cache,
                           const TilePackageOptions& options, PackageWriter& writer) {
  const std::string configuration = ToXml(cache.info).ToString();
  RETURN_IF_FAILED(writer.AddText("kelminfo/iteminfo.xml", ItemInfoXml(name, cache.wgs84_extent, options.item)));
  RETURN_IF_FAILED(writer.AddText("kelminfo/tilingservice.xml", configuration));

  // An image service has no map, and importers look for its cache directly in "v101".
  std::string prefix = std::string(kClassicFolder) + "/";
  if (options.image_service) {
    const JsonObject description{{"name", "ImageServer"},
                                 {"contents", DescribeImageService(name, *options.image_service, cache.info)}};
    RETURN_IF_FAILED(
        writer.AddText(kDescriptionsFolder + std::string("/imageserver/imageserver.json"), description.ToString()));
  } else {
    RETURN_IF_FAILED(writer.AddFolder(kDescriptionsFolder, folder / kDescriptionsFolder));
    if (cache.folder != folder / kClassicFolder) prefix += cache.folder.FileName() + "/";
  }

  RETURN_IF_FAILED(writer.AddText(prefix + kConfigurationFile, configuration));
  for (const char* file : {kExtentFile, kPropertiesFile}) {
    RETURN_IF_FAILED(writer.AddFile(prefix + file, cache.folder / file));
  }
  return writer.AddFolder(prefix + kAllLayersFolder, cache.bundles);
}

void FillIn(JsonObject& object, const JsonObject& defaults) {
  for (const JsonMember& member : defaults) {
    if (!object.Has(member.name)) object.Set(member.name, member.value);
  }
}

JsonObject MakeRoot(const std::string& name, const PackedCache& cache, const TilePackageOptions& options) {
  const SpatialReference& reference = cache.info.tiling.spatial_reference;
  JsonObject root = options.tile_layer->Clone();
  // How the packed tiles are stored is known only here: the caller describes the cache that they were exported from.
  for (const JsonMember& member : JSONSerializerCarto::QueryJSONCacheInfo(cache.info)) {
    if (member.name != "fullExtent") root.Set(member.name, member.value);
  }
  root.Set("version", kPackageVersion);
  root.Set("tileBundlesPath", std::string("./") + kTileFolder);
  if (options.image_service) FillIn(root, DescribeImageService(name, *options.image_service, cache.info));
  FillIn(root, {{"name", name},
                {"spatialReference", ToJson(reference)},
                {"units", reference.IsGeographic()         ? "kelmDecimalDegrees"
                          : reference.MetersPerUnit() == 1 ? "kelmMeters"
                                                           : "kelmUnknownUnits"},
                {"minLOD", cache.min_level},
                {"maxLOD", cache.max_level},
                {"resampling", false},
                {"initialExtent", ToJson(cache.info.extent)},
                {"fullExtent", ToJson(cache.info.extent)}});
  return root;
}

HRESULT WriteCompactLayout(const std::string& name, const PackedCache& cache, const TilePackageOptions& options,
                           PackageWriter& writer) {
  JsonObject item{{"version", kPackageVersion}, {"title", name}, {"extent", ToJson(cache.wgs84_extent)}};
  if (options.item) {
    const ItemInfo& given = *options.item;
    if (!given.title.empty()) item.Set("title", given.title);
    for (const auto& [member, text] : {std::pair{"snippet", &given.snippet},
                                       {"description", &given.description},
                                       {"accessInformation", &given.access_information},
                                       {"licenseInfo", &given.license_info}}) {
      if (!text->empty()) item.Set(member, *text);
    }
    if (!given.tags.empty()) {
      JsonArray tags;
      for (const std::string& tag : given.tags) tags.Add(tag);
      item.Set("tags", tags);
    }
  }
  RETURN_IF_FAILED(writer.AddText(kRootFile, MakeRoot(name, cache, options).ToString()));
  RETURN_IF_FAILED(writer.AddText("iteminfo.json", item.ToString()));
  return writer.AddFolder(kTileFolder, cache.bundles);
}

}  // namespace

HRESULT BuildTilePackage(const FileSystemPath& folder, const FileSystemPath& package, const TilePackageOptions& options,
                         ITrackCancel* cancel) {
  PackedCache cache{folder};
  if (!options.tile_layer) {
    cache.folder = options.cache_folder;
    if (cache.folder.IsEmpty()) RETURN_IF_FAILED(FindClassicCache(folder, cache.folder));
  }
  RETURN_IF_FAILED(Prepare(package, cancel, cache));

  PackageWriter writer(cancel);
  RETURN_IF_FAILED(writer.Open(package));
  RETURN_IF_FAILED(options.tile_layer ? WriteCompactLayout(package.BaseName(), cache, options, writer)
                                      : WriteClassicLayout(folder, package.BaseName(), cache, options, writer));
  return writer.Commit();
}

}  // namespace zandrel
