#include "featureservices/exporters/fs_data_exporter.h"

#include "featureservices/exporters/export_log.h"
#include "featureservices/exporters/export_permission.h"
#include "featureservices/exporters/selection/table_selection.h"
#include "module/error_reporting.h"
#include "platform/client/admin/registered_database.h"
#include "platform/com/error_info.h"
#include "platform/geometry/geometry_json.h"
#include "platform/mapping/services/map_server.h"
#include "portal/publishing/json_files.h"
#include "portal/publishing/published_services.h"
#include "resources/string_table.h"

namespace zandrel {
namespace {

constexpr ExportStage kWorkspaceStage{"expSvc.GetZdsServiceWorkspace", "GetZdsServiceWorkspace end", LogCode{106907}};
constexpr ExportStage kServerObjectStage{"expSvc.GetServerObjects", "GetServerObjects end", LogCode{106909}};
constexpr LogCode kStarting{106923};
constexpr LogCode kEnding{106924};
constexpr ServerLogger kLog{"FSDataExporter::ExportFeatureService", kExportLogCodes};

HRESULT Step(std::string_view name, HRESULT hr) { return LogIfFailed(hr, kLog, fmt::format("{} failed.", name)); }

// The misspelling is what callers know this refusal by.
HRESULT RefuseExport() {
  return Fail(E_INVALIDARG, "ERROR: Premission denied. Extract capability not enabled in service.");
}

HRESULT GetCVFSServerObjectFromConfig(const ServiceConfiguration& configuration, MapServer& server) {
  const ScopedMethodLogger timer = TimeStage(kServerObjectStage);
  const std::string document = configuration.Property("filePath");
  if (document.empty()) return Fail(E_FAIL, "The service '{}' has no map document.", configuration.Name());
  return server.Load(document);
}

}  // namespace

HRESULT FSDataExporter::ExportData(const FileSystemPath& output_path, const JsonObject& options,
                                   ExportFormatCode format) {
  const FileSystemPath folder = output_path.Parent() / output_path.BaseName();
  if (FAILED(folder.CreateDirectory())) return E_FAIL;
  output_path_ = output_path;
  output_folder_ = folder;
  options_ = options;
  RETURN_IF_FAILED(format == ExportFormatCode::kScenePackage ? ExportSceneService() : ExportFeatureService());
  return S_OK;
}

HRESULT FSDataExporter::DoExportSceneService() {
  return Fail(E_NOTIMPL, "A scene service cannot be exported to this format.");
}

LayerResources FSDataExporter::ServiceLayers() const { return {admin_.Connection().Rest(), ServiceUrl()}; }

HRESULT FSDataExporter::OutputFileOfService(std::string_view extension, FileSystemPath& file) const {
  return output_folder_.Child(service_.name + std::string(extension), file);
}

HRESULT FSDataExporter::ExportFeatureService() {
  kLog.Log(LogLevel::kScope, kStarting, "{} starting.", kLog.Tag());
  bool allowed = false;
  RETURN_IF_FAILED(ReadTargetSpatialReference());
  RETURN_IF_FAILED(Step("GetConfiguration", GetConfiguration()));
  RETURN_IF_FAILED(Step("GetCanExportConfig", GetCanExportConfig(configuration_, options_, allowed)));
  if (!allowed) return RefuseExport();

  ExportTableList list;
  RETURN_IF_FAILED(EqualsNoCase(configuration_.Type(), ServiceType::kFeatureServer) ? SelectHostedServiceTables(list)
                                                                                    : SelectMapServiceTables(list));
  bool prefixed = true;
  RETURN_IF_FAILED(PrefixDatasetsWithServiceName(prefixed));
  RETURN_IF_FAILED(Step("ComputeTargetNames", ComputeTargetNames(list, prefixed)));
  RETURN_IF_FAILED(Step("DoExportFS", DoExportFS(list)));
  kLog.Log(LogLevel::kScope, kEnding, "{} ending successfully.", kLog.Tag());
  return S_OK;
}

HRESULT FSDataExporter::ExportSceneService() {
  bool allowed = false;
  RETURN_IF_FAILED(GetConfiguration());
  RETURN_IF_FAILED(GetCanExportConfig(configuration_, options_, allowed));
  return allowed ? DoExportSceneService() : RefuseExport();
}

HRESULT FSDataExporter::ReadTargetSpatialReference() {
  const std::optional<JsonObject> json = options_["exportParameters"]["targetSR"].AsObject();
  if (!json || (SUCCEEDED(FromJson(*json, target_reference_)) && !target_reference_.IsUnknown())) return S_OK;
  return ZandrelHelper::SetErrorDescription(E_INVALIDARG, LoadString(StringId::kInvalidTargetSpatialReference));
}

HRESULT FSDataExporter::SelectMapServiceTables(ExportTableList& list) const {
  kLog.Detail("Exporting an CVFS");
  MapServer server;
  RETURN_IF_FAILED(Step("GetCVFSServerObjectFromConfig", GetCVFSServerObjectFromConfig(configuration_, server)));
  return Step("GetTablesToExportCVFS", GetTablesToExportCVFS(server.DefaultMap(), options_, list));
}

HRESULT FSDataExporter::SelectHostedServiceTables(ExportTableList& list) const {
  kLog.Detail("Exporting an ZDSFS");
  JsonObject document;
  WorkspacePtr workspace;
  RETURN_IF_FAILED(Step("GetZdsAdmin", GetZdsAdmin(document)));
  RETURN_IF_FAILED(Step("GetZdsServiceWorkspace", GetZdsServiceWorkspace(document, workspace)));
  return Step("GetTablesToExportZdsFS", GetTablesToExportZdsFS(document, *workspace, options_, list));
}

HRESULT FSDataExporter::GetZdsAdmin(JsonObject& document) const {
  constexpr ServerLogger kAdminLog{"ExporterBase.GetZdsAdmin", {.detail = kExportLogCodes.detail}};
  std::string url;
  RETURN_IF_FAILED(PortalUtils::MakeAdminServiceUrl(ServiceUrl(), url));
  RETURN_IF_FAILED(LogIfFailed(admin_.Connection().Rest().Get(url, document), kAdminLog,
                               fmt::format("Failed to get the ZdsAdmin using this url: {}.", url)));
  PortalUtils::LogJsonObject(kAdminLog, "Zds admin json for service being exported: {}.", document);
  return S_OK;
}

HRESULT FSDataExporter::GetZdsServiceWorkspace(const JsonObject& document, WorkspacePtr& workspace) const {
  const ScopedMethodLogger timer = TimeStage(kWorkspaceStage);
  const std::string name = document["adminServiceInfo"]["database"]["datasource"]["name"].Text();
  std::optional<DataStoreItem> item;
  RETURN_IF_FAILED(admin_.FindDataStoreItem(name, item));
  if (!item) return Fail(E_UNEXPECTED, "The service's data store '{}' is not registered.", name);
  if (item->ConnectionString().empty()) {
    return Fail(E_FAIL, "ERROR: connectionString info property not found for registered data item.");
  }
  // An export only reads, and must leave the service's data as it found it.
  if (FAILED(GetEgdbWithDSID(*item, workspace, WorkspaceAccess::kReadOnly))) {
    return Fail(E_FAIL, "ERROR: unable to connect to the service's database.");
  }
  return S_OK;
}

// A server whose properties cannot be read fails the export, which would otherwise name its files differently.
HRESULT FSDataExporter::PrefixDatasetsWithServiceName(bool& prefixed) const {
  JsonObject properties;
  RETURN_IF_FAILED(admin_.GetServerProperties(properties));
  prefixed = properties["prefixDatasetsWithServiceName"] != JsonValue(false);
  return S_OK;
}

std::string FSDataExporter::ServiceUrl() const {
  return admin_.Connection().ServiceRestUrl(service_.FullName(), ServiceType::kFeatureServer);
}

}  // namespace zandrel
