#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <regex>
#include <thread>

#include "platform/framework/files/temp_folder.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/connection_string.h"
#include "platform/mapping/document/map_document.h"
#include "support/sample_data.h"
#include "support/test_server.h"
#include "support/testing.h"

namespace zandrel {
namespace {

namespace fs = std::filesystem;

// Values that a careless or hostile caller may give any input. The megabyte is read from a file, since the command
// line takes no argument that long.
const std::pair<const char*, std::string> kBadValues[] = {
    {"empty", ""},
    {"malformed JSON", R"({"a": [1,)"},
    {"JSON of the wrong shape", R"([1, {"a": null}])"},
    {"a negative number", "-1"},
    {"a huge number", "99999999999999999999999"},
    {"a path out of its folder", "../../x"},
    {"a megabyte of text", "@{megabyte}"},
};

// A tool and values that take it past validation. In them "{name}" stands for what the sweep made:
//   name, url, service       the name, REST URL and server's name of the tool's own map service, cached at two levels
//   configuration            that service's configuration
//   cache, caches            its cache's folder, and the server's folder of caches
//   exported                 a cache of the same scheme with a few tiles, exported as a dataset
//   here                     the folder in which the run works
//   running, fs, context     how the server describes the feature service Wells to a job, and a request's context
//   managed, wells_url       the server's database, and Wells's URL as the requests name it
//   gvx                      the service properties of a data-management request on the server's database
//   replica                  a replica of Wells
//   hosted, ann_item         a hosted feature service, and an empty item of the user Ann for its export
//   item, map                a portal item with a little data, and a map document
//   password, portal         the administrator's password, and the portal's URL
//   ann_token                a token of Ann's
//   draft                    a draft of a map service of the map document, staged by reference
//   sd, server_folder        that draft staged, and the server's folder, which stands for a connection to it
struct Tool {
  const char* name;
  bool on_server;  // Run as the server runs it, or else as its client.
  std::vector<std::string> values;
};

constexpr const char* kManaged = R"({"useManaged": true})";
constexpr const char* kWellsUrl = "http://localhost/tolvar/rest/services/Wells/FeatureServer";

const std::vector<Tool>& Tools() {
  static const std::vector<Tool> tools{
      {"AnalyzeRasterAnalysisDataLocation",
       false,
       {R"(in_task={"name": "Sample", "parameters": {"inRasters": "{here}/a.tif", "inLocationData": "{here}/p.gpkg/p"}})"}},
      {"AnalyzeFeaturesForPortal", true, {"uploadItemId=-1", "fileType=CSV", R"(options={"textData": "a,b\n1,2\n"})"}},
      {"ApplyFeatureServiceEdits",
       true,
       {"in_Operation_Name=applyEdits", "in_Feature_Service_Properties={running}", "in_Request_Context={context}",
        R"(in_Client_Req={"adds": [{"attributes": {"name": "North", "kind": 1}}]})", "in_Resource_Name=0"}},
      {"AvailableFonts", true, {}},
      {"CalculateFeatureService",
       true,
       {"in_Caller_Type=CVFS", "in_Feature_Service_Properties={running}", "in_Request_Context={context}",
        R"(in_Client_Req={"calcExpression": [{"field": "kind", "value": 2}]})", "in_Resource_Name=0"}},
      {"ConvertCacheStorageFormat", true, {"server_name={service}", "thread_count=1"}},
      {"ConvertCacheStorageFormatWorker",
       true,
       {"tile_cache_directory={cache}/_alllayers/L01", "target_cache_directory={cache}/_alllayers/L01",
        "tile_x_min=128", "tile_y_min=128", "tile_x_max=255", "tile_y_max=255", "bundle_size=128", "level=1",
        "storage_format_type=EXPLODED", "cache_format=PNG32"}},
      {"ConvertMapServerCacheStorageFormat", false, {"input_service={url}", "num_of_caching_service_instances=1"}},
      {"CreateFeatureServiceReplica",
       true,
       {"in_Caller_Type=JavaZDS", "in_Feature_Service_Properties={fs}", "in_Request_Context={context}",
        R"(in_Client_Req={"replicaName": "tablet"})"}},
      {"CreateMapCache",
       true,
       {"service_url={service}", "out_folder={caches}", "tile_origin=-1644617.729 1684617.729", "levels=192000;96000",
        "storage_format=COMPACT", "cache_format=PNG32"}},
      {"CreateMapServerCache",
       false,
       {"input_service={url}", "scales_type=CUSTOM", "scales=192000;96000", "cache_tile_format=PNG32",
        "tile_origin=-1644617.729 1684617.729"}},
      {"DeleteMapCache", true, {"service_url={service}", "thread_count=1"}},
      {"DeleteMapServerCache", false, {"input_service={url}"}},
      {"DescribeDatastore", true, {"datastoreId=/enterpriseDatabases/Managed", "path=/", "type=datastore"}},
      {"Differences",
       true,
       {"in_service_properties={gvx}", R"(in_client_request={"resultType": "features"})",
        "in_request_context={context}"}},
      {"DownloadPortalItemData", true, {"sourceUrl={item}", "fileName=rows.csv"}},
      {"ExportCache",
       true,
       {"service_url={service}", "target_cache={here}/out", "storage_format_type=COMPACT", "thread_count=1",
        "levels=96000", "export_extent=19000 19000 21000 21000"}},
      {"EstimateRasterAnalysisCost", false, {R"(in_task={"name": "GenerateRaster", "parameters": {}})"}},
      {"ExecuteRasterAnalysisTasks", false, {"in_tasks=[]"}},
      {"ExportCacheWorker",
       true,
       {R"(tile_cache_directory={"cachePath": "{cache}/_alllayers/L01", "isCloudStore": false})",
        "target_cache_directory={exported}/_alllayers/L01", "tile_x_min=128", "tile_y_min=128", "tile_x_max=129",
        "tile_y_max=129", "level=1"}},
      {"ExportMapServerCache",
       false,
       {"input_service={url}", "target_cache_path={here}/out", "export_cache_type=CACHE_DATASET", "scales=96000",
        "export_extent=19000 19000 21000 21000"}},
      {"DeleteService", true, {"serviceName=Hosted", "serviceType=FeatureServer", "serviceFolder=Sweep"}},
      {"ExportService",
       true,
       {"serviceName=Hosted", "serviceType=FeatureServer", "serviceFolder=Sweep",
        R"(exportOptions={"dataOnly": true, "dataFormat": "csv", "portalInfo": {"exportItemId": "{ann_item}",
          "exporterUser": "ann", "exporterToken": "{ann_token}"}})"}},
      {"ExportWebMap",
       false,
       {R"(Web_Map_as_JSON={"mapOptions": {"extent": {"xmin": 0, "ymin": 0, "xmax": 100, "ymax": 50}}, "exportOptions": {"outputSize": [64, 32]}})",
        "Output_File={here}/map.png", "Format=PNG32", "Layout_Template=MAP_ONLY"}},
      {"ExternalizeServiceConnections",
       true,
       {"serviceName=Hosted", "serviceType=FeatureServer", "serviceFolder=Sweep"}},
      {"ExtractFeatureServiceChanges",
       true,
       {"in_Caller_Type=JavaZDS", "in_Feature_Service_Properties={fs}", "in_Request_Context={context}",
        R"(in_Client_Req={"serverGen": 0})"}},
      {"GenerateMapServerCache",
       true,
       {"server_name=localhost", "object_name={name}", "data_frame=Layers", "out_folder={here}/out",
        "scales_type=CUSTOM", "num_of_scales=1", "levels=192000", "tile_width=256", "tile_height=256",
        "thread_count=1"}},
      {"GenerateMapServerCacheTilingScheme",
       false,
       {"in_map={map}", "output_tiling_scheme={here}/scheme.xml", "num_of_scales=2", "scales=192000;96000"}},
      {"GetDatabaseConnectionString",
       true,
       {"in_connDataType=CONNECTION_STRING", "in_inputData=DBCLIENT=postgresql;INSTANCE=/tmp;DATABASE=gis;USER=u"}},
      {"GetCacheInfo",
       true,
       {"in_serverCacheFolder={caches}", "in_serviceFolder=Sweep", "in_serviceName=GetCacheInfo",
        "in_serviceType=MAPSERVER"}},
      {"ImportCache", true, {"service_url={service}", "target_cache={exported}", "thread_count=1", "levels=96000"}},
      {"ImportCacheWorker",
       true,
       {R"(tile_cache_directory={"cachePath": "{cache}/_alllayers/L01", "isCloudStore": false})",
        "target_cache_directory={exported}/_alllayers/L01", "tile_x_min=128", "tile_y_min=128", "tile_x_max=129",
        "tile_y_max=129", "level=1"}},
      {"ImportMapServerCache",
       false,
       {"input_service={url}", "source_cache_type=CACHE_DATASET", "source_cache_dataset={exported}", "scales=96000"}},
      {"LaunchWorker",
       true,
       {R"(input_distributed_worker_arguments={"workerClassId": "{FBE0215E-1911-4A66-B803-8CF42F2B814D}", "document": {}})"}},
      {"ManageFeatureService",
       true,
       {"operation=createFeatureClass",
        R"(request={"databaseConnectionInfo": {"useManaged": true}, "dataset": "springs", "datasetsInScope": ["springs"],
          "geometryField": "Shape", "geometryType": "kelmGeometryPoint", "spatialReference": {"wkid": 4326},
          "fieldDefinitions": [{"name": "name", "type": "kelmFieldTypeString"}]})"}},
      {"ManageMapCacheScales", true, {"service_url={service}", "levels=192000;96000;48000"}},
      {"ManageMapCacheStatus",
       true,
       {"service_url={service}", "levels=96000", "thread_count=1", "validate_mode=REPORT_BUNDLE_STATUS"}},
      {"ManageMapCacheStatusWorker",
       true,
       {"cache_path={cache}", "validation_path={here}/status", "level=96000", "validation_mode=REPORT_BUNDLE_STATUS"}},
      {"ManageMapCacheTiles",
       true,
       {"service_url={service}", "levels=96000", "thread_count=1", "update_mode=RECREATE_ALL_TILES",
        "constraining_extent=19000 19000 21000 21000"}},
      {"ManageMapCacheTilesWorker",
       true,
       {"map_document={configuration}", "data_frame=Layers", "level=1", "cache_path={cache}",
        "update_mode=RECREATE_ALL_TILES", "constraining_extent=19000 19000 21000 21000"}},
      {"ManageMapServerCacheScales", false, {"input_service={url}", "scales=192000;96000;48000"}},
      {"ManageMapServerCacheStatus",
       false,
       {"input_service={url}", "manage_mode=REPORT_BUNDLE_STATUS", "report_folder={here}"}},
      {"ManageMapServerCacheTiles",
       false,
       {"input_service={url}", "scales=96000", "update_mode=RECREATE_ALL_TILES",
        "update_extent=19000 19000 21000 21000"}},
      {"GenerateFeaturesForPortal",
       true,
       {"uploadItemId=-1", "fileType=CSV", R"(publishParameters={"name": "rows", "locationType": "none"})",
        R"(options={"textData": "a,b\n1,2\n"})"}},
      {"ManageVectorTileCache", true, {"serviceName=Base"}},
      {"Post",
       true,
       {"in_service_properties={gvx}", R"(in_client_request={"rows": [{"layerId": 0, "objectIds": [1]}]})",
        "in_request_context={context}"}},
      {"PublishDatasetsInDataStore",
       true,
       {"datastoreId=/enterpriseDatabases/Managed", R"(templateSvcConfig={"type": "MapServer"})", "portalFolderId=f",
        "serverFolder=Bulk"}},
      {"PublishDatasetsInDataStores", true, {R"(serviceConfiguration={"serviceName": "Swept", "type": "MapServer",
          "properties": {"cacheStoreId": "/enterpriseDatabases/Managed", "pathInCachedStore": "/x.tiles"}})"}},
      {"PublishPortalService",
       true,
       {"uploadItemId=-1", "fileType=SD", R"(hostedServerPubOptions={"sdFullPath": "{sd}"})"}},
      {"PublishServiceDefinition", true, {"in_sdp_id=none", R"(in_publish_options={"sdFullPath": "{sd}"})"}},
      {"Reconcile",
       true,
       {"in_service_properties={gvx}", R"(in_client_request={"withPost": true})", "in_request_context={context}"}},
      {"AssignFeaturesToRecord",
       true,
       {"in_service_properties={gvx}",
        R"(in_client_request={"parcelFeatures": [], "writeAttribute": "CreatedByRecord"})",
        "in_request_context={context}"}},
      {"ChangeParcelType",
       true,
       {"in_service_properties={gvx}",
        R"(in_client_request={"parcels": [], "targetParcelType": "Lots", "targetParcelSubtype": 0})",
        "in_request_context={context}"}},
      {"CopyLinesToParcelType",
       true,
       {"in_service_properties={gvx}", R"(in_client_request={"parentParcels": [], "targetParcelType": "Lots"})",
        "in_request_context={context}"}},
      {"ClipParcels",
       true,
       {"in_service_properties={gvx}", R"(in_client_request={"parentParcels": [], "clippingParcels": []})",
        "in_request_context={context}"}},
      {"TransferParcel",
       true,
       {"in_service_properties={gvx}",
        R"(in_client_request={"transferParcelFeature": {"globalId": "00000000-0000-0000-0000-000000000001"}, "sourceParcelFeatures": [], "targetParcelFeatures": []})",
        "in_request_context={context}"}},
      {"CreateSeeds", true, {"in_service_properties={gvx}", R"(in_client_request={})", "in_request_context={context}"}},
      {"ReconstructFromSeeds",
       true,
       {"in_service_properties={gvx}", R"(in_client_request={"extent": {"xmin": 0, "ymin": 0, "xmax": 1, "ymax": 1}})",
        "in_request_context={context}"}},
      {"DeleteParcels",
       true,
       {"in_service_properties={gvx}", R"(in_client_request={"parcels": []})", "in_request_context={context}"}},
      {"DuplicateParcels",
       true,
       {"in_service_properties={gvx}",
        R"(in_client_request={"parcels": [], "targetParcelType": "Lots", "targetParcelSubtype": 0, "record": ""})",
        "in_request_context={context}"}},
      {"MergeParcels",
       true,
       {"in_service_properties={gvx}", R"(in_client_request={"targetParcelType": "Lots"})",
        "in_request_context={context}"}},
      {"ReassignFeaturesToRecord",
       true,
       {"in_service_properties={gvx}", R"(in_client_request={"sourceRecord": "", "targetRecord": ""})",
        "in_request_context={context}"}},
      {"UpdateParcelHistory",
       true,
       {"in_service_properties={gvx}", R"(in_client_request={"parcelFeatures": [], "setAsHistoric": true})",
        "in_request_context={context}"}},
      {"AnalyzeParcelsByLeastSquaresAdjustment",
       true,
       {"in_service_properties={gvx}",
        R"(in_client_request={"analysisType": "CONSISTENCY_CHECK", "convergenceTolerance": 0.01})",
        "in_request_context={context}"}},
      {"ApplyParcelLeastSquaresAdjustment",
       true,
       {"in_service_properties={gvx}", R"(in_client_request={"movementTolerance": 0.01})",
        "in_request_context={context}"}},
      {"SetParcelLineLabelPosition",
       true,
       {"in_service_properties={gvx}", R"(in_client_request={})", "in_request_context={context}"}},
      {"BuildParcelFabric",
       true,
       {"in_service_properties={gvx}", R"(in_client_request={})", "in_request_context={context}"}},
      {"EnableTopology",
       true,
       {"in_service_properties={gvx}", R"(in_client_request={"maxErrorCount": 10})", "in_request_context={context}"}},
      {"DisableTopology",
       true,
       {"in_service_properties={gvx}", R"(in_client_request={"gdbVersion": ""})", "in_request_context={context}"}},
      {"ExportSubnetwork",
       true,
       {"in_service_properties={gvx}",
        R"(in_client_request={"domainNetworkName": "Water", "tierName": "Pressure", "subnetworkName": "Zone1"})",
        "in_request_context={context}"}},
      {"UpdateIsConnected",
       true,
       {"in_service_properties={gvx}", R"(in_client_request={})", "in_request_context={context}"}},
      {"QueryLocations",
       true,
       {"in_service_properties={gvx}", R"(in_client_request={"maxGeometryCount": 1, "objects": []})",
        "in_request_context={context}"}},
      {"Trace",
       true,
       {"in_service_properties={gvx}", R"(in_client_request={"traceType": "connected", "traceLocations": []})",
        "in_request_context={context}"}},
      {"UpdateSubnetwork",
       true,
       {"in_service_properties={gvx}",
        R"(in_client_request={"domainNetworkName": "Water", "tierName": "Pressure", "subnetworkName": "Zone1"})",
        "in_request_context={context}"}},
      {"ValidateNetworkTopology",
       true,
       {"in_service_properties={gvx}", R"(in_client_request={"validationType": "normal"})",
        "in_request_context={context}"}},
      {"EvaluateRules",
       true,
       {"in_service_properties={gvx}", R"(in_client_request={"evaluationType": []})", "in_request_context={context}"}},
      {"ApplyDiagramLayout",
       true,
       {"in_service_properties={gvx}", R"(in_client_request={"diagram": "Feeder", "layoutName": "Tree"})",
        "in_request_context={context}"}},
      {"RefreshService",
       true,
       {"serviceName=Hosted", "serviceType=FeatureServer", "serviceFolder=Sweep", R"(refreshOptions={"a": 1})"}},
      {"ReplaceWebLayer", false, {"target_layer={hosted}/0", "archive_layer_name=Hosted2", "update_layer={hosted}/1"}},
      {"ReplicaInfo",
       true,
       {"in_Connection_Info={managed}", "in_Request_Context={context}", "in_Service_Url={wells_url}",
        "in_Replica_ID={replica}"}},
      {"ReplicaList",
       true,
       {"in_Connection_Info={managed}", "in_Request_Context={context}", "in_Service_Url={wells_url}"}},
      {"ReportCacheStatus", true, {"service_url={service}", "report_mode=kelmCacheStatus"}},
      {"SignInToPortal", false, {"username=admin", "password={password}", "portal_url={portal}"}},
      {"SignOutFromPortal", false, {}},
      {"StageService", false, {"in_service_definition_draft={draft}", "out_service_definition={here}/out.sd"}},
      {"SuggestDefaultScales", true, {"service_url={service}", "num_of_scales=3"}},
      {"SyncFeatureServiceReplica",
       true,
       {"in_Caller_Type=JavaZDS", "in_Feature_Service_Properties={fs}", "in_Request_Context={context}",
        R"(in_Client_Req={"replicaID": "{replica}"})"}},
      {"UnregisterReplica",
       true,
       {"in_Connection_Info={managed}", "in_Request_Context={context}", "in_Service_Url={wells_url}",
        "in_Replica_ID={replica}"}},
      {"UpdateMapServerCache",
       true,
       {"server_name=localhost", "object_name={name}", "data_frame=Layers", "Layer=Wells;Roads;Parcels", "levels=96000",
        "update_mode=Recreate All Tiles", "constraining_extent=19000 19000 21000 21000", "thread_count=1"}},
      {"UploadServiceDefinition",
       false,
       {"in_sd_file={sd}", "in_server={server_folder}", "in_service_name=Swept", "in_folder_type=NEW",
        "in_folder=Sweep"}},
      {"ValidateServerDataStore", true, {"in_dataStore={here}", "in_dataStoreType=FILE_SHARE"}},
  };
  return tools;
}

std::string Expanded(std::string text, const std::map<std::string, std::string>& meanings) {
  for (const auto& [name, meaning] : meanings) text = ReplaceAll(text, "{" + name + "}", meaning);
  return text;
}

// The texts that say only that something failed.
bool SaysWhatIsWrong(const std::string& text) {
  static const std::regex bare(R"((The operation failed|A value is not valid|A required value is missing|)"
                               R"(The operation is not supported|Internal error)[^:]*)");
  return !text.empty() && !std::regex_match(text, bare) && !text.starts_with("Internal error");
}

// Every entry called "x" below `folder`.
std::vector<fs::path> EntriesNamedX(const fs::path& folder) {
  std::vector<fs::path> found;
  std::error_code gone;
  for (fs::recursive_directory_iterator entry(folder, gone), end; entry != end; entry.increment(gone)) {
    if (entry->path().filename() == "x") found.push_back(entry->path());
  }
  return found;
}

// The tools are shared out among tests that run side by side, each sweeping its own one run at a time: more at once
// would starve the runs of a machine that runs the other tests too, under the sanitizers.
constexpr int kShares = 24;
constexpr int kThreadsPerShare = 1;

void ParallelFor(size_t count, const std::function<void(size_t)>& work) {
  std::atomic<size_t> next = 0;
  std::vector<std::jthread> threads;
  for (int i = 0; i < kThreadsPerShare; ++i) {
    threads.emplace_back([&] {
      for (size_t index; (index = next++) < count;) work(index);
    });
  }
}

// Each tool of the library, with each of its inputs in turn given each of the bad values, and the others plausible.
class InputSweep : public ::testing::TestWithParam<int> {
 protected:
  // Makes only what the tools of the test's share use.
  void SetUp() override {
    for (size_t i = GetParam(); i < Tools().size(); i += kShares) share_.push_back(&Tools()[i]);
    WriteSampleMap(TestFolder() / "map");
    ASSERT_OK((TestFolder() / "megabyte.txt").Write(Repeated("Nothing in here is what any tool expects. ", 1 << 20)));
    if (ShareUses("serviceName=Base")) {
      server_.CreateService("Base", ServiceType::kVectorTileServer,
                            {{"properties", JsonObject{{"filePath", (TestFolder() / "map/sample.msd").Text()},
                                                       {"maxScale", "1000000"}}}});
    }
    meanings_.insert({{"caches", server_.CacheFolder("Any").Parent().Parent().Text()},
                      {"map", (TestFolder() / "map/sample.msd").Text()},
                      {"megabyte", (TestFolder() / "megabyte.txt").Text()},
                      {"managed", kManaged},
                      {"gvx", JsonObject{{"gvxConnectionString",
                                          "DATABASE=" + (server_.Root() / "data/managed.gpkg").Text() + ";USER=gvx"}}
                                  .ToString()},
                      {"wells_url", kWellsUrl},
                      {"context", JsonObject{{"serverLoggedInUser", "admin"}}.ToString()},
                      {"password", server_.AdministratorPassword()},
                      {"portal", server_.PortalUrl()},
                      {"item", server_.SharingUrl() + "/content/items/" + AddItem() + "/data"}});
    if (ShareUses("{running}") || ShareUses("{fs}") || ShareUses("{replica}")) PrepareFeatureService();
    if (ShareUses("{hosted}") || ShareUses("{ann_")) PrepareHostedService();
    if (ShareUses("{exported}")) PrepareExportedCache();
    if (ShareUses("{draft}") || ShareUses("{sd}")) PrepareDraft();
    if (ShareUses("{sd}")) PrepareDefinition();
  }

  bool ShareUses(std::string_view text) const {
    return std::any_of(share_.begin(), share_.end(), [&](const Tool* tool) {
      return std::any_of(tool->values.begin(), tool->values.end(), [&](const auto& v) { return Contains(v, text); });
    });
  }

  void PrepareDraft() {
    const FileSystemPath draft = TestFolder() / "map/sample.sddraft";
    ASSERT_OK(draft.Write(fmt::format(R"({{"manifest": {{
      "properties": {{"CallingContext": 0, "includeDataInSDFile": "false"}},
      "resources": [{{"name": "Sample", "documentPath": "{}", "mapUri": "Layers"}}],
      "configurations": [{{"service": {{"serviceName": "Sample", "type": "MapServer"}}}}]}}}})",
                                      (TestFolder() / "map/sample.msd").Text())));
    meanings_.insert({"draft", draft.Text()});
  }

  void PrepareDefinition() {
    const FileSystemPath sd = TestFolder() / "map/sample.sd";
    const ToolOutcome staged = server_.Run(
        "StageService", {"in_service_definition_draft=" + meanings_["draft"], "out_service_definition=" + sd.Text()});
    ASSERT_TRUE(staged.Succeeded()) << staged.Messages();
    meanings_.insert({{"sd", sd.Text()}, {"server_folder", server_.Root().Text()}});
  }

  void PrepareHostedService() {
    JsonObject hosted = TestServer::Hosted();
    hosted.Set("capabilities", "Query,Extract");
    hosted.Set("jsonProperties",
               JsonObject{{"layers", JsonArray{JsonObject{{"name", "Wells"},
                                                          {"adminLayerInfo", JsonObject{{"tableName", "wells"}}}}}}});
    meanings_["hosted"] = server_.CreateFeatureService("Sweep/Hosted", hosted);
    meanings_["ann_token"] = server_.CreateUser("ann");
    meanings_["ann_item"] =
        server_.Post(server_.SharingUrl() + "/content/users/ann/addItem", {{"title", "Out"}, {"type", "CSV"}})["id"]
            .Text();
  }

  // A cache of the scheme of the others, with a few tiles, for the tools that import one.
  void PrepareExportedCache() {
    const std::string exporter = CreateCachedService("Exported");
    const FileSystemPath exported = TestFolder() / "exported";
    ASSERT_TRUE(server_
                    .Run("ManageMapServerCacheTiles",
                         {"input_service=" + exporter, "scales=96000", "update_extent=19000 19000 21000 21000"})
                    .Succeeded());
    ASSERT_OK(exported.CreateDirectory());
    const ToolOutcome export_run = server_.Run(
        "ExportMapServerCache", {"input_service=" + exporter, "target_cache_path=" + exported.Text(), "scales=96000"});
    ASSERT_TRUE(export_run.Succeeded()) << export_run.Messages();
    meanings_["exported"] = (exported / "Layers").Text();
  }

  static std::string Repeated(std::string_view piece, size_t size) {
    std::string text;
    while (text.size() < size) text += piece;
    return text;
  }

  std::string AddItem() const {
    const RequestParameters item{{"title", "Data"}, {"type", "CSV"}, {"typeKeywords", "Table"}, {"text", "a,b\n"}};
    return server_.Post(server_.SharingUrl() + "/content/users/admin/addItem", item)["id"].Text();
  }

  std::string CreateCachedService(const std::string& name) const {
    const std::string url = server_.CreateMapService("Sweep/" + name);
    const ToolOutcome created =
        server_.Run("CreateMapServerCache", {"input_service=" + url, "scales_type=CUSTOM", "scales=192000;96000",
                                             "cache_tile_format=PNG32", "tile_origin=-1644617.729 1684617.729"});
    EXPECT_TRUE(created.Succeeded()) << created.Messages();
    return url;
  }

  // The layer "wells" in the server's managed database, behind the map service "Wells" with feature access.
  void PrepareFeatureService() {
    const ToolOutcome created = server_.RunInside(
        "ManageFeatureService",
        {"operation=createFeatureClass",
         R"(request={"databaseConnectionInfo": {"useManaged": true}, "dataset": "wells", "datasetsInScope": ["wells"],
          "geometryField": "Shape", "geometryType": "kelmGeometryPoint", "spatialReference": {"wkid": 4326},
          "fieldDefinitions": [{"name": "name", "type": "kelmFieldTypeString"}, {"name": "kind",
          "type": "kelmFieldTypeInteger"}], "enableSync": true})"});
    ASSERT_TRUE(created.Succeeded()) << created.Messages();
    Layer wells{.name = "Wells", .data = {.dataset = "wells"}};
    const FileSystemPath document = TestFolder() / "wells/wells.msd";
    ASSERT_OK(
        BuildConnectString(EnterpriseConnection(server_.Root() / "data/managed.gpkg"), wells.data.connection_string));
    ASSERT_OK(document.Parent().CreateDirectories());
    ASSERT_OK(MapDocument{{Map{.layers = {wells}}}}.Save(document));
    JsonValue extensions;
    ASSERT_OK(JsonValue::Parse(R"({"extensions": [{"typeName": "FeatureServer", "enabled": true}]})", extensions));
    server_.CreateMapService("Wells", extensions.Members(), document);
    const std::string capabilities = "Query,Create,Update,Delete,Sync,ChangeTracking";
    meanings_["running"] = JsonObject{
        {"serviceName", "Wells"},
        {"serviceUrl", kWellsUrl},
        {"capabilities", capabilities},
        {"msdPath",
         document.Text()}}.ToString();
    meanings_["fs"] = fmt::format(
        R"({{"serviceUrl": "{}", "databaseConnectionInfo": {}, "fsRoot": {{"capabilities": "{}",
        "adminServiceInfo": {{"name": "Wells", "database": {{}}}},
        "layers": [{{"id": 0, "name": "Wells", "adminLayerInfo": {{"tableName": "wells"}}}}]}}}})",
        kWellsUrl, kManaged, capabilities);
    const ToolOutcome replica = server_.RunInside(
        "CreateFeatureServiceReplica", {"in_Caller_Type=JavaZDS", "in_Feature_Service_Properties=" + meanings_["fs"],
                                        "in_Request_Context=" + meanings_["context"], "in_Client_Req={}"});
    JsonObject created_replica;
    ASSERT_OK(JsonObject::Parse(replica.Output("out_result"), created_replica)) << replica.Messages();
    meanings_["replica"] = created_replica["replicaID"].Text();
  }

  // The names of the inputs that a caller may set.
  std::vector<std::string> InputsOf(const std::string& tool) const {
    const ProcessResult described = RunProgram({BuiltProgram("zandrel"), "describe", tool, "--json"});
    JsonObject description;
    EXPECT_OK(JsonObject::Parse(described.out, description)) << tool;
    std::vector<std::string> names;
    for (const JsonValue& parameter : description["parameters"].Elements()) {
      if (parameter["kind"].Text() != "derived") names.push_back(parameter["name"].Text());
    }
    return names;
  }

  // Runs the tool once in a folder of its own, and tells what is wrong with how it ended.
  std::string Fault(const Tool& tool, std::vector<std::string> values, const std::map<std::string, std::string>& own,
                    int run) const {
    const FileSystemPath here = TestFolder() / "runs" / tool.name / std::to_string(run) / "a/b";
    if (FAILED((here / "out").CreateDirectories())) return "its folder cannot be made";
    std::map<std::string, std::string> meanings = own;
    meanings["here"] = here.Text();
    std::vector<std::string> command{
        "timeout", "-s", "KILL", "120", "env", "-C", here.Text(), BuiltProgram("zandrel"), "run", tool.name, "--json"};
    for (const std::string& value : values) command.push_back(Expanded(value, meanings));
    if (tool.on_server) command.insert(command.end(), {"--server", server_.Root().Text()});
    std::vector<std::string> environment;
    if (EqualsNoCase(tool.name, "SignInToPortal") || EqualsNoCase(tool.name, "SignOutFromPortal")) {
      environment.push_back("ZANDREL_HOME=" + (TestFolder() / "home" / std::to_string(run)).Text());
      environment.push_back("ZANDREL_PORTAL=" + server_.PortalUrl());
    }
    const ProcessResult result = RunProgram(command, environment);
    for (const char* secret : {"password", "ann_token"}) {
      const auto found = own.find(secret);
      if (found != own.end() && Contains(result.out + result.err, found->second)) {
        return fmt::format("it tells the {}", secret);
      }
    }
    if (result.exit_status == 137) return "it ran for more than two minutes";
    if (Contains(result.err, "Sanitizer") || Contains(result.err, "runtime error:")) return "sanitizer: " + result.err;
    JsonObject json;
    if (FAILED(JsonObject::Parse(result.out, json))) {
      return fmt::format("it ended with {} and no result: {}", result.exit_status, result.err.substr(0, 2000));
    }
    if (result.exit_status == 0) return {};
    if (result.exit_status != 1) return fmt::format("it ended with {}", result.exit_status);
    std::string errors;
    bool explained = false;
    for (const JsonValue& message : json["messages"].Elements()) {
      if (message["severity"].Text() != "error") continue;
      errors += message["text"].Text().substr(0, 300) + " | ";
      explained = explained || SaysWhatIsWrong(message["text"].Text());
    }
    return explained ? "" : "its failure does not say what is wrong: " + errors;
  }

  static bool NamesItsService(const Tool& tool) {
    return std::any_of(tool.values.begin(), tool.values.end(), [](const std::string& value) {
      return Contains(value, "{url}") || Contains(value, "{service}") || Contains(value, "{name}") ||
             Contains(value, "{cache}") || Contains(value, "{configuration}");
    });
  }

  // A cache of two levels for the tool's service, but for the tools that make one, with a few tiles for those that
  // export them.
  void PrepareService(const Tool& tool, std::map<std::string, std::string>& own) const {
    if (!NamesItsService(tool)) return;
    const std::string_view name = tool.name;
    if (name != "CreateMapServerCache" && name != "CreateMapCache") {
      const ToolOutcome created = server_.Run(
          "CreateMapServerCache", {"input_service=" + own["url"], "scales_type=CUSTOM", "scales=192000;96000",
                                   "cache_tile_format=PNG32", "tile_origin=-1644617.729 1684617.729"});
      EXPECT_TRUE(created.Succeeded()) << created.Messages();
    }
    if (name.starts_with("Export")) {
      const ToolOutcome cooked =
          server_.Run("ManageMapServerCacheTiles",
                      {"input_service=" + own["url"], "scales=96000", "update_extent=19000 19000 21000 21000"});
      EXPECT_TRUE(cooked.Succeeded()) << cooked.Messages();
    }
  }

  std::map<std::string, std::string> MeaningsFor(const Tool& tool) const {
    std::map<std::string, std::string> own = meanings_;
    const std::string name = std::string("Sweep/") + tool.name;
    own["name"] = name;
    own["service"] = name + ":MapServer";
    own["cache"] = server_.CacheFolder(name).Text();
    return own;
  }

  const TestServer server_{{{"instances", 3}}};
  std::vector<const Tool*> share_;
  std::map<std::string, std::string> meanings_;
};

TEST_P(InputSweep, NoToolCrashesHangsOrLeavesItsFolderOnBadInput) {
  const fs::path outside = SystemTempFolder().Text();
  const bool x_was_outside = fs::exists(outside / "x");

  const std::vector<const Tool*>& share = share_;
  // Each tool that names its service gets one, so that what one run changes touches no other tool.
  std::map<std::string, std::map<std::string, std::string>> own;
  for (const Tool* tool_of_share : share) {
    const Tool& tool = *tool_of_share;
    own[tool.name] = MeaningsFor(tool);
    if (!NamesItsService(tool)) continue;
    own[tool.name]["url"] = server_.CreateMapService(own[tool.name]["name"]);
    own[tool.name]["configuration"] =
        server_.Get(server_.Connection().ServiceAdminUrl(own[tool.name]["name"], "MapServer")).ToString();
  }

  ParallelFor(share.size(), [&](size_t i) { PrepareService(*share[i], own[share[i]->name]); });

  // Each run: the tool, its values, and what they hold that is bad, if anything.
  struct Run {
    const Tool* tool;
    std::vector<std::string> values;
    std::string bad;
  };
  std::vector<Run> runs;
  for (const Tool* tool : share) {
    runs.push_back({tool, tool->values, "plausible values"});
    for (const std::string& input : InputsOf(tool->name)) {
      for (const auto& [label, bad] : kBadValues) {
        std::vector<std::string> values = tool->values;
        std::erase_if(values, [&](const std::string& v) { return EqualsNoCase(v.substr(0, v.find('=')), input); });
        values.push_back(input + "=" + bad);
        runs.push_back({tool, values, fmt::format("{} as {}", label, input)});
      }
    }
  }
  std::mutex guard;
  std::vector<std::string> faults;
  ParallelFor(runs.size(), [&](size_t i) {
    const std::string fault = Fault(*runs[i].tool, runs[i].values, own[runs[i].tool->name], static_cast<int>(i));
    const std::lock_guard lock(guard);
    if (!fault.empty()) faults.push_back(fmt::format("{} with {}: {}", runs[i].tool->name, runs[i].bad, fault));
  });
  for (const std::string& fault : faults) ADD_FAILURE() << fault;

  const fs::path runs_folder = (TestFolder() / "runs").Text();
  for (const fs::path& path : EntriesNamedX(fs::path(TestFolder().Text()).parent_path())) {
    const auto [end, rest] = std::mismatch(runs_folder.begin(), runs_folder.end(), path.begin(), path.end());
    EXPECT_EQ(end, runs_folder.end()) << "A run left its folder: " << path;
  }
  EXPECT_EQ(fs::exists(outside / "x"), x_was_outside) << "A run left the test's folder";
  const std::string log = server_.Log();
  EXPECT_FALSE(Contains(log, "Sanitizer") || Contains(log, "runtime error:")) << log;
}

INSTANTIATE_TEST_SUITE_P(Shares, InputSweep, ::testing::Range(0, kShares));

TEST(InputSweepTable, HasARowForEveryTool) {
  JsonArray listed;
  ASSERT_OK(JsonArray::Parse(RunProgram({BuiltProgram("zandrel"), "tools", "--json"}).out, listed));
  std::vector<std::string> names;
  for (const JsonValue& tool : listed) names.push_back(tool["name"].Text());
  std::vector<std::string> rows;
  for (const Tool& tool : Tools()) rows.emplace_back(tool.name);
  EXPECT_THAT(rows, ::testing::UnorderedElementsAreArray(names));
}

}  // namespace
}  // namespace zandrel
