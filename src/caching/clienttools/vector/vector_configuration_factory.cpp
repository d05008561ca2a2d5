#include "caching/clienttools/vector/vector_configuration_factory.h"

#include <charconv>

#include "caching/clienttools/vector/root_json_file.h"
#include "module/error_reporting.h"
#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/tiles/storage/vector_cache_folder.h"
#include "portal/names.h"

namespace zandrel {
namespace {

constexpr ServerLogger kStartLog{"VectorTileServerConfigurationFactory.OnStart", kHookLogCodes};
constexpr ServerLogger kRenameLog{"VectorTileServerConfigurationFactory.OnRename", kHookLogCodes};

constexpr std::string_view kExportAllowed = "exportTilesAllowed";
constexpr std::string_view kExportLimit = "maxExportTilesCount";

bool IsByReference(const PropertySet& properties) {
  return EqualsNoCase(properties["byRefToExtractedCache"].Text(), "true");
}

HRESULT GetConfigProps(const ServerAdmin& admin, std::string_view name, std::string_view type,
                       std::string& capabilities, PropertySet& properties) {
  constexpr ServerLogger kLog{"VectorTileServerConfigurationFactory.GetConfigProps", kHookLogCodes};
  ServiceConfiguration configuration;
  if (FAILED(admin.GetConfiguration(name, type, configuration))) {
    kLog.Error("Unable to find service configuration.");
    return E_FAIL;
  }
  capabilities = configuration.WebCapabilities();
  properties = PropertySet::FromJson(configuration.Properties());
  return S_OK;
}

// The two below tell whether they changed `root`.
bool SyncExportTiles(const PropertySet& properties, JsonObject& root) {
  constexpr ServerLogger kLog{"VectorTileServerConfigurationFactory.SyncExportTiles", kHookLogCodes};
  if (!properties.Has(kExportAllowed) || !properties.Has(kExportLimit)) {
    kLog.Detail(
        "Not updating export tile properties: service configuration doesn't have exportTilesAllowed or "
        "maxExportTilesCount.");
    return false;
  }
  const bool allowed = EqualsNoCase(properties[kExportAllowed].Text(), "true");
  const std::string limit_text = Trim(properties[kExportLimit].Text());
  int64_t limit = 0;
  std::from_chars(limit_text.data(), limit_text.data() + limit_text.size(), limit);
  if (root[kExportAllowed] == JsonValue(allowed) && root[kExportLimit] == JsonValue(limit)) return false;

  root.Remove(kExportAllowed);
  root.Remove(kExportLimit);
  root.Set(kExportAllowed, allowed);
  root.Set(kExportLimit, limit);
  return true;
}

bool SyncCapabilities(std::string_view capabilities, JsonObject& root) {
  if (capabilities.empty() || EqualsNoCase(root["capabilities"].Text(), capabilities)) return false;
  root.Set("capabilities", capabilities);
  return true;
}

HRESULT SyncRootJson(const ServerAdmin& admin, std::string_view name, std::string_view capabilities,
                     const PropertySet& properties) {
  const bool is_tarrowind = admin.Connection().IsTarrowind();
  kStartLog.Detail("isTarrowind is {}.", is_tarrowind);
  kStartLog.Detail("Getting the root.json file.");
  RootJsonFile file(kStartLog);
  RETURN_IF_FAILED(is_tarrowind ? file.Download(admin, properties) : file.Read(name, properties));

  kStartLog.Detail("Synchronizing the root.json file.");
  kStartLog.Detail("Cache file root.json to compare properties against: {}", file.Json().ToString());
  const bool export_changed = SyncExportTiles(properties, file.Json());
  const bool capabilities_changed = SyncCapabilities(capabilities, file.Json());
  if (!export_changed && !capabilities_changed) return S_OK;
  kStartLog.Detail("root.json was updated, saving changes.");
  return file.Save();
}

HRESULT RefuseRenaming(std::string_view reason) {
  const std::string text = fmt::format("Failed to rename cache: {}.", reason);
  kRenameLog.Error("{}", text);
  return ZandrelHelper::SetErrorDescription(E_FAIL, text);
}

HRESULT RenameCacheFolder(const std::string& directory, std::string_view old_name, std::string_view new_name) {
  if (directory.empty()) return RefuseRenaming("cacheDir property not set");
  FileSystemPath source;
  if (FAILED(GetVectorServiceFolder(directory, old_name, source)) || !source.IsDirectory()) {
    return RefuseRenaming("cache folder for existing service not found");
  }
  const std::string folder = PortalUtils::SplitAtFirstSlash(old_name).first;
  FileSystemPath target;
  const HRESULT named = GetVectorServiceFolder(directory, PortalUtils::JoinPath(folder, new_name), target);
  if (SUCCEEDED(named) && target.Exists()) return RefuseRenaming("destination folder already exists");
  if (FAILED(named) || FAILED(source.MoveTo(target))) return RefuseRenaming("unable to rename the cache folder");
  kRenameLog.Detail("OnRename finished.");
  return S_OK;
}

}  // namespace

HRESULT VectorTileServerConfigurationFactory::InternalQueryInterface(const GUID& iid, void** object) {
  const bool is_older = OfferInterface<IConfigurationFactory>(this, iid, object) ||
                        OfferInterface<IConfigurationFactory2>(this, iid, object);
  return is_older ? S_OK : Object::InternalQueryInterface(iid, object);
}

HRESULT VectorTileServerConfigurationFactory::OnStart(const ServerAdmin* admin, const PropertySet* properties) {
  kStartLog.Detail("OnStart starting (runtime v.11.x).");
  if (!admin || !properties) return Fail(E_INVALIDARG, "The server or the service is missing.");
  const Variant& name = (*properties)[ConfigurationProperty::kName];
  const Variant& type = (*properties)[ConfigurationProperty::kType];
  if (!name.IsString() || !type.IsString()) return S_FALSE;
  if (name.Text().empty() || type.Text().empty()) return Fail(E_FAIL, "The service has no name or no type.");

  kStartLog.Detail("Getting the service configuration properties for {}.{}.", name.Text(), type.Text());
  std::string capabilities;
  PropertySet service;
  if (FAILED(GetConfigProps(*admin, name.Text(), type.Text(), capabilities, service))) {
    kStartLog.Warning("Unable to get service configuration properties.");
    return S_FALSE;
  }
  kStartLog.Detail("Determine if service is by-ref to user cache.");
  if (IsByReference(service)) {
    kStartLog.Log(LogLevel::kProgress, kHookLogCode, "Service by reference to a user cache. OnStart is no-op.");
    return S_FALSE;
  }
  if (FAILED(SyncRootJson(*admin, name.Text(), capabilities, service))) return S_FALSE;
  kStartLog.Detail("OnStart ending successfully.");
  return S_OK;
}

HRESULT VectorTileServerConfigurationFactory::OnRemoveEx(const PropertySet*) {
  constexpr ServerLogger kLog{"VectorTileServerConfigurationFactory::OnRemoveEx", kHookLogCodes};
  kLog.Detail("OnRemoveEx (runtime v.11.x) is always no-op.");
  return S_OK;
}

HRESULT VectorTileServerConfigurationFactory::OnRename(const PropertySet* properties) {
  if (!properties) return S_OK;
  kRenameLog.Detail("OnRename starting (runtime v.11.x).");
  if (IsByReference(*properties)) {
    kRenameLog.Log(LogLevel::kProgress, kHookLogCode, "Service by reference to a user cache. OnRename is no-op.");
    return S_FALSE;
  }
  const Variant& new_name = (*properties)[ConfigurationProperty::kNewName];
  const Variant& old_name = (*properties)[ConfigurationProperty::kName];
  if (!new_name.IsString() || !old_name.IsString()) return S_OK;
  kRenameLog.Detail("OnRename: New configuration name: {}, Old configuration name: {}", new_name.Text(),
                    old_name.Text());
  return RenameCacheFolder(CacheDirectoryOf(*properties), old_name.Text(), new_name.Text());
}

}  // namespace zandrel
