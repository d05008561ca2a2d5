#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "handlers/dataset_names.h"
#include "platform/client/admin/server_admin.h"
#include "platform/framework/data/json.h"
#include "platform/framework/data/property_set.h"
#include "platform/framework/diagnostics/server_msg_mgr.h"
#include "platform/framework/files/file_system_path.h"
#include "platform/geodatabase/table.h"
#include "platform/geodatabase/workspace.h"
#include "platform/geometry/spatial_reference.h"
#include "portal/client/portal_client.h"

namespace zandrel {

class OverwritePubParamsBuilder;
class ServiceDraft;

// What a portal publishing tool knows of an item before its handler fetches the data. Every text is empty but
// `outputType` unless the tool fills it.
struct PortalHandlerInitParams {
  std::string uploadItemId;  // An item uploaded to the hosted server.
  std::string sourceUrl;     // Where the item's data is.
  std::string fileName;      // The name under which the data is kept in the work folder.
  std::string serviceUrl;    // A source service.
  std::string outputType = "FeatureService";
  std::string textData;                         // The data itself, as escaped JSON text (a CSV file's content).
  std::optional<JsonObject> featureCollection;  // A feature collection given with the options.
};

// What a service definition staged from a draft holds of the data: a copy, or only where it is, to be read there by
// the service.
enum class DraftData { kCopied = 0, kReferenced = 1 };

// The base of every handler of a portal item: it brings the item's data into the work folder, and the handler of the
// item's kind analyses it, turns it into features, publishes it or deploys it. A handler lives for one run of one tool,
// on that tool's thread: `Init` once, then one operation.
class PortalFileHandler {
 public:
  // `messages` belongs to the tool and must outlive the handler. The work folder is the tool's scratch folder, which
  // the handler neither makes nor removes. `server` is the tool's connection to the server that runs it.
  PortalFileHandler(const ServerMsgMgr* messages, FileSystemPath work_folder, ServerConnection server);
  PortalFileHandler(const PortalFileHandler&) = delete;
  PortalFileHandler& operator=(const PortalFileHandler&) = delete;
  virtual ~PortalFileHandler();

  // Brings the item's data into the work folder, or for a tile, vector tile or scene package only the table of its
  // entries, so that the package can be read by ranges where it is.
  virtual HRESULT Init(const PortalHandlerInitParams& params);
  // The base supports none of the four operations: E_NOTIMPL.
  virtual HRESULT Analyze(const JsonObject& analyze_parameters, const std::optional<PropertySet>& geocode_options,
                          JsonObject& result);
  virtual HRESULT Generate(const JsonObject& publish_parameters, const std::optional<PropertySet>& geocode_options,
                           std::string& result);
  virtual HRESULT Publish(const JsonObject& publish_parameters, const std::optional<PropertySet>& geocode_options,
                          JsonObject* publish_options, std::string& results);
  virtual HRESULT DoDeployPackage(const JsonObject& publish_parameters,
                                  const std::optional<PropertySet>& geocode_options, JsonObject* publish_options,
                                  std::string& results);
  // Called on every new draft once its standard properties are set; a failure fails the draft.
  virtual HRESULT CustomizeServiceDraft(ServiceDraft& draft);
  // Copies the time zone of the date fields that the publish parameters give into the publish options. S_FALSE
  // without options.
  virtual HRESULT ApplyDateFieldsTimeReference(const JsonObject& publish_parameters, JsonObject* publish_options);
  // The dataset of that type whose name matches without case: S_OK, or S_FALSE when there is none. E_FAIL for an empty
  // name.
  virtual HRESULT FindDatasetName(const DatasetNameSet& names, std::string_view name, DatasetType type,
                                  HandlerDatasetName& found) const;

  // Connects to the portal of the server. On a server without one it succeeds, and there is no portal client.
  HRESULT CreatePortalConnection();

  // Leave the message in the thread's error information and hand `hr` back.
  static HRESULT ReportError(HRESULT hr, std::string_view message);
  static HRESULT SetErrorInfo(HRESULT hr, std::string message);
  // "theData" with the extension of a file-type code; E_UNEXPECTED for a code without one.
  static HRESULT GetDataFileName(int file_type, std::string& name);
  // "geocodeServiceToken" and "impersonatePortalUser" of the publish options; none when neither is there. S_FALSE
  // without options.
  static HRESULT ReadGeocodeOptions(const JsonObject* publish_options, std::optional<PropertySet>& geocode_options);
  // The file name of a Content-Disposition header among `headers`, without folders; empty when there is none.
  std::string GetContentDispositionFileName(const RequestParameters& headers) const;
  // Unpacks a Zip or 7z archive into the folder, which is made when missing (one level).
  HRESULT ExtractZip(const FileSystemPath& archive, const FileSystemPath& folder) const;
  // `sentence`, followed by the description of the failure just met, in which the work folder is not named.
  std::string WithReason(std::string_view sentence) const;

  // Datasets of a workspace into the set: a feature class or table, and a relationship class only when it has a table
  // of its own (many to many, or attributed).
  static HRESULT AddDatasetName(Table& table, DatasetNameSet& names);
  static HRESULT AddDatasetNames(Workspace& workspace, const std::vector<DatasetName>& candidates,
                                 DatasetNameSet& names);
  static HRESULT AddDatasetNamesOfType(Workspace& workspace, DatasetType type, DatasetNameSet& names);
  // Every feature class, table and relationship class with a table, feature datasets included.
  static HRESULT CollectWorkspaceDatasets(Workspace& workspace, DatasetNameSet& names);
  // The feature classes of a workspace, or of a set, that a feature collection can hold.
  static HRESULT CollectWorkspaceFeatureClasses(Workspace& workspace, std::vector<TablePtr>& feature_classes);
  static HRESULT FilterDatasets(const DatasetNameSet& names, std::vector<TablePtr>& feature_classes);
  // Points first, polygons last.
  static bool ShapeTypeLess(const TablePtr& a, const TablePtr& b);
  // The publish parameters' "targetSR", or Web Mercator without it. E_INVALIDARG for one that cannot be read.
  static HRESULT GetTargetSpatialReference(const JsonObject& publish_parameters, SpatialReference& reference);
  // The attributes of the table's first ten rows, without shapes.
  static HRESULT SerializeRecordSetToJson(Table& table, JsonArray& records);
  // A map document named "Map" of the set's datasets, under a new name in the work folder: a ".msd" in the target
  // spatial reference whose extent holds the data, or a ".mxd" whose layers are named after their tables.
  HRESULT CreateMsd(const JsonObject& publish_parameters, const DatasetNameSet& names, FileSystemPath& document);
  HRESULT CreateMxd(const JsonObject& publish_parameters, const DatasetNameSet& names, FileSystemPath& document);

  // A draft of a hosted map service over the first map of the document, with feature access to come, in the work
  // folder under the service's name. A name that could lead out of the work folder is E_INVALIDARG.
  HRESULT CreateServiceDraft(const std::string& service_name, const FileSystemPath& map_document, DraftData data,
                             FileSystemPath& draft);
  // A draft of a hosted scene service over the document.
  HRESULT CreateSceneServiceDraft(const std::string& service_name, const FileSystemPath& map_document,
                                  FileSystemPath& draft);
  // The publish parameters' "layerInfo", or else the first of their "layers"; E_FAIL when there is neither.
  static HRESULT GetLayerInfoJson(const JsonObject& publish_parameters, JsonObject& layer_info);
  // The record limit as text, empty unless it is 1 or more, and the capabilities of the layer or else of the service.
  static HRESULT GetMaxRecordCountAndCapabilities(const JsonObject& publish_parameters, std::string& max_record_count,
                                                  std::string& capabilities);
  // Whether a dataset holds multipatches, which only the scene-capable provider serves.
  static bool RequiresCorvaneProvider(const DatasetNameSet& names);

  // Settings of a hosted feature service in a draft: its record limit (when not empty), the capabilities of its
  // feature access (when not empty), and Z values for features that have none. The feature access is switched on;
  // a draft without it is E_FAIL and stays as it was.
  HRESULT SetFeatureServerProperties(const std::string& max_record_count, const std::string& web_capabilities,
                                     bool enable_z_defaults, double z_default, const FileSystemPath& draft) const;
  // The provider that staging is to write for the draft's service.
  HRESULT ApplyServiceProvider(const FileSystemPath& draft, std::string_view provider) const;
  // The provider of the draft's service itself, in place of any that it has.
  HRESULT SetServiceProvider(const FileSystemPath& draft, std::string_view provider) const;

  // Staging a hosted feature service from the datasets of a workspace: the map document over them, a draft with feature
  // access, and the service definition staged from it. With "overwrite" true in the options, the definition writes
  // into the tables of the service that it replaces.
  HRESULT StageFSWorkspace(JsonObject& publish_parameters, const JsonObject* publish_options, Workspace& workspace,
                           FileSystemPath& service_definition);
  HRESULT StageFSDatasets(const JsonObject& publish_parameters, const DatasetNameSet& names,
                          FileSystemPath& service_definition);
  // The draft's feature access from the publish parameters, Z defaults where some class has Z values, and the provider
  // that multipatches need; then the staging.
  HRESULT StageFSInternal(const JsonObject& publish_parameters, const FileSystemPath& draft,
                          const DatasetNameSet& names, FileSystemPath& service_definition);
  static HRESULT HasZs(const DatasetNameSet& names, bool& has_z);
  // The scene service definition of the datasets.
  HRESULT CreateDraftFromWorkspace(const JsonObject& publish_parameters, const DatasetNameSet& names,
                                   FileSystemPath& service_definition);
  // The first entry of the folder, by name, that matches a pattern such as "*.csv" in any case. E_FAIL, with `name`
  // unchanged, when none does.
  static HRESULT FindFirstFileName(const FileSystemPath& folder, std::string_view pattern, std::string& name);
  static HRESULT ValidateTableName(std::string_view name, std::string& valid,
                                   WorkspaceKind kind = WorkspaceKind::kFileGeodatabase);

  // Overwriting a hosted feature service. `PrepareOverwrite` rebuilds publish parameters that do not describe their
  // layers from the service as it is now; the staging names, for the service and each layer and table, the dataset
  // that feeds it, and where that lies when it is not in the first dataset's workspace.
  HRESULT PrepareOverwrite(JsonObject& publish_parameters, const JsonObject* publish_options,
                           OverwritePubParamsBuilder* builder);
  HRESULT StageFSDatasetsOverwrite(JsonObject& publish_parameters, const DatasetNameSet& names,
                                   FileSystemPath& service_definition);
  HRESULT InjectAdminInfo(JsonObject& publish_parameters, const DatasetNameSet& names);
  HRESULT InjectAdminLayerInfo(const DatasetNameSet& names, const FileSystemPath& reference_workspace,
                               JsonObject& layer);
  static HRESULT InjectAdminDatabaseInfo(const HandlerDatasetName& dataset, const FileSystemPath& reference_workspace,
                                         JsonObject& admin_info);
  static HRESULT GetDatasetConnectionInfo(const HandlerDatasetName& dataset, std::string& connection,
                                          std::string& factory);
  // "serviceItemId" when overwriting, else the item of the feature service among "servicesPortalInfo".
  static HRESULT GetOverwriteServiceItemId(const JsonObject* publish_options, std::string& item_id);
  // The size of the array "layers" or "tables" (the key in any case); -1 for another key or no such array.
  static int GetArrayMemberCount(const JsonObject* json, std::string_view key);

  // Feature collections: one layer for each feature class, points first, with its features in the publish
  // parameters' "targetSR", which must be given.
  HRESULT BuildFeatureCollectionFromWorkspace(const JsonObject& publish_parameters, Workspace& workspace,
                                              std::string& result);
  HRESULT AddFeatureCollectionLayers(const JsonObject& publish_parameters, std::vector<TablePtr> feature_classes,
                                     std::string& result);
  // The request's "layerInfo", changed in place to describe the table, with the table's rows, and the counts of a
  // geocoding unless `accepted` is -1.
  HRESULT BuildGenerateResult(const JsonObject& publish_parameters, Table& table, int accepted, int rejected,
                              std::string& result) const;
  // How many rows a generate may give: "maxRecordCount" from 1 to 3999, else 4000.
  static int GenerateRowLimit(const JsonObject& publish_parameters);
  // Whether the rows of the workspace's tables and feature classes together exceed that limit.
  static HRESULT CheckRecordLimit(Workspace& workspace, const JsonObject& publish_parameters, bool& exceeded);
  static HRESULT CheckRecordLimit(const DatasetNameSet& names, int limit, bool& exceeded);
  static HRESULT CollectFeatureClasses(Workspace& workspace, const JsonObject& publish_parameters,
                                       std::vector<TablePtr>& feature_classes, bool& exceeded);
  // How the shapes of a generate result may be simplified: by an offset, and to a number of digits (-2: all).
  struct GeometryResultOptions {
    double max_allowable_offset = 0;
    int digits_after_decimal = -2;
  };
  static GeometryResultOptions GetGeneralizeOptions(const JsonObject& publish_parameters);

  // Adds a configuration stopped and then starts it, as the containerised deployment wants. A start that fails is a
  // warning (message 2504): the service exists, and this succeeds.
  HRESULT AddServiceConfigurationAndStarting(const ServiceConfiguration* configuration) const;

  const FileSystemPath& DataFilePath() const { return data_file_path_; }
  const std::string& DataFileName() const { return data_file_name_; }
  const std::string& ItemUrl() const { return item_url_; }
  const std::string& ItemDataUrl() const { return item_data_url_; }
  const FileSystemPath& PkgMetadataPath() const { return pkg_metadata_path_; }
  const std::string& ServiceUrl() const { return service_url_; }
  const std::string& OutputType() const { return output_type_; }
  bool IsTarrowind() const { return is_tarrowind_; }
  const PortalClient* Portal() const { return portal_client_.get(); }

 protected:
  // The upload road outside and inside the containerised deployment.
  HRESULT CopyAdminUploadToWorkFolder(std::string_view upload_id);
  HRESULT DownloadAdminUploadToWorkFolder(std::string_view upload_id);
  // Where the server keeps an uploaded item: its folder, its file name and the full path.
  HRESULT GetAdminUploadInfo(std::string_view upload_id, std::string* folder, std::string* file_name,
                             FileSystemPath& full_path) const;

  FileSystemPath work_folder_;
  FileSystemPath data_file_path_;  // Empty until `Init` has fetched the data.
  std::string data_file_name_;
  std::string item_url_;              // Only when the package is read by ranges.
  std::string item_data_url_;         // The item URL and "/data".
  FileSystemPath pkg_metadata_path_;  // The package's table of entries, "pkgmetadata.txt".
  std::string service_url_;
  std::string output_type_ = "FeatureService";
  ServerConnection server_connection_;
  std::optional<ServerAdmin> server_object_admin_;  // Empty without an open connection.
  bool is_tarrowind_ = false;                       // The containerised deployment.
  std::unique_ptr<PortalClient> portal_client_;     // Null until connected, and on a server without a portal.
  const ServerMsgMgr* messages_ = nullptr;          // Not owned.
  bool verbose_log_ = false;                        // Whether detail lines are logged.

 private:
  HRESULT DownloadSourceUrl(const PortalHandlerInitParams& params);
  // Tile, vector tile and scene packages read where they lie fetch only their range table.
  bool ReadsPackageWhereItLies(const std::string& file_name) const;
  HRESULT DownloadPackageMetadata(const std::string& source_url);
  // The downloaded file, under the name that the answer gives for "theData".
  void KeepDownloadedFile(const FileSystemPath& local_path, const std::string& file_name,
                          const RequestParameters& headers, const ServerLogger& log);
};

}  // namespace zandrel
