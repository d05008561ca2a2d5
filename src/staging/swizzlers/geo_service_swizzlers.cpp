#include "staging/swizzlers/geo_service_swizzlers.h"

#include "module/scopes/file_backup.h"
#include "platform/client/admin/locator_manager.h"
#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/geoprocessing/toolbox_set.h"

namespace zandrel {
namespace {

using Kind = SwizzleHelper::ConnStringKind;

constexpr std::string_view kLocatorPath = "LocatorWorkspacePath";
constexpr std::string_view kLocator = "Locator";
constexpr std::string_view kLocatorConnection = "locatorWorkspaceConnectionString";
constexpr std::string_view kFilePath = "FilePath";
constexpr std::string_view kConnectionString = "ConnectionString";

bool HasProperty(const ServiceConfiguration& configuration, std::string_view name) {
  for (const JsonMember& member : configuration.Properties()) {
    if (EqualsNoCase(member.name, name) && member.value.IsString()) return true;
  }
  return false;
}

// Where the server has a folder that the publisher reaches through a registered data store.
HRESULT ServerFolderOf(const FileSystemPath& path, FileSystemPath& server_path) {
  server_path = path;
  const DataStoreMatch match = DataStoreHelper::Get().MatchFolder(path);
  if (!match.found || match.client.empty() || match.server.empty() || EqualsNoCase(match.client, match.server)) {
    return S_OK;
  }
  if (!path.IsWithin(match.client)) return Fail(E_FAIL, "The locator's folder is not in its data store.");
  server_path = FileSystemPath(match.server +
                               path.Absolute().Text().substr(FileSystemPath(match.client).Absolute().Text().size()));
  return S_OK;
}

// The manifest's update is worth a warning at most: the service itself is already rewritten.
void UpdateManifestQuietly(HRESULT hr) {
  if (FAILED(hr)) ClearErrorInfo();
}

}  // namespace

HRESULT SwizzlerBase::ExternalizeConnectionProperty(ServiceConfiguration& configuration, std::string_view key,
                                                    std::optional<JsonObject>* result) {
  if (!HasProperty(configuration, key)) {
    WriteExternalizeResult(result);
    return S_FALSE;
  }
  SwizzleScope scope;
  RETURN_IF_FAILED(OpenForExternalizing(scope));
  SwizzleHelper& helper = scope.helper;
  std::string swizzled;
  const HRESULT hr =
      helper.GetSwizzledConnString(ConfigurationText(configuration, key), Kind::kConnectionString, swizzled);
  RETURN_IF_FAILED(hr);
  if (hr == S_OK && !swizzled.empty()) {
    RETURN_IF_FAILED(TestConnectionString(swizzled));
    const ServiceStopGuard stopped(admin_, configuration);
    SetConfigurationText(configuration, key, swizzled);
    RETURN_IF_FAILED(admin_.UpdateConfiguration(configuration));
    SetOutcome(ExternalizeOutcome::kExternalized);
  }
  WriteExternalizeResult(result);
  UpdateManifestQuietly(UpdateManifest(configuration, helper));
  return S_OK;
}

HRESULT GeocodeServiceSwizzler::Swizzle(ISDMapping& mapping, bool use_dsid_conn_strings) {
  RETURN_IF_FAILED(SetUseDSIDConnStrings(use_dsid_conn_strings));
  const DSIDConnStringsScope reset;
  ServiceConfiguration* configuration = nullptr;
  RETURN_IF_FAILED(GetServiceConfiguration(mapping, configuration));

  if (HasProperty(*configuration, kLocatorPath)) return SwizzleLocatorFile(mapping, *configuration);
  if (!HasProperty(*configuration, kLocatorConnection)) return S_OK;
  SwizzleHelper helper;
  RETURN_IF_FAILED(helper.InitForPublishing(admin_, &mapping));
  std::string swizzled;
  const HRESULT hr = helper.GetSwizzledConnString(ConfigurationText(*configuration, kLocatorConnection),
                                                  Kind::kConnectionString, swizzled);
  RETURN_IF_FAILED(hr);
  if (hr == S_OK) SetConfigurationText(*configuration, kLocatorConnection, swizzled);
  return S_OK;
}

// The locator's folder goes where the server has it, and its reference data too: a locator that must point elsewhere
// is written anew into the extracted definition, since the one in the data store is the publisher's.
HRESULT GeocodeServiceSwizzler::SwizzleLocatorFile(ISDMapping& mapping, ServiceConfiguration& configuration) {
  const FileSystemPath path = ConfigurationText(configuration, kLocatorPath);
  FileSystemPath new_path;
  RETURN_IF_FAILED(ServerFolderOf(path, new_path));
  LocatorManager manager;
  if (FAILED(manager.Open(new_path, ConfigurationText(configuration, kLocator)))) {
    return Fail(E_FAIL, "The locator '{}' is not found on the server.", ConfigurationText(configuration, kLocator));
  }
  SwizzleHelper helper;
  RETURN_IF_FAILED(helper.InitForPublishing(admin_, &mapping));
  FileSystemPath swizzled;
  const HRESULT hr = manager.Swizzle(helper, mapping.ExtractedFolder(), swizzled);
  if (FAILED(hr))
    return Fail(E_FAIL, "The locator '{}' could not be re-pointed: {}", manager.File().Text(), GetErrorDescription());
  if (hr == S_OK) {
    SetConfigurationText(configuration, kLocator, swizzled.BaseName());
    SetConfigurationText(configuration, kLocatorPath, swizzled.Parent().Text());
  } else if (!(new_path == path)) {
    SetConfigurationText(configuration, kLocatorPath, new_path.Text());
  }
  return S_OK;
}

HRESULT GeocodeServiceSwizzler::Externalize(ServiceConfiguration& configuration, const JsonObject*,
                                            std::optional<JsonObject>* result) {
  SetExternalizing();
  return ExternalizeConnectionProperty(configuration, kLocatorConnection, result);
}

HRESULT GeoDataServiceSwizzler::Swizzle(ISDMapping& mapping, bool use_dsid_conn_strings) {
  SwizzleScope scope;
  RETURN_IF_FAILED(OpenForPublishing(mapping, use_dsid_conn_strings, scope));
  SwizzleHelper& helper = scope.helper;
  ServiceConfiguration* configuration = nullptr;
  RETURN_IF_FAILED(GetServiceConfiguration(mapping, configuration));

  std::string_view key;
  Kind kind = Kind::kFilePath;
  if (HasProperty(*configuration, kFilePath)) {
    key = kFilePath;
  } else if (HasProperty(*configuration, kConnectionString)) {
    key = kConnectionString;
    kind = Kind::kConnectionString;
  } else {
    return S_OK;
  }
  std::string swizzled;
  const HRESULT hr = helper.GetSwizzledConnString(ConfigurationText(*configuration, key), kind, swizzled);
  if (hr == S_OK) {
    if (kind == Kind::kFilePath && (swizzled.ends_with('/') || swizzled.ends_with('\\'))) swizzled.pop_back();
    SetConfigurationText(*configuration, key, swizzled);
  }
  return hr;
}

HRESULT GeoDataServiceSwizzler::Externalize(ServiceConfiguration& configuration, const JsonObject*,
                                            std::optional<JsonObject>* result) {
  SetExternalizing();
  if (configuration.Properties().IsEmpty()) return Fail(E_FAIL, "The service's configuration has no properties.");
  return ExternalizeConnectionProperty(configuration, kConnectionString, result);
}

HRESULT GlobeServiceSwizzler::Swizzle(ISDMapping& mapping, bool use_dsid_conn_strings) {
  SwizzleScope scope;
  RETURN_IF_FAILED(OpenForPublishing(mapping, use_dsid_conn_strings, scope));
  SwizzleHelper& helper = scope.helper;
  ServiceConfiguration* configuration = nullptr;
  RETURN_IF_FAILED(GetServiceConfiguration(mapping, configuration));
  const std::string document = ConfigurationText(*configuration, kFilePath);
  if (document.empty()) return Fail(E_FAIL, "The service names no globe document.");
  mapping_ = &mapping;
  const HRESULT hr = SwizzleMSDWithByRefStores(document, helper);
  mapping_ = nullptr;
  return hr;
}

HRESULT GlobeServiceSwizzler::Externalize(ServiceConfiguration& configuration, const JsonObject*,
                                          std::optional<JsonObject>* result) {
  SwizzleScope scope;
  RETURN_IF_FAILED(OpenForExternalizing(scope));
  SwizzleHelper& helper = scope.helper;
  SetExternalizing();
  const std::string document = ConfigurationText(configuration, kFilePath);
  if (document.empty()) return Fail(E_FAIL, "The service names no globe document.");
  FileBackup backup;
  if (!backup.Backup(document)) return Fail(E_FAIL, "Unable to backup globe document.");
  {
    const ServiceStopGuard stopped(admin_, configuration);
    RETURN_IF_FAILED(SwizzleMSDWithByRefStores(document, helper));
    backup.Commit();
  }
  WriteExternalizeResult(result);
  UpdateManifestQuietly(UpdateManifest(configuration, helper));
  return S_OK;
}

HRESULT GPServiceSwizzler::Swizzle(ISDMapping& mapping, bool) {
  SwizzleScope scope;
  RETURN_IF_FAILED(OpenForPublishing(mapping, true, scope));
  SwizzleHelper& helper = scope.helper;
  ServiceConfiguration* configuration = mapping.Manifest().FirstConfiguration();
  if (!configuration) return S_OK;
  const std::string toolbox = ConfigurationText(*configuration, "Toolbox");
  if (toolbox.empty()) return Fail(E_FAIL, "The GP service names no toolbox.");
  std::vector<RegisteredDataStore> databases;
  std::vector<RegisteredDataStore> folders;
  RETURN_IF_FAILED(helper.GetReplicatedStores(databases, folders));
  const HRESULT hr = SwizzleToolbox(helper, toolbox);
  return FAILED(hr) ? hr : S_OK;
}

// A value that names data in the extracted folder, relative to the toolbox, is read there as it is; the publisher's
// paths and connections go where the server has the data. Values are rewritten as text, never opened: the server's
// copy is what the task will open.
HRESULT GPServiceSwizzler::SwizzleToolbox(const SwizzleHelper& helper, const FileSystemPath& path) {
  Toolbox toolbox;
  RETURN_IF_FAILED(ReadToolboxFile(path, toolbox));
  bool changed = false;
  for (ToolboxTool& tool : toolbox.tools) {
    for (const JsonMember& member : tool.defaults.Clone()) {
      if (!member.value.IsString()) continue;
      const std::string value = member.value.Text();
      FileSystemPath unused;
      const bool connection =
          ClassifyToolboxValue(member.value, path.Parent(), unused) == ToolboxValueKind::kConnectionString;
      if (!connection && !FileSystemPath(value).IsAbsolute()) continue;
      std::string swizzled;
      const HRESULT hr = helper.GetSwizzledConnString(
          value,
          connection ? SwizzleHelper::ConnStringKind::kConnectionString : SwizzleHelper::ConnStringKind::kFilePath,
          swizzled);
      RETURN_IF_FAILED(hr);
      if (hr != S_OK || swizzled.empty() || swizzled == value) continue;
      tool.defaults.Set(member.name, swizzled);
      changed = true;
    }
  }
  if (!changed) return S_FALSE;
  return WriteToolboxFile(path, toolbox);
}

}  // namespace zandrel
