#include "staging/swizzlers/map_service_swizzler.h"

#include "platform/com/error_info.h"
#include "platform/framework/diagnostics/server_logger.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/connection_string.h"

namespace zandrel {
namespace {

constexpr ServerLogger kByValueLog{"MapServiceSwizzler.SwizzleMsdLayersWithByValueStore"};
constexpr ServerLogger kConfigurationLog{"MapServiceSwizzler.FixDynamicWorkspaces"};
constexpr std::string_view kFilePath = "filePath";

}  // namespace

HRESULT MapServiceSwizzler::Swizzle(ISDMapping& mapping, bool use_dsid_conn_strings) {
  SwizzleScope scope;
  RETURN_IF_FAILED(OpenForPublishing(mapping, use_dsid_conn_strings, scope));
  SwizzleHelper& helper = scope.helper;
  helper.SetUseServerConnStringToMatch(use_server_conn_string_to_match_);
  if (!bulk_pub_datastore_id_.empty()) helper.SetBulkPubDatastoreId(bulk_pub_datastore_id_);

  ServiceConfiguration* configuration = nullptr;
  RETURN_IF_FAILED(GetServiceConfiguration(mapping, configuration));
  const std::string msd = ConfigurationText(*configuration, kFilePath);
  if (msd.empty()) return Fail(E_FAIL, "The service names no map document.");
  mapping_ = &mapping;
  const HRESULT hr = SwizzleMSDWithByRefStores(msd, helper);
  mapping_ = nullptr;
  RETURN_IF_FAILED(hr);
  const HRESULT fixed = FixDynamicWorkspaces(*configuration, helper);
  return FAILED(fixed) ? fixed : S_OK;
}

HRESULT MapServiceSwizzler::SwizzleWithByValueStore(ISDMapping& mapping, std::string_view target_connection_string) {
  ServiceConfiguration* configuration = nullptr;
  RETURN_IF_FAILED(GetServiceConfiguration(mapping, configuration));
  const std::string msd = ConfigurationText(*configuration, kFilePath);
  if (msd.empty()) return Fail(E_FAIL, "The service names no map document.");
  mapping_ = &mapping;
  const HRESULT hr = SwizzleMsdWithByValueStore(mapping, msd, target_connection_string);
  mapping_ = nullptr;
  return hr;
}

HRESULT MapServiceSwizzler::Externalize(ServiceConfiguration& configuration, const JsonObject*,
                                        std::optional<JsonObject>* result) {
  return ExternalizeDocument(configuration, ConfigurationText(configuration, kFilePath), /*fix_workspaces=*/true,
                             result);
}

HRESULT MapServiceSwizzler::SwizzleMsdWithByValueStore(ISDMapping& mapping, const FileSystemPath& msd,
                                                       std::string_view target) {
  MsdEditor editor;
  if (const HRESULT hr = editor.Open(msd); FAILED(hr)) {
    kByValueLog.Error("Failed to open the msd (just copied to %TEMP%)");
    return hr;
  }
  for (const std::string& frame : editor.FrameNames()) {
    std::vector<std::string> ids;
    RETURN_IF_FAILED(editor.LayerIds(frame, ids));
    for (const std::string& id : ids) {
      std::string name;
      RETURN_IF_FAILED(editor.DisplayName(id, name));
      kByValueLog.LogMessage(LogLevel::kDetail, LogCode::kDetail, fmt::format("Swizzling layer {}.", name));
      if (const HRESULT hr = SwizzleMsdLayerWithCDWStore(mapping, editor, id, target); FAILED(hr)) {
        kByValueLog.Error("Failed to swizzle msd layer ({})", name);
        return hr;
      }
    }
    RETURN_IF_FAILED(editor.TableIds(frame, ids));
    for (const std::string& id : ids) {
      if (id.empty()) return Fail(E_FAIL, "A table of the document has no ID.");
      std::string name;
      RETURN_IF_FAILED(GetOnServerName(mapping, editor, id, /*is_table=*/true, name));
      if (FAILED(editor.UpdateConnection(id, target, "GVX", name, /*validate=*/true))) {
        kByValueLog.Error("Update msd table data source failed. Table name: {}", name);
        return E_FAIL;
      }
    }
  }
  RETURN_IF_FAILED(editor.Save());
  editor.Close();
  return S_OK;
}

// Groups are entered at any depth.
HRESULT MapServiceSwizzler::SwizzleMsdLayerWithCDWStore(ISDMapping& mapping, MsdEditor& editor, const std::string& id,
                                                        std::string_view target) {
  std::vector<std::string> sublayers;
  RETURN_IF_FAILED(editor.SublayerIds(id, sublayers));
  for (const std::string& sublayer : sublayers)
    RETURN_IF_FAILED(SwizzleMsdLayerWithCDWStore(mapping, editor, sublayer, target));
  if (!editor.IsDataLayer(id)) return S_OK;
  // The managed database holds what one table of a layer held; a layer over several sources keeps them.
  std::vector<std::string> sources;
  RETURN_IF_FAILED(editor.ConnectionStrings(id, sources));
  if (sources.size() > 1 || editor.IsFunctionRasterLayer(id)) {
    kByValueLog.LogMessage(LogLevel::kDetail, LogCode::kDetail,
                           fmt::format("Layer {} reads several sources, and keeps them.", id));
    return S_OK;
  }
  std::string name;
  RETURN_IF_FAILED(GetOnServerName(mapping, editor, id, /*is_table=*/false, name));
  if (name.empty()) return S_OK;
  if (const HRESULT hr = editor.UpdateConnection(id, target, "GVX", name, /*validate=*/true); FAILED(hr)) {
    kByValueLog.Error("Update msd layer data source failed. Dataset name: {}", name);
    return hr;
  }
  return S_OK;
}

HRESULT MapServiceSwizzler::GetOnServerName(ISDMapping& mapping, MsdEditor& editor, const std::string& id,
                                            bool is_table, std::string& name) {
  name.clear();
  std::string connection_string;
  std::string type;
  std::string database_name;
  std::string dataset;
  RETURN_IF_FAILED(editor.ConnectionString(id, connection_string));
  RETURN_IF_FAILED(editor.FactoryType(id, type));
  RETURN_IF_FAILED(GetDatabaseName(type, connection_string, database_name));
  ComPtr<ISDDatabaseMapping> database;
  RETURN_IF_FAILED(mapping.FindDatabaseMapping(database_name, database));
  // The text is the same for a table.
  if (!database) return Fail(E_UNEXPECTED, "Unable to find database for layer.");
  RETURN_IF_FAILED(editor.DatasetName(id, dataset));
  ComPtr<ISDDatasetMapping> found;
  RETURN_IF_FAILED(database->FindDatasetMapping(dataset, found));
  DatasetElement* element = nullptr;
  if (found) RETURN_IF_FAILED(found->get_SVCDataset(element));
  if (!element) {
    return Fail(E_UNEXPECTED, "Unable to find dataset for {}.", is_table ? "table" : "layer");
  }
  if (element->on_server_name.empty()) {
    return is_table ? Fail(E_UNEXPECTED, "On server dataset name is null.") : S_FALSE;
  }
  name = element->on_server_name;
  return S_OK;
}

HRESULT MapServiceSwizzler::GetDatabaseName(std::string_view factory_type, std::string_view connection_string,
                                            std::string& name) {
  PropertySet properties;
  std::string path(connection_string);
  const std::string_view property = EqualsNoCase(factory_type, "SQLite") || EqualsNoCase(factory_type, "SqlLite")
                                        ? "DB_CONNECTION_PROPERTIES"
                                        : ConnectionProperty::kDatabase;
  if (connection_string.find('=') != std::string_view::npos &&
      SUCCEEDED(ParseConnectString(connection_string, properties))) {
    path = properties[property].Text();
  }
  name = FileSystemPath(path).FileName();
  return name.empty() ? Fail(E_FAIL, "The connection names no database.") : S_OK;
}

HRESULT MapServiceSwizzler::FixDynamicWorkspaces(ServiceConfiguration& configuration, const SwizzleHelper& helper) {
  const std::string old_text = ConfigurationText(configuration, "dynamicDataWorkspaces");
  if (!EqualsNoCase(ConfigurationText(configuration, "enableDynamicLayers"), "true") || old_text.empty())
    return S_FALSE;
  kConfigurationLog.LogMessage(LogLevel::kScope, LogCode::kDetail,
                               "Fixing the dynamic workspaces in the configuration.");
  SetConfigurationText(configuration, "dynamicDataWorkspaces", "");
  JsonArray workspaces;
  RETURN_IF_FAILED(JsonArray::Parse(old_text, workspaces));
  JsonArray fixed;
  for (const JsonValue& element : workspaces) {
    JsonObject workspace = element.Members().Clone();
    const JsonValue& connection = workspace["workspaceConnection"];
    const JsonValue& factory = workspace["workspaceFactory"];
    if (connection.IsString() && factory.IsString() && workspace["id"].IsString()) {
      std::string swizzled;
      const HRESULT hr = helper.GetSwizzledConnString(connection.Text(), factory.Text(), swizzled);
      RETURN_IF_FAILED(hr);
      if (hr == S_OK && !swizzled.empty() && !EqualsNoCase(swizzled, connection.Text())) {
        workspace.Set("workspaceConnection", swizzled);
      }
    }
    fixed.Add(element.AsObject().has_value() ? JsonValue(workspace) : element);
  }
  const std::string text = fixed.ToString();
  if (text.empty()) return Fail(E_FAIL, "The dynamic workspaces cannot be written.");
  SetConfigurationText(configuration, "dynamicDataWorkspaces", text);
  return S_OK;
}

HRESULT SceneServiceSwizzler::Externalize(ServiceConfiguration& configuration, const JsonObject*,
                                          std::optional<JsonObject>* result) {
  const std::string file = ConfigurationText(configuration, kFilePath);
  const FileSystemPath msd = file.empty() ? FileSystemPath() : FileSystemPath(file).WithExtension(".msd");
  return ExternalizeDocument(configuration, msd, /*fix_workspaces=*/false, result);
}

}  // namespace zandrel
