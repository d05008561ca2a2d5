#include "handlers/packages/compact_tile_package_handler.h"

#include <cmath>

#include "handlers/packages/http_ranges_metadata.h"
#include "module/scoped_method_logger.h"
#include "platform/com/error_info.h"
#include "platform/framework/diagnostics/message_table.h"
#include "platform/framework/text/text.h"
#include "platform/tiles/scheme/cache_info_json.h"
#include "portal/publishing/json_files.h"

namespace zandrel {
namespace {

constexpr std::string_view kRootJson = "root.json";
constexpr std::string_view kItemInfoJson = "iteminfo.json";
// The keys of a layer and of its legend, as the geodatabase names them.
constexpr std::string_view c_id = "id";
constexpr std::string_view c_name = "name";
constexpr std::string_view c_layerId = "layerId";

// Package versions 1.x are the ones read here; a document without a version is of a newer kind.
bool VersionAccepted(const JsonObject& document) {
  return std::floor(document["version"].AsDouble().value_or(2.0)) <= 1;
}

}  // namespace

CompactTilePackageHandler::~CompactTilePackageHandler() = default;

HRESULT CompactTilePackageHandler::Init(const PortalHandlerInitParams& params) {
  static constexpr ServerLogger log("CompactTilePackageHandler::Init");
  RETURN_IF_FAILED(TilePackageHandlerBase::Init(params));
  std::string message;
  if (const HRESULT hr = ParsePackageMetaDataFile(message); FAILED(hr)) {
    log.Error("ParsePackageMetaDataFile failed, hence we do not have ranges to process bundles in the package: {}.",
              message);
    return Fail(hr, "{}", message);
  }
  return S_OK;
}

HRESULT CompactTilePackageHandler::ParsePackageMetaDataFile(std::string& message) {
  static constexpr ServerLogger log("CompactTilePackageHandler::ParsePackageMetaDataFile");
  log.Detail("This is to process the pkgmetadata.txt.");
  // A record is a bundle or another entry, and both kinds count.
  const auto take = [&](const RangeRecord& record, size_t number, std::string& why) -> HRESULT {
    const std::string& name = record.name;
    if (!Contains(name, "tile")) {
      m_entryTable[name] = {record.offset, record.length};
      return S_OK;
    }
    const std::vector<std::string> parts = Split(name, '/');
    if (parts.size() != 3 || parts[0] != "tile") {
      why = fmt::format("The bundle '{}' at input line {} is not tile/<level>/<bundle>.", name, number);
      return E_FAIL;
    }
    const std::string entry_path = fmt::format("tile/{}/{}", parts[1], parts[2]);
    const int64_t start = record.offset + kZipLocalHeaderSize + static_cast<int64_t>(entry_path.size());
    return AddBundle(parts[1], parts[2], {start, record.length}, name, why);
  };
  return RangeTableReader({}).Read(m_pkgMetadataPath, take, message);
}

HRESULT CompactTilePackageHandler::DoDeployPackage(const JsonObject& publish_parameters,
                                                   const std::optional<PropertySet>& geocode_options,
                                                   JsonObject* publish_options, std::string& results) {
  static constexpr ServerLogger log("CompactTilePackageHandler::DoDeployPackage");
  const ScopedMethodLogger scope(log);
  return TilePackageHandlerBase::DoDeployPackage(publish_parameters, geocode_options, publish_options, results);
}

HRESULT CompactTilePackageHandler::DeployMapService(const std::string& service_name, const std::string& folder,
                                                    const std::string& item_id) {
  static constexpr ServerLogger log("CompactTilePackageHandler::DeployMapService");
  const ScopedMethodLogger scope(log);
  return Deploy(true, service_name, folder, item_id, log);
}

HRESULT CompactTilePackageHandler::DeployImageService(const std::string& service_name, const std::string& folder,
                                                      const std::string& item_id) {
  static constexpr ServerLogger log("CompactTilePackageHandler.DeployImageService");
  const ScopedMethodLogger scope(log);
  return Deploy(false, service_name, folder, item_id, log);
}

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

HRESULT CompactTilePackageHandler::ExtractCacheIntoCacheFolder(const FileSystemPath& cache_folder) {
  static constexpr ServerLogger log("CompactTilePackageHandler::ExtractCacheIntoCacheFolder");
  static const ServerMsgMgr no_messages;
  const ServerMsgMgr& messages = m_pMsgMgr ? *m_pMsgMgr : no_messages;
  RETURN_IF_FAILED(DownloadPackageMetaData(std::string(kRootJson)));
  bool accepted = false;
  std::string message;
  if (FAILED(ValidateRootJson(accepted, message)) || !message.empty()) {
    return messages.ReportError(E_FAIL, log, Message::kInvalidPackageRoot, message);
  }
  // The service reads its cache by this document: one that it could not read makes no service.
  if (CacheInfo described; FAILED(FromJson(m_ipRootJson, described))) {
    return messages.ReportError(E_FAIL, log, Message::kInvalidPackageRoot, GetErrorDescription());
  }
  RETURN_IF_FAILED(DownloadPackageMetaData(std::string(kItemInfoJson)));
  if (FAILED(ValidateItemInfoJson(accepted, message)) || !message.empty()) {
    return messages.ReportError(E_FAIL, log, Message::kInvalidPackageItemInfo, message);
  }
  RETURN_IF_FAILED(ExtractScalesAndUpdateRoot(cache_folder / kRootJson, cache_folder / kItemInfoJson, cache_folder));

  const FileSystemPath tile_folder = cache_folder / "tile";
  if (IsCloudStore()) {
    IgnoreFailure(Store()->MakeDirectory("tile"));
    RETURN_IF_FAILED(ChangeStoreDirectory("tile"));
    CreateLevelFolders(tile_folder);
    RETURN_IF_FAILED(ChangeStoreDirectory(".."));
  } else {
    RETURN_IF_FAILED(tile_folder.CreateDirectories());
    CreateLevelFolders(tile_folder);
  }
  return BatchDownloadBunldes(tile_folder);
}

HRESULT CompactTilePackageHandler::DownloadPackageMetaData(const std::string& entry_name) {
  static constexpr ServerLogger log("CompactTilePackageHandler::DownloadPackageMetaData");
  const ScopedMethodLogger scope(log);
  log.Detail("DownloadPackageMetaData :{}. ", entry_name);
  const auto found = m_entryTable.find(entry_name);
  const ByteRange entry = found == m_entryTable.end() ? ByteRange{} : found->second;
  if (m_ipHttpRequest == nullptr) return Fail(E_FAIL, "This needs a portal.");
  // The entry is read where the item's data are, and nowhere a redirect would lead.
  RestConnection request = *m_ipHttpRequest;
  request.SetAutoRedirect(false);
  const ByteRange range{entry.offset + kZipLocalHeaderSize + static_cast<int64_t>(entry_name.size()), entry.length};
  std::string bytes;
  if (const HRESULT hr = request.GetRange(m_packageDataUrl, range, bytes); FAILED(hr)) {
    return Fail(hr, "Http GET failed: {} for specified range {} - {}", entry_name, range.offset, range.length);
  }
  const bool is_root = EqualsNoCase(entry_name, kRootJson);
  JsonObject document;
  if (FAILED(JsonObject::Parse(bytes, document))) return Fail(E_FAIL, "Failed to convert {} to JSON", entry_name);
  (is_root ? m_ipRootJson : m_ipItemInfoJson) = document;
  (is_root ? m_haveRootJson : m_haveItemInfoJson) = true;
  return S_OK;
}

HRESULT CompactTilePackageHandler::ValidateRootJson(bool& version_accepted, std::string& message) {
  message.clear();
  if (!m_haveRootJson) return E_FAIL;
  version_accepted = VersionAccepted(m_ipRootJson);
  if (!version_accepted) {
    message = MessageText(Message::kUnsupportedPackage);
    return E_FAIL;
  }
  for (const std::string_view member :
       {"tileInfo", "storageInfo", "tileImageInfo", "tileBundlesPath", "spatialReference", "units", "minLOD", "maxLOD",
        "resampling", "initialExtent", "fullExtent"}) {
    if (!m_ipRootJson.Has(member)) {
      message = MessageText(Message::kMissingMember, member);
      return E_FAIL;
    }
  }
  // The levels are those of the bundles that the package holds.
  if (const std::optional<int> min_lod = m_ipRootJson["minLOD"].AsInt(); min_lod && *min_lod != m_minLevel) {
    m_ipRootJson.Remove("minLOD");
    m_ipRootJson.Set("minLOD", m_minLevel);
  }
  if (const std::optional<int> max_lod = m_ipRootJson["maxLOD"].AsInt(); max_lod && *max_lod != m_maxLevel) {
    m_ipRootJson.Remove("maxLOD");
    m_ipRootJson.Set("maxLOD", m_maxLevel);
  }
  return S_OK;
}

HRESULT CompactTilePackageHandler::ValidateItemInfoJson(bool& version_accepted, std::string& message) {
  message.clear();
  if (!m_haveItemInfoJson) return E_FAIL;
  version_accepted = VersionAccepted(m_ipItemInfoJson);
  if (!version_accepted) {
    message = MessageText(Message::kUnsupportedPackage);
    return E_FAIL;
  }
  if (!m_ipItemInfoJson.Has("extent")) {
    message = MessageText(Message::kMissingMember, "extent");
    return E_FAIL;
  }
  return S_OK;
}

HRESULT CompactTilePackageHandler::ExtractScalesAndUpdateRoot(const FileSystemPath& root_json,
                                                              const FileSystemPath& item_info_json,
                                                              const FileSystemPath& cache_folder) {
  static constexpr ServerLogger log("CompactTilePackageHandler::ExtractScalesAndUpdateRoot");
  const ScopedMethodLogger scope(log);
  if (!m_haveRootJson) return E_FAIL;
  m_minLevel = m_ipRootJson["minLOD"].AsInt().value_or(m_minLevel);
  m_maxLevel = m_ipRootJson["maxLOD"].AsInt().value_or(m_maxLevel);
  if (m_ipRootJson.Has("minScale") && m_ipRootJson.Has("maxScale")) {
    m_minScale = m_ipRootJson["minScale"].AsDouble().value_or(0);
    m_maxScale = m_ipRootJson["maxScale"].AsDouble().value_or(0);
  } else {
    // The service is seen from the scale of its lowest level (the largest number) down to that of its highest.
    bool found_min = false;
    bool found_max = false;
    for (const JsonValue& lod : m_ipRootJson["tileInfo"]["lods"].Elements()) {
      if (!lod.AsObject()) continue;
      const int level = lod["level"].AsInt().value_or(-1);
      const double scale = lod["scale"].AsDouble().value_or(-1.0);
      if (level == m_minLevel) {
        m_minScale = scale;
        found_min = true;
      }
      if (level == m_maxLevel) {
        m_maxScale = scale;
        found_max = true;
      }
      if (found_min && found_max) break;
    }
    m_ipRootJson.Set("minScale", m_minScale);
    m_ipRootJson.Set("maxScale", m_maxScale);
  }
  for (const JsonValue& layer : m_ipRootJson["layers"].Elements()) {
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
  m_ipRootJson.Set("exportTileCapabilities", true);

  if (IsCloudStore()) {
    RETURN_IF_FAILED(PackageDeployment::WriteJsonToStore(*Store(), kRootJson, m_ipRootJson, log));
    RETURN_IF_FAILED(PackageDeployment::WriteJsonToStore(*Store(), kItemInfoJson, m_ipItemInfoJson, log));
    log.Detail("Uploaded root.json and iteminfo.json to {}.", cache_folder.Text());
    return S_OK;
  }
  if (FAILED(PortalUtils::JsonToFile(m_ipItemInfoJson, item_info_json))) {
    return Fail(E_FAIL, "Failed to generate iteminfo.json");
  }
  if (FAILED(PortalUtils::JsonToFile(m_ipRootJson, root_json))) return Fail(E_FAIL, "Failed to generate root.json");
  return S_OK;
}

HRESULT CompactTilePackageHandler::MSCreateTileService(const std::string& service_name, const std::string& item_id,
                                                       const std::string& folder) {
  return CreateTileService(true, service_name, item_id, folder, {});
}

HRESULT CompactTilePackageHandler::ISCreateTileService(const FileSystemPath& cache_folder,
                                                       const std::string& service_name, const std::string& item_id,
                                                       const std::string& folder, std::string&) {
  return CreateTileService(false, service_name, item_id, folder, cache_folder);
}

HRESULT CompactTilePackageHandler::CreateTileService(bool is_map, const std::string& service_name,
                                                     const std::string& item_id, const std::string& folder,
                                                     const FileSystemPath& cache_folder) {
  static constexpr ServerLogger map_log("CompactTilePackageHandler::MSCreateTileService");
  static constexpr ServerLogger image_log("CompactTilePackageHandler::ISCreateTileService");
  const ServerLogger& log = is_map ? map_log : image_log;
  const ScopedMethodLogger scope(log);
  RETURN_IF_FAILED(is_map ? BuildMapServiceConfiguration(service_name, item_id)
                          : BuildImageServiceConfiguration(service_name, item_id, cache_folder));
  m_ipServiceConfig.Set("provider", m_isTarrowind ? "Tiles" : "Corvane11");
  if (is_map) m_ipServiceConfig.Set("capabilities", "TilesOnly,Tilemap");
  SetServiceScalesAndLevels(m_minScale, m_maxScale);
  return CreateConfiguredService(folder, m_isTarrowind, log);
}

}  // namespace zandrel
