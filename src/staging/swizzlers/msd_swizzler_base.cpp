#include "module/scopes/file_backup.h"
#include "platform/com/error_info.h"
#include "platform/framework/diagnostics/server_logger.h"
#include "platform/framework/text/text.h"
#include "resources/string_table.h"
#include "staging/swizzlers/map_service_swizzler.h"

namespace zandrel {
namespace {

constexpr ServerLogger kLayerLog{"MapServiceSwizzler.SwizzleMapLayerWithByRefStores"};
constexpr ServerLogger kTableLog{"MapServiceSwizzler.SwizzleMapTablesWithByRefStores"};
constexpr ServerLogger kDocumentLog{"MapServiceSwizzler.SwizzleMSDWithByRefStores"};

void Progress(const ServerLogger& log, std::string_view text) {
  log.LogMessage(LogLevel::kDetail, LogCode::kDetail, text);
}

std::string OrNoName(const std::string& text) { return text.empty() ? "no_name" : text; }

}  // namespace

HRESULT MsdSwizzlerBase::SwizzleMSDWithByRefStores(const FileSystemPath& msd, const SwizzleHelper& helper) {
  Progress(kDocumentLog, "Starting.");
  Progress(kDocumentLog, "Openning the msd.");
  MsdEditor editor;
  RETURN_IF_FAILED(editor.Open(msd));
  Progress(kDocumentLog, "Processing data frames in the msd.");
  for (const std::string& frame : editor.FrameNames()) {
    RETURN_IF_FAILED(SwizzleMapLayersWithByRefStores(editor, frame, helper));
    RETURN_IF_FAILED(SwizzleMapTablesWithByRefStores(editor, frame, helper));
  }
  RETURN_IF_FAILED(editor.Save());
  editor.Close();
  Progress(kDocumentLog, "Finished successfully.");
  return S_OK;
}

HRESULT MsdSwizzlerBase::SwizzleMapLayersWithByRefStores(MsdEditor& editor, std::string_view frame,
                                                         const SwizzleHelper& helper) {
  Progress(kLayerLog, "Processing layers in data frame.");
  std::vector<std::string> ids;
  RETURN_IF_FAILED(editor.LayerIds(frame, ids));
  for (const std::string& id : ids) {
    std::string name;
    RETURN_IF_FAILED(editor.DisplayName(id, name));
    kLayerLog.LogMessage(LogLevel::kDetail, LogCode::kDetail, fmt::format("Swizzling layer {}.", name));
    RETURN_IF_FAILED(SwizzleMapLayerWithByRefStores(editor, id, helper));
  }
  return S_OK;
}

// Groups are entered at any depth, so that each data layer is re-pointed once.
HRESULT MsdSwizzlerBase::SwizzleMapLayerWithByRefStores(MsdEditor& editor, const std::string& id,
                                                        const SwizzleHelper& helper) {
  Progress(kLayerLog, "Starting.");
  std::vector<std::string> sublayers;
  RETURN_IF_FAILED(editor.SublayerIds(id, sublayers));
  if (!sublayers.empty()) {
    Progress(kLayerLog, "Found group layer. Processing sublayers.");
    for (const std::string& sublayer : sublayers)
      RETURN_IF_FAILED(SwizzleMapLayerWithByRefStores(editor, sublayer, helper));
    return S_OK;
  }
  if (!editor.IsDataLayer(id)) {
    Progress(kLayerLog, "Skipping layer as it isn't a data layer.");
    return S_OK;
  }
  if (editor.IsFunctionRasterLayer(id)) return SwizzleFunctionRasterWithByRefStores(editor, id, helper);
  std::vector<std::string> connections;
  RETURN_IF_FAILED(editor.ConnectionStrings(id, connections));
  return connections.size() < 2 ? SwizzleMapLayerSingleConnStringByRefStores(editor, id, helper)
                                : SwizzleMapLayerMultipleConnStringsWithByRefStores(editor, id, helper);
}

HRESULT MsdSwizzlerBase::SwizzleSources(MsdEditor& editor, const std::string& id, const SwizzleHelper& helper,
                                        SwizzledSources& swizzled) {
  std::vector<std::string> types;
  RETURN_IF_FAILED(editor.ConnectionStrings(id, swizzled.connections));
  RETURN_IF_FAILED(editor.FactoryTypes(id, types));
  if (swizzled.connections.size() != types.size()) {
    return Fail(E_FAIL, "The layer '{}' has {} connections and {} factory types.", id, swizzled.connections.size(),
                types.size());
  }
  swizzled.types = types;
  for (size_t i = 0; i < types.size(); ++i) {
    std::string& connection = swizzled.connections[i];
    if (connection.empty() || types[i].empty()) return Fail(E_FAIL, "A source of the layer '{}' is empty.", id);
    std::string changed;
    const HRESULT hr = helper.GetSwizzledConnString(connection, types[i], changed);
    RETURN_IF_FAILED(hr);
    if (hr != S_OK || changed.empty()) continue;
    connection = changed;
    ++swizzled.count;
    swizzled.file_share = swizzled.file_share || SwizzleHelper::IsFileShare(types[i]);
  }
  return S_OK;
}

HRESULT MsdSwizzlerBase::SwizzleMapLayerMultipleConnStringsWithByRefStores(MsdEditor& editor, const std::string& id,
                                                                           const SwizzleHelper& helper) {
  std::string name;
  RETURN_IF_FAILED(editor.DisplayName(id, name));
  if (name.empty()) name = id;
  SwizzledSources swizzled;
  RETURN_IF_FAILED(SwizzleSources(editor, id, helper, swizzled));
  if (swizzled.count == 0) {
    Progress(kLayerLog,
             "Layer with multiple connection strings not swizzled: all connection strings are to byref fileshare "
             "datasets.");
    Progress(kLayerLog, "Finished successfully.");
    return S_OK;
  }
  const bool validate = !(swizzled.file_share && skip_validation_);
  kLayerLog.LogMessage(LogLevel::kDetail, LogCode::kDetail,
                       fmt::format("About to swizzle layer with multiple connection strings {} with validate being {}.",
                                   name, validate));
  const std::vector<std::string> keep_datasets(swizzled.connections.size());
  if (FAILED(editor.UpdateMultipleConnections(id, swizzled.connections, keep_datasets, swizzled.types, validate))) {
    std::string dataset;
    IgnoreFailure(editor.DatasetName(id, dataset));
    return Fail(E_FAIL, "Updating the layer's connection strings for layer {} failed.", OrNoName(dataset));
  }
  // Each of its connections that changed counts, as a layer with one does.
  SetOutcome(ExternalizeOutcome::kExternalized);
  Progress(kLayerLog, "Finished successfully.");
  return S_OK;
}

// Shows the first of the new strings, with its passwords hidden, when the update fails.
HRESULT MsdSwizzlerBase::SwizzleFunctionRasterWithByRefStores(MsdEditor& editor, const std::string& id,
                                                              const SwizzleHelper& helper) {
  SwizzledSources swizzled;
  RETURN_IF_FAILED(SwizzleSources(editor, id, helper, swizzled));
  if (swizzled.connections.empty()) return Fail(E_FAIL, "The raster function of the layer '{}' reads nothing.", id);
  const bool validate = !(swizzled.file_share && skip_validation_);
  kLayerLog.LogMessage(LogLevel::kDetail, LogCode::kDetail,
                       fmt::format("About to swizzle layer {} with validate being {}.", id, validate));
  if (const HRESULT hr = editor.UpdateFunctionRasterConnections(id, swizzled.connections, validate); FAILED(hr)) {
    std::string name;
    IgnoreFailure(editor.DisplayName(id, name));
    return Fail(hr, "{}",
                FormatString(StringId::kUpdateLayerPathFailed, name.empty() ? id : name,
                             MaskPasswords(swizzled.connections.front())));
  }
  SetOutcome(ExternalizeOutcome::kExternalized);
  Progress(kLayerLog, "Finished successfully.");
  return S_OK;
}

HRESULT MsdSwizzlerBase::SwizzleMapLayerSingleConnStringByRefStores(MsdEditor& editor, const std::string& id,
                                                                    const SwizzleHelper& helper) {
  RETURN_IF_FAILED(SwizzleSource(editor, id, /*is_table=*/false, helper));
  Progress(kLayerLog, "Finished successfully.");
  return S_OK;
}

HRESULT MsdSwizzlerBase::SwizzleMapTablesWithByRefStores(MsdEditor& editor, std::string_view frame,
                                                         const SwizzleHelper& helper) {
  Progress(kTableLog, "Processing tables in msd.");
  std::vector<std::string> ids;
  RETURN_IF_FAILED(editor.TableIds(frame, ids));
  for (const std::string& id : ids) {
    Progress(kTableLog, "Getting workspace factory type and connection string for the current table.");
    if (id.empty()) return Fail(E_FAIL, "A table of the document has no ID.");
    if (!editor.IsDataLayer(id)) continue;
    RETURN_IF_FAILED(SwizzleSource(editor, id, /*is_table=*/true, helper));
  }
  return S_OK;
}

// Connection strings are never logged: they may hold passwords. Messages show them masked.
HRESULT MsdSwizzlerBase::SwizzleSource(MsdEditor& editor, const std::string& id, bool is_table,
                                       const SwizzleHelper& helper) {
  const ServerLogger& log = is_table ? kTableLog : kLayerLog;
  if (!is_table) Progress(log, "Getting workspace factory type and connection string for the layer.");
  std::string type;
  std::string name;
  std::string connection_string;
  std::string dataset;
  RETURN_IF_FAILED(editor.FactoryType(id, type));
  RETURN_IF_FAILED(editor.DisplayName(id, name));
  RETURN_IF_FAILED(editor.ConnectionString(id, connection_string));
  RETURN_IF_FAILED(editor.DatasetName(id, dataset));
  if (name.empty()) name = is_table ? "Error getting name." : id;

  Progress(log, is_table ? "Getting swizzled connection string for the table."
                         : "Getting the swizzled connection string for the layer.");
  std::string swizzled;
  const HRESULT hr = helper.GetSwizzledConnString(connection_string, type, swizzled);
  RETURN_IF_FAILED(hr);
  Progress(log,
           is_table ? "Updating the table's connection string." : "Updating the layer's connection string in the msd.");
  if (hr != S_OK || swizzled.empty()) {
    log.LogMessage(LogLevel::kDetail, LogCode::kDetail,
                   fmt::format("Layer not swizzled (shared file share) {}.", name));
    return S_OK;
  }

  const std::string what = is_table ? "table" : "layer";
  if (IsDatabaseFactoryType(type)) {
    log.LogMessage(LogLevel::kDetail, LogCode::kDetail, fmt::format("About to swizzle {} {}.", what, name));
    if (const HRESULT updated = editor.UpdateConnection(id, swizzled, type, "", /*validate=*/true); FAILED(updated)) {
      const std::string table = is_table ? Split(dataset, '.').back() : dataset;
      return Fail(
          updated, "{}",
          FormatString(is_table ? StringId::kUpdateTableConnectionFailed : StringId::kUpdateLayerConnectionFailed, name,
                       MaskPasswords(swizzled), OrNoName(table)));
    }
  } else {
    const bool validate = !skip_validation_;
    log.LogMessage(LogLevel::kDetail, LogCode::kDetail,
                   fmt::format("About to swizzle {} {} with validate being {}.", what, name, validate));
    if (const HRESULT updated = editor.UpdateDataPath(id, swizzled, validate); FAILED(updated)) {
      return Fail(updated, "{}",
                  FormatString(is_table ? StringId::kUpdateTablePathFailed : StringId::kUpdateLayerPathFailed, name,
                               MaskPasswords(swizzled)));
    }
  }
  SetOutcome(ExternalizeOutcome::kExternalized);
  return S_OK;
}

HRESULT MsdSwizzlerBase::ExternalizeDocument(ServiceConfiguration& configuration, const FileSystemPath& msd,
                                             bool fix_workspaces, std::optional<JsonObject>* result) {
  SwizzleScope scope;
  RETURN_IF_FAILED(OpenForExternalizing(scope));
  SwizzleHelper& helper = scope.helper;
  SetExternalizing();
  if (msd.IsEmpty()) return Fail(E_FAIL, "The service names no map document.");

  FileBackup backup;
  if (!backup.Backup(msd)) return Fail(E_FAIL, "Unable to backup msd file.");
  {
    const ServiceStopGuard stopped(admin_, configuration);
    RETURN_IF_FAILED(SwizzleMSDWithByRefStores(msd, helper));
    if (fix_workspaces) {
      const HRESULT fixed = MapServiceSwizzler::FixDynamicWorkspaces(configuration, helper);
      RETURN_IF_FAILED(fixed);
      if (fixed == S_OK) {
        RETURN_IF_FAILED(admin_.UpdateConfiguration(configuration));
        SetOutcome(ExternalizeOutcome::kExternalized);
      }
    }
    backup.Commit();
  }
  WriteExternalizeResult(result);
  if (FAILED(UpdateManifest(configuration, helper))) {
    kDocumentLog.Warning("The service's manifest was not updated: {}", DescribeFailure(E_FAIL));
    ClearErrorInfo();
  }
  return S_OK;
}

}  // namespace zandrel
