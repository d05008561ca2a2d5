/*
 * Deploys a tile package as a map or image service by reading the parts it needs out of the
 * package with byte ranges, without unpacking it as a whole. Init reads the package's range table
 * into a list of bundles and a table of other entries. The extraction then fetches root.json and
 * iteminfo.json, checks them, adapts them to the levels and scales in use, writes them to the
 * cache and copies the bundles. The service is created last, since its configuration uses the
 * scales that the extraction leaves in min_scale_ and max_scale_.
 */
#include "handlers/packages/compact_tile_package_handler.h"

#include <cmath>

#include "handlers/packages/range_table_reader.h"
#include "module/scoped_method_logger.h"
#include "platform/com/error_info.h"
#include "platform/framework/diagnostics/message_table.h"
#include "platform/framework/text/text.h"
#include "portal/publishing/json_files.h"

namespace zandrel {
namespace {

// Serves as the key in the entry table, as the file name in the cache and, through its length, in
// the byte offset of the entry's data, so it must match the name in the package exactly.
constexpr std::string_view kRootJson = "root.json";
constexpr std::string_view kItemInfoJson = "iteminfo.json";
// The keys of a layer and of its legend, as the geodatabase names them.
constexpr std::string_view c_id = "id";
constexpr std::string_view c_name = "name";
constexpr std::string_view c_layerId = "layerId";

// Package versions 1.x are the ones read here; a document without a version is of a newer kind.
bool VersionAccepted(const JsonObject& document) {
  // Rounding down keeps minor versions together: 1.9 becomes 1 and is accepted, 2.0 stays 2 and is
  // refused. The default of 2.0 makes a document without a numeric version fail the same test.
  return std::floor(document["version"].AsDouble().value_or(2.0)) <= 1;
}

}  // namespace

CompactTilePackageHandler::~CompactTilePackageHandler() = default;

HRESULT CompactTilePackageHandler::Init(const PortalHandlerInitParams& params) {
  static constexpr ServerLogger log("CompactTilePackageHandler::Init");
  // The base goes first: the parser below reads pkg_metadata_path_, which this class does not set
  // itself.
  RETURN_IF_FAILED(TilePackageHandlerBase::Init(params));
  return PackageDeployment::ReadRangeTable([&](std::string& message) { return ParsePackageMetaDataFile(message); },
                                           log);
}

// Sorts the records of the range table into bundles and other entries. The two are stored
// differently: a bundle's range already points at its data, while another entry keeps the offset
// of its ZIP header, which DownloadPackageMetaData moves past when it reads the entry.
HRESULT CompactTilePackageHandler::ParsePackageMetaDataFile(std::string& message) {
  static constexpr ServerLogger log("CompactTilePackageHandler::ParsePackageMetaDataFile");
  log.Detail("This is to process the pkgmetadata.txt.");
  // A record is a bundle or another entry, and both kinds count.
  const auto take = [&](const RangeRecord& record, size_t, std::string&) -> HRESULT {
    const std::string& name = record.name;
    if (!Contains(name, "tile")) {
      // Keyed by the full entry name; a later record of the same name replaces the earlier one.
      entry_table_[name] = {record.offset, record.length};
      return S_OK;
    }
    // The first component is not read: "tile" anywhere in the name makes a bundle. A name of fewer components
    // gives an empty level folder or bundle file, as it reads.
    const std::vector<std::string> parts = Split(name, '/');
    // For "tile/L05/R0000C0000.bundle" the level folder is "L05" and the bundle file is
    // "R0000C0000.bundle".
    const std::string level_folder = NthPart(parts, 1);
    const std::string bundle_file = NthPart(parts, 2);
    const std::string entry_path = fmt::format("tile/{}/{}", level_folder, bundle_file);
    // In a ZIP file an entry's data follow its fixed local header and its file name. With the
    // format's 30-byte header, a record at offset 1000 for "tile/L05/R0000C0000.bundle", which has
    // 26 characters, has its data at 1000 + 30 + 26 = 1056. This presumes that no extra field
    // stands between the name and the data.
    const int64_t start = record.offset + kZipLocalHeaderSize + static_cast<int64_t>(entry_path.size());
    AddBundle(level_folder, bundle_file, {start, record.length}, name);
    return S_OK;
  };
  constexpr RangeTableRules kRules{
      .messages = {.no_folder = "Failed to open package metadata.",
                   .unopenable = "Failed to open table.",
                   .unreadable = "Failed to obtain a cursor for reading rows from table."}};
  return RangeTableReader(kRules).Read(pkg_metadata_path_, take, message);
}

// Adds a log scope around the base's deployment and changes nothing else in it.
HRESULT CompactTilePackageHandler::DoDeployPackage(const JsonObject& publish_parameters,
                                                   const std::optional<PropertySet>& geocode_options,
                                                   JsonObject* publish_options, std::string& results) {
  static constexpr ServerLogger log("CompactTilePackageHandler::DoDeployPackage");
  const ScopedMethodLogger scope(log);
  return TilePackageHandlerBase::DoDeployPackage(publish_parameters, geocode_options, publish_options, results);
}

// Shares Deploy with DeployImageService; the kind passed on is what tells the two apart, along
// with the logger that names the method.
HRESULT CompactTilePackageHandler::DeployMapService(const std::string& service_name, const std::string& folder,
                                                    const std::string& item_id) {
  static constexpr ServerLogger log("CompactTilePackageHandler::DeployMapService");
  const ScopedMethodLogger scope(log);
  return Deploy(TiledServiceKind::kMap, service_name, folder, item_id, log);
}

HRESULT CompactTilePackageHandler::DeployImageService(const std::string& service_name, const std::string& folder,
                                                      const std::string& item_id) {
  static constexpr ServerLogger log("CompactTilePackageHandler.DeployImageService");
  const ScopedMethodLogger scope(log);
  return Deploy(TiledServiceKind::kImage, service_name, folder, item_id, log);
}

// Maps and images use the same cache layout, so this and ISExtractCacheIntoCacheFolder both end in
// ExtractCacheIntoCacheFolder. An empty folder is refused before anything is downloaded, and the
// string argument is left untouched.
HRESULT CompactTilePackageHandler::MSExtractCacheIntoCacheFolder(const FileSystemPath& cache_folder, std::string&) {
  static constexpr ServerLogger log("CompactTilePackageHandler::MSExtractCacheIntoCacheFolder");
  const ScopedMethodLogger scope(log);
  if (cache_folder.IsEmpty()) return E_INVALIDARG;
  return ExtractCacheIntoCacheFolder(cache_folder);
}

HRESULT CompactTilePackageHandler::ISExtractCacheIntoCacheFolder(const FileSystemPath& cache_folder, std::string&) {
  static constexpr ServerLogger log("CompactTilePackageHandler::ISExtractCacheIntoCacheFolder");
  const ScopedMethodLogger scope(log);
  if (cache_folder.IsEmpty()) return E_INVALIDARG;
  return ExtractCacheIntoCacheFolder(cache_folder);
}

// The order matters: each document is downloaded before it is checked, both are accepted before
// either is written, and the level folders are created before the bundles are copied into them. A
// refused package therefore leaves nothing in the cache folder.
HRESULT CompactTilePackageHandler::ExtractCacheIntoCacheFolder(const FileSystemPath& cache_folder) {
  static constexpr ServerLogger log("CompactTilePackageHandler::ExtractCacheIntoCacheFolder");
  // Stands in when the handler was given no message manager, so that a refusal can be reported in
  // either case.
  static const ServerMsgMgr no_messages;
  const ServerMsgMgr& messages = messages_ ? *messages_ : no_messages;
  RETURN_IF_FAILED(DownloadPackageMetaData(std::string(kRootJson)));
  // Required by the two checks as an output, but not read here: their result code and message
  // decide.
  bool accepted = false;
  std::string message;
  // The refusal carries the check's message once: nothing said before it joins.
  if (FAILED(ValidateRootJson(accepted, message)) || !message.empty()) {
    ClearErrorInfo();
    return messages.ReportError(E_FAIL, log, Message::kInvalidPackageRoot, message);
  }
  RETURN_IF_FAILED(DownloadPackageMetaData(std::string(kItemInfoJson)));
  if (FAILED(ValidateItemInfoJson(accepted, message)) || !message.empty()) {
    ClearErrorInfo();
    return messages.ReportError(E_FAIL, log, Message::kInvalidPackageItemInfo, message);
  }
  RETURN_IF_FAILED(ExtractScalesAndUpdateRoot(cache_folder / kRootJson, cache_folder / kItemInfoJson, cache_folder));

  const FileSystemPath tile_folder = cache_folder / "tile";
  if (IsCloudStore()) {
    // A failure is ignored because the directory may be there already; if it really is lacking,
    // entering it on the next line fails and ends the extraction.
    IgnoreFailure(Store()->MakeDirectory("tile"));
    RETURN_IF_FAILED(ChangeStoreDirectory("tile"));
    CreateLevelFolders(tile_folder);
    // The store keeps a current directory, so it has to be moved back up before the bundles are
    // copied; otherwise later relative names would start inside "tile".
    RETURN_IF_FAILED(ChangeStoreDirectory(".."));
  } else {
    // A folder that cannot be made fails the copy of each bundle, which says so.
    if (!tile_folder.IsDirectory()) IgnoreFailure(tile_folder.CreateDirectories());
    CreateLevelFolders(tile_folder);
  }
  return BatchDownloadBunldes(tile_folder);
}

// Fetches one JSON entry straight from the package with a range request and keeps it in the member
// that belongs to it. The bytes are parsed as they arrive, so the entry must be stored in the
// package without compression.
HRESULT CompactTilePackageHandler::DownloadPackageMetaData(const std::string& entry_name) {
  static constexpr ServerLogger log("CompactTilePackageHandler::DownloadPackageMetaData");
  const ScopedMethodLogger scope(log);
  log.Detail("DownloadPackageMetaData :{}. ", entry_name);
  const auto found = entry_table_.find(entry_name);
  const ByteRange entry = found == entry_table_.end() ? ByteRange{} : found->second;
  if (http_request_ == nullptr) return Fail(E_FAIL, "This needs a portal.");
  // The entry is read where the item's data are, and nowhere a redirect would lead.
  RestConnection request = *http_request_;
  request.SetAutoRedirect(false);
  // Skips the local header and the name, as for the bundles. "root.json" has 9 characters, so with
  // a 30-byte header an entry at offset 0 has its data at 39.
  const ByteRange range{entry.offset + kZipLocalHeaderSize + static_cast<int64_t>(entry_name.size()), entry.length};
  std::string bytes;
  if (const HRESULT hr = request.GetRange(package_data_url_, range, bytes); FAILED(hr)) {
    // The two numbers in the text are the start and the length of the range, not its start and
    // end.
    return Fail(hr, "Http GET failed: {} for specified range {} - {}", entry_name, range.offset, range.length);
  }
  // One flag picks both the document and its "have" marker, so the two cannot get out of step. Any
  // name other than root.json is stored as the item info.
  const bool is_root = EqualsNoCase(entry_name, kRootJson);
  JsonObject document;
  // Parsed into a local object, so text that is not JSON leaves the stored document and its marker
  // unchanged.
  if (FAILED(JsonObject::Parse(bytes, document))) return Fail(E_FAIL, "Failed to convert {} to JSON", entry_name);
  (is_root ? root_json_ : item_info_json_) = document;
  (is_root ? have_root_json_ : have_item_info_json_) = true;
  return S_OK;
}

// Checks root.json and also corrects its level range in memory, so it has to run before the
// document is written. It fails with an empty message when the document was not downloaded, and
// with a text when the content is refused.
HRESULT CompactTilePackageHandler::ValidateRootJson(bool& version_accepted, std::string& message) {
  message.clear();
  if (!have_root_json_) return E_FAIL;
  version_accepted = VersionAccepted(root_json_);
  // The version is tested before the members, so a package of a newer kind is reported as
  // unsupported and not as lacking some member.
  if (!version_accepted) {
    message = MessageText(Message::kUnsupportedPackage);
    return E_FAIL;
  }
  // Presence is all that is checked, not type or value, and the first absent member in this order
  // is the one reported.
  for (const std::string_view member :
       {"tileInfo", "storageInfo", "tileImageInfo", "tileBundlesPath", "spatialReference", "units", "minLOD", "maxLOD",
        "resampling", "initialExtent", "fullExtent"}) {
    if (!root_json_.Has(member)) {
      message = MessageText(Message::kMissingMember, member);
      return E_FAIL;
    }
  }
  // The levels are those of the bundles that the package holds.
  if (const std::optional<int> min_lod = root_json_["minLOD"].AsInt(); min_lod && *min_lod != min_level_) {
    // A document that says 0 for a package whose bundles begin at level 5 is changed to 5. A
    // "minLOD" that is not an integer does not get here and stays as it is.
    root_json_.Remove("minLOD");
    root_json_.Set("minLOD", min_level_);
  }
  if (const std::optional<int> max_lod = root_json_["maxLOD"].AsInt(); max_lod && *max_lod != max_level_) {
    root_json_.Remove("maxLOD");
    root_json_.Set("maxLOD", max_level_);
  }
  return S_OK;
}

// Has the same contract as ValidateRootJson, but requires just the extent and changes nothing in
// the document.
HRESULT CompactTilePackageHandler::ValidateItemInfoJson(bool& version_accepted, std::string& message) {
  message.clear();
  if (!have_item_info_json_) return E_FAIL;
  version_accepted = VersionAccepted(item_info_json_);
  if (!version_accepted) {
    message = MessageText(Message::kUnsupportedPackage);
    return E_FAIL;
  }
  if (!item_info_json_.Has("extent")) {
    message = MessageText(Message::kMissingMember, "extent");
    return E_FAIL;
  }
  return S_OK;
}

// Settles the levels and scales, completes root.json with them and writes both documents. The
// scales stay in min_scale_ and max_scale_ for CreateTileService. The two file paths are used for
// a cache on disk; a cloud store gets the documents by their bare names.
HRESULT CompactTilePackageHandler::ExtractScalesAndUpdateRoot(const FileSystemPath& root_json,
                                                              const FileSystemPath& item_info_json,
                                                              const FileSystemPath& cache_folder) {
  static constexpr ServerLogger log("CompactTilePackageHandler::ExtractScalesAndUpdateRoot");
  const ScopedMethodLogger scope(log);
  if (!have_root_json_) return E_FAIL;
  // The fallback keeps the level already held when the document has no integer there.
  min_level_ = root_json_["minLOD"].AsInt().value_or(min_level_);
  max_level_ = root_json_["maxLOD"].AsInt().value_or(max_level_);
  // Both scales must be present to be taken over. If one is lacking, both are looked up from the
  // levels, and the one that was given is overwritten.
  if (root_json_.Has("minScale") && root_json_.Has("maxScale")) {
    min_scale_ = root_json_["minScale"].AsDouble().value_or(0);
    max_scale_ = root_json_["maxScale"].AsDouble().value_or(0);
  } else {
    // The service is seen from the scale of its lowest level (the largest number) down to that of its highest, as a
    // root.json that gives both scales has them. The other way round, minScale would be below maxScale: a range that
    // holds no scale, in which the service would show at none.
    bool found_min = false;
    bool found_max = false;
    for (const JsonValue& lod : root_json_["tileInfo"]["lods"].Elements()) {
      if (!lod.AsObject()) continue;
      // A level of detail without a number gets -1, a value that ordinary levels, which count from
      // 0, do not match.
      const int level = lod["level"].AsInt().value_or(-1);
      const double scale = lod["scale"].AsDouble().value_or(-1.0);
      // With levels 2 to 4, where level 2 has scale 4000000 and level 4 has 1000000, minScale
      // becomes 4000000 and maxScale 1000000. The two tests are separate and not an else-if,
      // because in a package with a single level the same entry supplies both scales.
      if (level == min_level_) {
        min_scale_ = scale;
        found_min = true;
      }
      if (level == max_level_) {
        max_scale_ = scale;
        found_max = true;
      }
      if (found_min && found_max) break;
    }
    // If no entry matches a level, the scale that the member held before the loop is what gets
    // written.
    root_json_.Set("minScale", min_scale_);
    root_json_.Set("maxScale", max_scale_);
  }
  for (const JsonValue& layer : root_json_["layers"].Elements()) {
    if (!layer.AsObject()) continue;
    const int id = layer[c_id].AsInt().value_or(-1);
    const std::string name = layer[c_name].Text();
    for (const JsonValue& legend : layer["legend"].Elements()) {
      if (!legend.AsObject()) continue;
      JsonObject entry = legend.Members();
      entry.Set(c_layerId, id);
      entry.Set("layerName", name);
    }
  }
  // Set whatever the document said before, and ahead of the writing below so that the stored copy
  // has it.
  root_json_.Set("exportTileCapabilities", true);

  if (IsCloudStore()) {
    RETURN_IF_FAILED(PackageDeployment::WriteJsonToStore(*Store(), kRootJson, root_json_, log));
    RETURN_IF_FAILED(PackageDeployment::WriteJsonToStore(*Store(), kItemInfoJson, item_info_json_, log));
    log.Detail("Uploaded root.json and iteminfo.json to {}.", cache_folder.Text());
    return S_OK;
  }
  // The underlying code is replaced by E_FAIL with a text naming the file. The root is written
  // last, so it is not written when the item info could not be.
  if (FAILED(PortalUtils::JsonToFile(item_info_json_, item_info_json))) {
    return Fail(E_FAIL, "Failed to generate iteminfo.json");
  }
  if (FAILED(PortalUtils::JsonToFile(root_json_, root_json))) return Fail(E_FAIL, "Failed to generate root.json");
  return S_OK;
}

// A map service's configuration takes no cache folder, so an empty path is passed and goes unused.
HRESULT CompactTilePackageHandler::MSCreateTileService(const std::string& service_name, const std::string& item_id,
                                                       const std::string& folder) {
  return CreateTileService(TiledServiceKind::kMap, service_name, item_id, folder, {});
}

HRESULT CompactTilePackageHandler::ISCreateTileService(const FileSystemPath& cache_folder,
                                                       const std::string& service_name, const std::string& item_id,
                                                       const std::string& folder, std::string&) {
  return CreateTileService(TiledServiceKind::kImage, service_name, item_id, folder, cache_folder);
}

// Builds the configuration for the kind, adjusts it and creates the service. It relies on
// min_scale_ and max_scale_, so ExtractScalesAndUpdateRoot has to have run before it.
HRESULT CompactTilePackageHandler::CreateTileService(TiledServiceKind kind, const std::string& service_name,
                                                     const std::string& item_id, const std::string& folder,
                                                     const FileSystemPath& cache_folder) {
  const bool is_map = kind == TiledServiceKind::kMap;
  static constexpr ServerLogger map_log("CompactTilePackageHandler::MSCreateTileService");
  static constexpr ServerLogger image_log("CompactTilePackageHandler::ISCreateTileService");
  // Each kind keeps its own logger, so the log shows the public method that was called and not
  // this shared one.
  const ServerLogger& log = is_map ? map_log : image_log;
  const ScopedMethodLogger scope(log);
  // Comes before the settings below, which are applied on top of the configuration it builds.
  RETURN_IF_FAILED(is_map ? BuildMapServiceConfiguration(service_name, item_id)
                          : BuildImageServiceConfiguration(service_name, item_id, cache_folder));
  service_config_.Set("provider", is_tarrowind_ ? "Tiles" : "Corvane11");
  // Limits a map service to serving tiles and the tile map. An image service keeps the
  // capabilities its own configuration gave it.
  if (is_map) service_config_.Set("capabilities", "TilesOnly,Tilemap");
  SetServiceScalesAndLevels(min_scale_, max_scale_);
  // The same flag that chose the provider goes along, so the service is created in the way that
  // fits its configuration.
  return CreateConfiguredService(folder, is_tarrowind_, log);
}

}  // namespace zandrel
