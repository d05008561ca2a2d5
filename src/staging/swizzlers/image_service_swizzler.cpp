#include "staging/swizzlers/image_service_swizzler.h"

#include "platform/com/error_info.h"
#include "platform/framework/data/xml.h"
#include "platform/framework/settings/registry.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/workspace.h"

namespace zandrel {
namespace {

using Kind = SwizzleHelper::ConnStringKind;

constexpr char kAuxFolder[] = "auxconfigfiles";
constexpr char kAuxFile[] = "auxfilesinfo.xml";

bool IsUrl(std::string_view value) { return StartsWithNoCase(value, "http://") || StartsWithNoCase(value, "https://"); }

}  // namespace

HRESULT ImageServiceSwizzler::Swizzle(ISDMapping& mapping, bool use_dsid_conn_strings) {
  return Publish(mapping, use_dsid_conn_strings, nullptr, Mode::kSourceOnly);
}

HRESULT ImageServiceSwizzler::SwizzleWithByValueStore(ISDMapping& mapping, std::string_view) {
  return Publish(mapping, false, nullptr, Mode::kSourceOnly);
}

HRESULT ImageServiceSwizzler::SwizzleForPublishing(ISDMapping& mapping, ServiceConfiguration& configuration) {
  return Publish(mapping, GetRegInt("UseDSIDConnStrings", 1) == 1, &configuration, Mode::kPublishing);
}

HRESULT ImageServiceSwizzler::Publish(ISDMapping& mapping, bool use_dsid_conn_strings,
                                      ServiceConfiguration* configuration, Mode mode) {
  SwizzleScope scope;
  RETURN_IF_FAILED(OpenForPublishing(mapping, use_dsid_conn_strings, scope));
  SwizzleHelper& helper = scope.helper;
  if (!configuration) RETURN_IF_FAILED(GetServiceConfiguration(mapping, configuration));
  return SwizzleImageService(mapping, *configuration, mode, helper);
}

HRESULT ImageServiceSwizzler::SwizzleImageService(ISDMapping& mapping, ServiceConfiguration& configuration, Mode mode,
                                                  const SwizzleHelper& helper) {
  PropertySet description;
  FileSystemPath description_path;
  const HRESULT read = ReadAuxFilesInfo(mapping.ExtractedFolder(), description, description_path);
  RETURN_IF_FAILED(read);
  // Without a raster that travelled with the definition or lies in a managed store, only publishing re-points the
  // configuration's own source.
  if (mode == Mode::kSourceOnly) return S_OK;
  RETURN_IF_FAILED(SwizzleConfigurationDataSource(configuration, helper));
  for (const std::string_view name : {"DEM", "ReferenceImage"}) {
    RETURN_IF_FAILED(SwizzlePathProperty(configuration, name, '\0', helper));
  }
  if (read == S_OK) {
    for (const std::string_view name : {"RasterTypes", "DefaultTemplate", "RasterFunctions"}) {
      RETURN_IF_FAILED(RebaseAuxConfigProperty(configuration, description, name, description_path.Parent(), helper));
    }
  } else {
    RETURN_IF_FAILED(SwizzlePathProperty(configuration, "RasterTypes", ',', helper));
    RETURN_IF_FAILED(SwizzlePathProperty(configuration, "DefaultTemplate", '\0', helper));
    RETURN_IF_FAILED(SwizzlePathProperty(configuration, "RasterFunctions", ',', helper));
  }
  for (const std::string_view name : {"DownloadDir", "DynamicImageWorkspace", "ServiceImageWorkspace"}) {
    RETURN_IF_FAILED(SwizzlePathProperty(configuration, name, ';', helper));
  }
  return S_OK;
}

HRESULT ImageServiceSwizzler::SwizzleConfigurationDataSource(ServiceConfiguration& configuration,
                                                             const SwizzleHelper& helper) {
  std::string_view key = "ConnectionString";
  Kind kind = Kind::kConnectionString;
  if (ConfigurationText(configuration, key).empty()) {
    key = "Path";
    kind = Kind::kFilePath;
  }
  const std::string value = ConfigurationText(configuration, key);
  if (value.empty()) return Fail(E_FAIL, "The image service names no raster.");
  std::string swizzled;
  const HRESULT hr = helper.GetSwizzledConnString(value, kind, swizzled);
  RETURN_IF_FAILED(hr);
  if (hr == S_OK) SetConfigurationText(configuration, key, swizzled);
  if (kind != Kind::kConnectionString) return S_OK;

  const std::string raster = ConfigurationText(configuration, "Raster");
  if (raster.empty()) return Fail(E_FAIL, "The image service names no raster of its database.");
  WorkspacePtr workspace;
  DatasetName found;
  RETURN_IF_FAILED(Workspace::OpenFromString(hr == S_OK ? swizzled : value, workspace, WorkspaceAccess::kReadOnly));
  const HRESULT search = workspace->FindDataset(raster, DatasetType::kAny, found);
  RETURN_IF_FAILED(search);
  if (search == S_FALSE) return Fail(E_FAIL, "The raster '{}' is not found in the server's database.", raster);
  SetConfigurationText(configuration, "Raster", found.name);
  return S_OK;
}

HRESULT ImageServiceSwizzler::SwizzlePathProperty(ServiceConfiguration& configuration, std::string_view name,
                                                  char separator, const SwizzleHelper& helper) {
  const std::string value = ConfigurationText(configuration, name);
  if (value.empty()) return S_FALSE;
  if (EqualsNoCase(name, "DEM") || EqualsNoCase(name, "ReferenceImage")) {
    if (IsUrl(value)) return S_OK;
    std::string swizzled;
    const HRESULT hr = helper.GetSwizzledConnString(value, Kind::kFilePath, swizzled);
    if (hr == S_OK) SetConfigurationText(configuration, name, swizzled);
    return hr;
  }
  std::vector<std::string> elements = separator ? Split(value, separator) : std::vector<std::string>{value};
  for (std::string& element : elements) {
    std::string swizzled;
    const HRESULT hr = helper.GetSwizzledConnString(element, Kind::kFilePath, swizzled);
    RETURN_IF_FAILED(hr);
    if (hr == S_OK) element = swizzled;
  }
  SetConfigurationText(configuration, name, Join(elements, std::string(1, separator ? separator : ',')));
  return S_OK;
}

// A packed file is named in the description by its name in the auxiliary folder: one plain file name, never a path
// that could leave it.
HRESULT ImageServiceSwizzler::RebaseAuxConfigProperty(ServiceConfiguration& configuration,
                                                      const PropertySet& description, std::string_view name,
                                                      const FileSystemPath& base_folder, const SwizzleHelper& helper) {
  const std::string value = ConfigurationText(configuration, name);
  if (value.empty()) return S_FALSE;
  std::vector<std::string> elements = Split(value, ',');
  bool all_rebased = true;
  for (std::string& element : elements) {
    const std::string packed = description[element].Text();
    if (packed.empty() || EqualsNoCase(packed, element)) {
      all_rebased = false;
      continue;
    }
    FileSystemPath rebased;
    if (FAILED(base_folder.Child(packed, rebased))) {
      return Fail(E_FAIL, "The packed file '{}' of the service definition is not a plain file name.", packed);
    }
    element = rebased.Text();
  }
  SetConfigurationText(configuration, name, Join(elements, ","));
  return all_rebased ? S_OK : SwizzlePathProperty(configuration, name, ',', helper);
}

HRESULT ImageServiceSwizzler::ReadAuxFilesInfo(const FileSystemPath& extracted_folder, PropertySet& description,
                                               FileSystemPath& path) {
  path = extracted_folder / kAuxFolder / kAuxFile;
  if (!path.IsFile()) return S_FALSE;
  XmlElement root;
  if (FAILED(XmlElement::ReadFile(path, root))) return Fail(E_FAIL, "{} cannot be read.", kAuxFile);
  description = {};
  for (const XmlElement& property : root.children) {
    const std::string key = property.TextAt("Key");
    if (!key.empty()) description.Set(key, property.TextAt("Value"));
  }
  return S_OK;
}

HRESULT ImageServiceSwizzler::Externalize(ServiceConfiguration& configuration, const JsonObject*,
                                          std::optional<JsonObject>* result) {
  if (configuration.Properties().IsEmpty()) return Fail(E_FAIL, "The service's configuration has no properties.");
  SwizzleScope scope;
  RETURN_IF_FAILED(OpenForExternalizing(scope));
  SwizzleHelper& helper = scope.helper;
  SetExternalizing();
  if (const std::string connection = ConfigurationText(configuration, "ConnectionString"); !connection.empty()) {
    std::string swizzled;
    const HRESULT hr = helper.GetSwizzledConnString(connection, Kind::kConnectionString, swizzled);
    RETURN_IF_FAILED(hr);
    if (hr == S_OK) {
      RETURN_IF_FAILED(TestConnectionString(swizzled));
      const ServiceStopGuard stopped(admin_, configuration);
      SetConfigurationText(configuration, "ConnectionString", swizzled);
      RETURN_IF_FAILED(admin_.UpdateConfiguration(configuration));
      SetOutcome(ExternalizeOutcome::kExternalized);
    }
  }
  WriteExternalizeResult(result);
  if (FAILED(UpdateManifest(configuration, helper))) ClearErrorInfo();
  return S_OK;
}

}  // namespace zandrel
