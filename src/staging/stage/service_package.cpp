/*
 * Makes a tile package from a draft's map and cache. The service type, server version and cache
 * format decide the extension, and the extension and type decide which of three makers runs.
 * CreateServicePackage settles the output path first, then gathers the cache, item and level range
 * into one source, and hands that to the maker. GetTileCachePath stands apart and tells whether
 * the folder that the draft names can take a package.
 */
#include "staging/stage/service_package.h"

#include "platform/com/error_info.h"
#include "platform/framework/files/file.h"
#include "platform/framework/text/text.h"
#include "platform/mapping/definitions/definition_files.h"
#include "platform/mapping/definitions/service_constants.h"
#include "platform/stocktools/tile_packages.h"
#include "portal/names.h"
#include "portal/publishing/tool_runner.h"

namespace zandrel::staging {
namespace {

using enum DraftPropertyGroup;
namespace Constants = ServiceConstants;

// The first release whose servers read ".tpkx" packages.
constexpr double kFirstTpkxServer = 10.7;
constexpr char kDraftTilingScheme[] = "draft_tiling_scheme.xml";

// The draft may hold the number as a number or as text. An absent or unreadable one gives 0, so
// callers cannot tell it from a real zero.
double NumberProperty(const ServiceDraft& draft, std::string_view name) {
  const Variant& value = draft.Property(name, kServiceProperties);
  if (const std::optional<double> number = value.AsDouble()) return *number;
  return ParseDouble(value.Text()).value_or(0);
}

// The draft's cache, with the levels between its service's scales.
HRESULT MakeTilePackageSource(const PackageStaging& staging, bool vector_tiles, TilePackageSource& source) {
  const std::optional<CacheInfo>& cache = staging.draft.Manifest().tiling_scheme;
  if (!cache) return Fail(E_FAIL, "The draft has no tile cache description to make a package of.");
  // An empty extent is not checked, and neither is that of a map service, since the rule concerns
  // vector tiles alone.
  if (vector_tiles && !cache->extent.IsEmpty() && !IsValidVectorTileExtent(cache->extent, cache->tiling)) {
    return Fail(E_FAIL,
                "The draft's cache extent is not valid for vector tiles: it must lie right of and below the "
                "tile origin.");
  }
  // The cache is copied into the source, so the storage format that CreateServicePackage sets
  // later does not reach the draft.
  source = {.document = staging.document, .cache = *cache, .item = staging.draft.Manifest().item_info};
  if (source.item) source.item->thumbnail.clear();  // The package carries no picture.
  return GetLODRange(cache->tiling, NumberProperty(staging.draft, "minScale"),
                     NumberProperty(staging.draft, "maxScale"), source.min_level, source.max_level);
}

bool IsVectorTileService(const DraftFacts& facts) { return facts.service_type == ServiceType::kVectorTile; }

// What the service's configuration says of taking its tiles offline: nothing when it names no "exportTilesAllowed".
void ReadExportTileOptions(const ServiceDraft& draft, TilePackageSource& source) {
  const Variant& allowed = draft.Property("exportTilesAllowed", kServiceProperties);
  // Without a text here the maximum count is not read either, and both options keep their
  // defaults.
  if (!allowed.IsString()) return;
  source.export_tiles_allowed = EqualsNoCase(allowed.Text(), "true");
  const Variant& count = draft.Property("maxExportTilesCount", kServiceProperties);
  const std::optional<double> number = count.IsString() ? ParseDouble(count.Text()) : count.AsDouble();
  // The range is checked while the value is still a double, because converting one that does not
  // fit an int is undefined. So 0 and 3000000000 are ignored, and 100.9 becomes 100.
  if (number && *number >= 1 && *number <= 2147483647) source.max_export_tiles_count = static_cast<int>(*number);
}

// The tool's scheme: the draft's own tiling scheme file, or the draft's scheme written into the run's folder.
HRESULT TilingSchemeFileOf(const PackageStaging& staging, const CacheInfo& cache, FileSystemPath& file) {
  const std::string named = staging.draft.TextProperty(Constants::c_tileCacheSchemaFile, kManifest);
  // A scheme file that is named but not there is no error: the scheme is then written from the
  // cache into the run's folder.
  if (!named.empty() && FileSystemPath(named).IsFile()) {
    file = named;
    return S_OK;
  }
  file = staging.run_folder / kDraftTilingScheme;
  return WriteTilingServiceFile(file, cache);
}

HRESULT RunCreateMapTilePackage(const PackageStaging& staging, const TilePackageSource& source,
                                const FileSystemPath& output) {
  FileSystemPath scheme;
  RETURN_IF_FAILED(TilingSchemeFileOf(staging, source.cache, scheme));
  const std::optional<ItemInfo>& item = staging.draft.Manifest().item_info;
  const std::string summary = item && !item->snippet.empty() ? item->snippet : "Summary";
  // The placeholder tags serve only a draft without item information; an item with no tags passes
  // an empty text. The summary falls back for an empty snippet too.
  const std::string tags = item ? Join(item->tags, ",") : "My Tags";
  const TileImageInfo& image = source.cache.image;
  // The tool takes its arguments by position, so their order must stay: the lowest level is the
  // fifth and the highest comes last. The empty value holds the place of an argument that is not
  // given.
  return PortalUtils::ExecuteTool(
      "CreateMapTilePackage",
      {source.document.Text(), "EXISTING", output.Text(), image.format.empty() ? "PNG" : image.format, source.min_level,
       scheme.Text(), summary, tags, std::monostate{}, image.compression_quality > 0 ? image.compression_quality : 75,
       "tpkx", source.max_level});
}

}  // namespace

HRESULT PackageExtension(const ServiceDraft& draft, const DraftFacts& facts, std::string& extension) {
  if (facts.service_type == ServiceType::kMap) {
    const std::optional<CacheInfo>& cache = draft.Manifest().tiling_scheme;
    const bool compact_v2 = cache && cache->storage.format == StorageFormat::kCompactV2;
    // The tolerance lets a version that rounding has put a hair below 10.7 count as 10.7, while
    // 10.6 is still old. A version of 0 or less counts as unknown, not as old. A 10.6 server thus
    // gets ".tpk", unless the cache is already in compact format 2.
    const bool old_server = facts.server_version > 0 && facts.server_version < kFirstTpkxServer - 1e-9;
    extension = old_server && !compact_v2 ? ".tpk" : ".tpkx";
    return S_OK;
  }
  if (IsVectorTileService(facts)) {
    extension = ".vtpk";
    return S_OK;
  }
  // Answered apart from the other types, so that the message can name a way to stage the draft.
  if (facts.service_type == ServiceType::kScene &&
      EqualsNoCase(facts.service_sub_type, Constants::c_SceneServicePointCloud)) {
    return Fail(E_NOTIMPL,
                "Point-cloud scene packages (\".spk\") are not made. Stage the draft without "
                "cookTilesLocally.");
  }
  return Fail(E_FAIL, "A draft of this service type makes no package; only map and vector tile services do.");
}

HRESULT CreateServicePackage(const PackageStaging& staging, FileSystemPath& output) {
  std::string extension;
  RETURN_IF_FAILED(PackageExtension(staging.draft, staging.facts, extension));
  if (staging.document.IsEmpty() || output.IsEmpty()) return Fail(E_FAIL, "The package has no document or output.");
  const bool vector_tiles = IsVectorTileService(staging.facts);
  // The path is final before the check for an existing file, which must look at the file really
  // written. "/out/town.sd" with the caching folder "/cache" becomes "/cache/town.vtpk" for vector
  // tiles. The caller gets this path even when a later step fails.
  output = output.WithExtension(extension);
  if (!staging.tile_caching_folder.IsEmpty()) output = staging.tile_caching_folder / output.FileName();
  // The package is the run's output, and takes the place of a file only as an output would.
  if (output.Exists() && !staging.overwrite_output) {
    return Fail(E_FAIL, "The output '{}' exists. Delete it, or let the tool overwrite outputs.", output.Text());
  }
  TilePackageSource source;
  RETURN_IF_FAILED(MakeTilePackageSource(staging, vector_tiles, source));
  if (vector_tiles) {
    ReadExportTileOptions(staging.draft, source);
    // Indexed unless the draft says "false", in any case of letters; an absent property means yes.
    const bool indexed = !EqualsNoCase(staging.draft.TextProperty("Indexed", kServiceProperties), "false");
    return MakeVectorTilePackage(source, indexed, output, staging.messages, staging.cancel);
  }
  if (extension == ".tpk") {
    // A ".tpk" is made in the first compact format, whatever format the draft's cache names.
    source.cache.storage.format = StorageFormat::kCompact;
    return MakeTilePackage(source, output, staging.cancel);
  }
  return RunCreateMapTilePackage(staging, source, output);
}

bool GetTileCachePath(const ServiceDraft& draft, std::string& folder) {
  const Variant& value = draft.Property(Constants::c_tileCachingPath, kServiceProperties);
  // Set before any test, so the caller has the folder's name even when the answer is false.
  folder = value.IsString() ? value.Text() : "";
  if (folder.empty()) return false;
  const FileSystemPath path(folder);
  if (!path.IsDirectory()) return false;
  // A file of its own, made for the test, so that no file of the user's is touched.
  const FileSystemPath probe = path / ("write_test_" + PortalUtils::NewGuidString() + ".tmp");
  const PreservedErrorInfo preserved;
  File file;
  // The new name and the create-only mode together ensure that the probe never opens a file
  // already there. A failure here is just the answer false.
  if (FAILED(file.Open(probe, File::Mode::kCreateNew, 0600))) return false;
  file.Close();
  // The file is closed before it is deleted, since some systems refuse to delete an open one. A
  // folder that takes a file but does not let it be deleted counts as unusable.
  return SUCCEEDED(probe.Delete());
}

}  // namespace zandrel::staging
