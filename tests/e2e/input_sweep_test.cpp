#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include "platform/framework/files/temp_folder.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/connection_string.h"
#include "platform/geodatabase/town_fabric.h"
#include "platform/geoprocessing/tool_catalog.h"
#include "platform/mapping/definitions/manifest.h"
#include "platform/mapping/document/map_document.h"
#include "platform/stocktools/raster/raster_parts.h"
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
//   sd_by_value              another draft of the map, staged with its data
//   fabric                   the service properties of a parcel-fabric request on a database with the fabric "Town"
//   record, record2, west, east   two records of that fabric, and its two lots
//   share                    the ID of a registered file share
//   target, update           two hosted map services, the one to be replaced by the other
//   raster_part              a part of a raster function over a sample raster, as a job hands it to its worker
//   slope                    a raster analysis task: the slope of a raster in the server's input folder
// Some inputs are JSON that a class behind the tool reads member by member: `members` names those members, as
// "input/member/member" (an array's entries by their index), and each of them is given each bad value in turn too, the
// rest of the JSON as it was. "{sd_by_value}/member" is a member of the manifest of that service definition.
struct Tool {
  const char* name;
  bool on_server;  // Run as the server runs it, or else as its client.
  std::vector<std::string> values;
  std::vector<std::string> members = {};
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
      {"DescribeDatastore", true, {"datastoreId={share}", "path=/", "type=datastore"}},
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
      {"ExecuteRasterAnalysisTasks",
       true,
       {"in_tasks={slope}", "--env", "parallelParts=2"},
       {"in_tasks/0/name", "in_tasks/0/parameters", "in_tasks/0/parameters/outputName",
        "in_tasks/0/parameters/rasterFunction", "in_tasks/0/parameters/functionArguments"}},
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
       {"input_distributed_worker_arguments={raster_part}"},
       {"input_distributed_worker_arguments/workerClassId",
        "input_distributed_worker_arguments/document/rasterFunction",
        "input_distributed_worker_arguments/document/functionArguments",
        "input_distributed_worker_arguments/document/grid", "input_distributed_worker_arguments/document/grid/width",
        "input_distributed_worker_arguments/document/grid/spatialReference",
        "input_distributed_worker_arguments/document/part", "input_distributed_worker_arguments/document/parts",
        "input_distributed_worker_arguments/document/target", "input_distributed_worker_arguments/document/firstRow",
        "input_distributed_worker_arguments/document/rowCount"}},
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
       {"uploadItemId=-1", "fileType=CSV",
        R"(publishParameters={"name": "rows", "locationType": "none", "layerInfo": {"capabilities": "Query"}})",
        R"(options={"textData": "a,b\n1,2\n"})"}},
      {"ManageVectorTileCache", true, {"serviceName=Base"}},
      {"Post",
       true,
       {"in_service_properties={gvx}", R"(in_client_request={"rows": [{"layerId": 0, "objectIds": [1]}]})",
        "in_request_context={context}"}},
      {"PublishDatasetsInDataStore",
       true,
       {"datastoreId=/enterpriseDatabases/Managed",
        R"(templateSvcConfig={"type": "MapServer", "extensions": [{"typeName": "FeatureServer", "enabled": true}]})",
        "portalFolderId=f", "serverFolder=Bulk"}},
      {"PublishDatasetsInDataStores", true, {R"(serviceConfiguration={"serviceName": "Swept", "type": "MapServer",
          "properties": {"cacheStoreId": "{share}", "pathInCachedStore": "/x.tiles"}})"}},
      {"PublishPortalService",
       true,
       {"uploadItemId=-1", "fileType=SD", R"(hostedServerPubOptions={"sdFullPath": "{sd}"})"}},
      {"PublishServiceDefinition",
       true,
       {"in_sdp_id=none", R"(in_publish_options={"sdFullPath": "{sd_by_value}"})"},
       {"{sd_by_value}/databases", "{sd_by_value}/databases/0/relativePath", "{sd_by_value}/databases/0/inPackageName",
        "{sd_by_value}/databases/0/catalogPath", "{sd_by_value}/databases/0/byReference",
        "{sd_by_value}/databases/0/stagedFactory", "{sd_by_value}/databases/0/targetConnectionString",
        "{sd_by_value}/databases/0/datasets/0/name", "{sd_by_value}/databases/0/datasets/0/inPackageName",
        "{sd_by_value}/databases/0/datasets/0/relativePath", "{sd_by_value}/databases/0/datasets/0/type",
        "{sd_by_value}/resources/0/name", "{sd_by_value}/resources/0/inPackagePath",
        "{sd_by_value}/resources/0/documentPath", "{sd_by_value}/configurations/0/folderName",
        "{sd_by_value}/configurations/0/service"}},
      {"Reconcile",
       true,
       {"in_service_properties={gvx}", R"(in_client_request={"withPost": true})", "in_request_context={context}"}},
      {"AssignFeaturesToRecord",
       true,
       {"in_service_properties={fabric}",
        R"(in_client_request={"parcelFeatures": [{"type": "Lots", "globalId": "{west}"}], "record": "{record2}", "writeAttribute": "CreatedByRecord"})",
        "in_request_context={context}"}},
      {"ChangeParcelType",
       true,
       {"in_service_properties={fabric}",
        R"(in_client_request={"parcels": [{"type": "Lots", "globalId": "{west}"}], "targetParcelType": "Tax", "targetParcelSubtype": 0, "record": "{record2}"})",
        "in_request_context={context}"}},
      {"CopyLinesToParcelType",
       true,
       {"in_service_properties={fabric}",
        R"(in_client_request={"parentParcels": [{"type": "Lots", "globalId": "{west}"}], "targetParcelType": "Tax", "record": "{record2}"})",
        "in_request_context={context}"}},
      {"ClipParcels",
       true,
       {"in_service_properties={fabric}",
        R"(in_client_request={"parentParcels": [{"type": "Lots", "globalId": "{west}"}], "clippingParcels": [{"type": "Lots", "globalId": "{east}"}], "record": "{record2}"})",
        "in_request_context={context}"}},
      {"TransferParcel",
       true,
       {"in_service_properties={fabric}",
        R"(in_client_request={"transferParcelFeature": {"type": "Lots", "globalId": "{east}"}, "sourceParcelFeatures": [{"type": "Lots", "globalId": "{west}"}], "targetParcelFeatures": [{"type": "Lots", "globalId": "{east}"}], "record": "{record2}"})",
        "in_request_context={context}"}},
      {"CreateSeeds",
       true,
       {"in_service_properties={fabric}", R"(in_client_request={})", "in_request_context={context}"}},
      {"ReconstructFromSeeds",
       true,
       {"in_service_properties={fabric}",
        R"(in_client_request={"extent": {"xmin": 0, "ymin": 0, "xmax": 1, "ymax": 1}})",
        "in_request_context={context}"}},
      {"DeleteParcels",
       true,
       {"in_service_properties={fabric}", R"(in_client_request={"parcels": [{"type": "Lots", "globalId": "{west}"}]})",
        "in_request_context={context}"}},
      {"DuplicateParcels",
       true,
       {"in_service_properties={fabric}",
        R"(in_client_request={"parcels": [{"type": "Lots", "globalId": "{west}"}], "targetParcelType": "Tax", "targetParcelSubtype": 0, "record": "{record2}"})",
        "in_request_context={context}"}},
      {"MergeParcels",
       true,
       {"in_service_properties={fabric}",
        R"(in_client_request={"parentParcels": [{"type": "Lots", "globalId": "{west}"}, {"type": "Lots", "globalId": "{east}"}], "targetParcelType": "Lots", "record": "{record2}"})",
        "in_request_context={context}"}},
      {"ReassignFeaturesToRecord",
       true,
       {"in_service_properties={fabric}",
        R"(in_client_request={"sourceRecord": "{record}", "targetRecord": "{record2}"})",
        "in_request_context={context}"}},
      {"UpdateParcelHistory",
       true,
       {"in_service_properties={fabric}",
        R"(in_client_request={"parcelFeatures": [{"type": "Lots", "globalId": "{west}"}], "setAsHistoric": true, "record": "{record2}"})",
        "in_request_context={context}"}},
      {"AnalyzeParcelsByLeastSquaresAdjustment",
       true,
       {"in_service_properties={fabric}",
        R"(in_client_request={"analysisType": "CONSISTENCY_CHECK", "convergenceTolerance": 0.01})",
        "in_request_context={context}"}},
      {"ApplyParcelLeastSquaresAdjustment",
       true,
       {"in_service_properties={fabric}", R"(in_client_request={"movementTolerance": 0.01})",
        "in_request_context={context}"}},
      {"SetParcelLineLabelPosition",
       true,
       {"in_service_properties={fabric}", R"(in_client_request={})", "in_request_context={context}"}},
      {"BuildParcelFabric",
       true,
       {"in_service_properties={fabric}", R"(in_client_request={})", "in_request_context={context}"}},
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
      {"ReplaceWebLayer", false, {"target_layer={target}/0", "archive_layer_name=Replaced", "update_layer={update}"}},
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

// Gives the member that `path` names, of objects or of arrays by index, the value: parsed as JSON where it is JSON,
// or else as a string.
JsonValue WithMember(const JsonValue& json, std::string_view path, const std::string& value) {
  const size_t slash = path.find('/');
  const std::string_view name = path.substr(0, slash);
  const auto inner = [&](const JsonValue& member) {
    if (slash != std::string_view::npos) return WithMember(member, path.substr(slash + 1), value);
    JsonValue parsed;
    return SUCCEEDED(JsonValue::Parse(value, parsed)) ? parsed : JsonValue(value);
  };
  if (const std::optional<JsonArray> elements = json.AsArray()) {
    JsonArray changed;
    for (size_t i = 0; i < elements->Size(); ++i) {
      changed.Add(std::to_string(i) == name ? inner((*elements)[i]) : (*elements)[i]);
    }
    return changed;
  }
  JsonObject changed = json.Members().Clone();
  changed.Set(name, inner(json[name]));
  return changed;
}

// Whether a message says what is wrong. Some texts say only that something failed: the host's words for an HRESULT
// ("The operation failed", "A value is not valid" without what follows its colon), or "Failed.", "Error 0x80004005"
// and the like. What is left of a text once its numbers and the words that any failure may use are taken out must
// hold a word.
bool SaysWhatIsWrong(const std::string& text) {
  static const std::regex bare(R"((The operation failed|A value is not valid|A required value is missing|)"
                               R"(The operation is not supported|Internal error)[^:]*)");
  static const std::regex numbers(R"(\b(0x[0-9A-Fa-f]+|-?[0-9]+)\b)");
  static const std::regex filler(R"(\b(the|an?|it|its|is|was|has|had|with|of|in|this|tool|operation|execution|)"
                                 R"(task|job|request|run|error|errors|fail|failed|fails|failure|unspecified|unknown|)"
                                 R"(unexpected|internal|occurred|hresult|code|e_[a-z]+|s_[a-z]+|see|log|logs|message|)"
                                 R"(messages|other|server|server's)\b)",
                                 std::regex::icase);
  static const std::regex word("[A-Za-z]{3,}");
  if (text.empty() || std::regex_match(text, bare) || text.starts_with("Internal error")) return false;
  return std::regex_search(std::regex_replace(std::regex_replace(text, numbers, " "), filler, " "), word);
}

// The codes of messages that refuse a value given to a tool: the host's checks of a value against its parameter
// (missing, not one of the choices, no such path or file type, the same as another), a value that the tool cannot read
// or that lacks a member, and E_INVALIDARG, the code of a value that a tool's own work finds wrong. A plausible run
// that fails fails with none of them.
bool RefusesAValue(int code) {
  constexpr int kRefusals[] = {271, 606, 623, 732, 733, 735, 800, 814, static_cast<int>(E_INVALIDARG.code)};
  return std::find(std::begin(kRefusals), std::end(kRefusals), code) != std::end(kRefusals);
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
constexpr int kShares = 28;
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
    const bool hosted = ShareUses("{hosted}") || ShareUses("{ann_") || ShareUses("serviceName=Hosted");
    if (hosted || ShareUses("{running}") || ShareUses("{fs}") || ShareUses("{replica}")) PrepareFeatureService();
    if (hosted) PrepareHostedService();
    if (ShareUses("{fabric}")) PrepareFabric();
    if (ShareUses("{share}")) PrepareFileShare();
    if (ShareUses("{update}")) {
      meanings_["target"] = server_.CreateMapService("Sweep/Target", TestServer::Hosted());
      meanings_["update"] =
          ReplaceAll(server_.CreateMapService("Sweep/Update", TestServer::Hosted()), "127.0.0.1", "localhost");
    }
    if (ShareUses("{raster_part}")) PrepareRasterPart();
    if (ShareUses("{slope}")) {
      const FileSystemPath raster = WriteSampleRaster(server_.Root() / "directories/tolvarinput", 64);
      const std::string chain = R"({"name": "Slope", "variables": [{"name": "DEM", "isDataset": true, "value": ")" +
                                raster.Text() + R"("}]})";
      meanings_["slope"] =
          JsonArray{JsonObject{{"name", "GenerateRaster"},
                               {"parameters", JsonObject{{"outputName", "slope"}, {"rasterFunction", chain}}}}}
              .ToString();
    }
    if (ShareUses("{exported}")) PrepareExportedCache();
    if (ShareUses("{draft}") || ShareUses("{sd}")) PrepareDraft("Sample", false);
    if (ShareUses("{sd}")) PrepareDefinition(false);
    if (ShareUses("{sd_by_value}")) {
      PrepareDraft("Carried", true);
      PrepareDefinition(true);
    }
  }

  bool ShareUses(std::string_view text) const {
    return std::any_of(share_.begin(), share_.end(), [&](const Tool* tool) {
      return std::any_of(tool->values.begin(), tool->values.end(), [&](const auto& v) { return Contains(v, text); });
    });
  }

  // A draft of the sample map, and its definition; by value, its data travels in the definition.
  void PrepareDraft(const std::string& name, bool by_value) {
    const FileSystemPath draft = TestFolder() / "map" / (name + ".sddraft");
    ASSERT_OK(draft.Write(fmt::format(R"({{"manifest": {{
      "properties": {{"CallingContext": 0, "includeDataInSDFile": "{2}"}},
      "resources": [{{"name": "{1}", "documentPath": "{0}", "mapUri": "Layers"}}],
      "configurations": [{{"service": {{"serviceName": "{1}", "type": "MapServer"}}}}]}}}})",
                                      (TestFolder() / "map/sample.msd").Text(), name, by_value)));
    meanings_.insert({by_value ? "draft_by_value" : "draft", draft.Text()});
  }

  void PrepareDefinition(bool by_value) {
    const std::string draft = by_value ? "draft_by_value" : "draft";
    const FileSystemPath sd = FileSystemPath(meanings_[draft]).WithExtension(".sd");
    const ToolOutcome staged = server_.Run(
        "StageService", {"in_service_definition_draft=" + meanings_[draft], "out_service_definition=" + sd.Text()});
    ASSERT_TRUE(staged.Succeeded()) << staged.Messages();
    meanings_.insert({{by_value ? "sd_by_value" : "sd", sd.Text()}, {"server_folder", server_.Root().Text()}});
  }

  // The town's fabric in a database of its own, with a second record.
  void PrepareFabric() {
    const FileSystemPath file = TestFolder() / "town.gpkg";
    WorkspacePtr workspace;
    ParcelFabricPtr fabric;
    GUID first, second;
    WriteTownFabric(file, workspace, fabric, first);
    ASSERT_OK(fabric->AddRecord("R2", second));
    TablePtr lots;
    ASSERT_OK(workspace->OpenTable("Lots", lots));
    meanings_.insert({{"record", ToString(first)},
                      {"record2", ToString(second)},
                      {"west", ToString(ActiveLotAt(*lots, 2, 5).global_id)},
                      {"east", ToString(ActiveLotAt(*lots, 8, 5).global_id)}});
    meanings_["fabric"] = JsonObject{
        {"gvxConnectionString", "DATABASE=" + file.Text() + ";USER=gvx"},
        {"parcelFabricName",
         "Town"}}.ToString();
  }

  void PrepareFileShare() {
    const FileSystemPath share = TestFolder() / "share";
    ASSERT_OK(share.CreateDirectories());
    const JsonObject item{{"path", "/fileShares/share"},
                          {"type", "folder"},
                          {"info", JsonObject{{"path", share.Text()}, {"dataStoreConnectionType", "shared"}}}};
    meanings_["share"] =
        server_.Post(server_.AdminUrl() + "/data/registerItem", {{"item", item.ToString()}})["id"].Text();
  }

  // The last 56 of the 256 rows of band 2 of the sample raster, into a file beside it.
  void PrepareRasterPart() {
    const FileSystemPath raster = WriteSampleRaster(TestFolder() / "raster");
    const RasterPartOrder order = SampleBandPart(raster, 1, 2, TestFolder() / "raster/part.tif", 200, 56);
    meanings_["raster_part"] = order.ToWorkerValue().DataToJson();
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

  // One run: the tool, its values, and what they hold that is bad, if anything. A bad value of a member is put into
  // the input's value when the run's folder is known, as it may name that folder.
  struct Run {
    const Tool* tool;
    std::vector<std::string> values;
    std::string bad;
    std::string member;  // "input/member...", or empty.
    std::string member_value;
    bool IsPlausible() const { return bad.empty(); }
  };

  // The values of a run, expanded for the folder `here`; a changed member's input goes through a file of that folder,
  // since the command line takes no argument of a megabyte.
  HRESULT ValuesOf(const Run& run, const FileSystemPath& here, std::map<std::string, std::string> meanings,
                   std::vector<std::string>& values) const {
    std::string bad = run.member_value;
    if (bad.starts_with("@")) RETURN_IF_FAILED(FileSystemPath(Expanded(bad.substr(1), meanings)).Read(bad));
    if (run.member.starts_with("{")) {
      const size_t end = run.member.find('}');
      const std::string definition = run.member.substr(1, end - 1);
      const HRESULT patched =
          PatchDefinition(meanings[definition], run.member.substr(end + 2), bad, here, meanings[definition]);
      if (patched != S_OK) return patched;
    }
    for (const std::string& value : run.values) values.push_back(Expanded(value, meanings));
    if (run.member.empty() || run.member.starts_with("{")) return S_OK;
    const std::string input = run.member.substr(0, run.member.find('/'));
    const auto given = std::find_if(values.begin(), values.end(), [&](const std::string& v) {
      return EqualsNoCase(v.substr(0, v.find('=')), input);
    });
    JsonValue json;
    if (given == values.end() || FAILED(JsonValue::Parse(given->substr(input.size() + 1), json))) return E_INVALIDARG;
    const FileSystemPath file = here.Parent().Parent() / "value.json";
    RETURN_IF_FAILED(
        file.Write(WithMember(json, std::string_view(run.member).substr(input.size() + 1), bad).ToString()));
    *given = input + "=@" + file.Text();
    return S_OK;
  }

  // A copy of a service definition in the run's folder, whose manifest's member `path` has the value. The publisher
  // reads manifest.xml, written here from the changed manifest as staging writes it; S_FALSE when the manifest's reader
  // refuses the value, before any class behind the tool sees it.
  static HRESULT PatchDefinition(const FileSystemPath& definition, std::string_view path, const std::string& value,
                                 const FileSystemPath& here, std::string& patched) {
    const FileSystemPath copy = here / "patched.sd";
    RETURN_IF_FAILED(definition.CopyTo(copy));
    JsonValue json;
    RETURN_IF_FAILED(JsonValue::Parse(RunProgram({"7z", "e", "-so", copy.Text(), kManifestJsonFile}).out, json));
    JsonObject changed = WithMember(json, path, value).Members();
    changed.Set("overwrite", true);  // Each run publishes the same service again.
    ServiceManifest manifest;
    if (FAILED(FromJson(changed, manifest))) return S_FALSE;
    const FileSystemPath files = here / "manifest";
    RETURN_IF_FAILED(files.CreateDirectories());
    RETURN_IF_FAILED((files / kManifestJsonFile).Write(changed.ToString()));
    RETURN_IF_FAILED((files / kManifestXmlFile).Write(ManifestToXml(manifest)));
    if (RunProgram({"env", "-C", files.Text(), "7z", "u", copy.Text(), kManifestJsonFile, kManifestXmlFile})
            .exit_status != 0) {
      return E_FAIL;
    }
    patched = copy.Text();
    return S_OK;
  }

  // The runs whose only error is the host's wording of a code, as the tool means it: DeleteService is not provided and
  // does nothing else, and ExportService tells an export format that it cannot read, and an export that its options
  // make fail, in the server's log alone. Its other failures (connection, service, request) keep their words.
  static bool FailsWithoutWordsByDesign(const Run& run) {
    const std::string_view name = run.tool->name;
    if (name == "DeleteService") return true;
    // The status worker adds no error of its own but a cancel's, and writes why it failed into the log.
    if (name == "ManageMapCacheStatusWorker") return true;
    const bool options_changed = run.member.starts_with("exportOptions") || run.bad.ends_with("as exportOptions");
    return name == "ExportService" && options_changed;
  }

  // Runs the tool once in a folder of its own, and tells what is wrong with how it ended.
  std::string Fault(const Run& run, const std::map<std::string, std::string>& own, int index) const {
    const Tool& tool = *run.tool;
    const FileSystemPath here = TestFolder() / "runs" / tool.name / std::to_string(index) / "a/b";
    if (FAILED((here / "out").CreateDirectories())) return "its folder cannot be made";
    std::map<std::string, std::string> meanings = own;
    meanings["here"] = here.Text();
    std::vector<std::string> values;
    const HRESULT set = ValuesOf(run, here, meanings, values);
    if (set == S_FALSE) return {};
    if (FAILED(set)) return "the sweep cannot set " + run.member;
    // A run that takes longer than this hangs.
    const auto limit = std::chrono::duration_cast<std::chrono::seconds>(SlowBuildBound(std::chrono::minutes(2)));
    std::vector<std::string> command{"timeout", "-s", "KILL", std::to_string(limit.count()), "env", "-C", here.Text()};
    command.insert(command.end(), {BuiltProgram("zandrel"), "run", tool.name, "--json"});
    command.insert(command.end(), values.begin(), values.end());
    if (tool.on_server) command.insert(command.end(), {"--server", server_.Root().Text()});
    std::vector<std::string> environment;
    if (EqualsNoCase(tool.name, "SignInToPortal") || EqualsNoCase(tool.name, "SignOutFromPortal")) {
      environment.push_back("ZANDREL_HOME=" + (TestFolder() / "home" / std::to_string(index)).Text());
      environment.push_back("ZANDREL_PORTAL=" + server_.PortalUrl());
    }
    const ProcessResult result = RunProgram(command, environment);
    for (const char* secret : {"password", "ann_token"}) {
      const auto found = own.find(secret);
      if (found != own.end() && Contains(result.out + result.err, found->second)) {
        return fmt::format("it tells the {}", secret);
      }
    }
    if (result.exit_status == 137) return fmt::format("it ran for more than {} s", limit.count());
    if (Contains(result.err, "Sanitizer") || Contains(result.err, "runtime error:")) return "sanitizer: " + result.err;
    JsonObject json;
    if (FAILED(JsonObject::Parse(result.out, json))) {
      return fmt::format("it ended with {} and no result: {}", result.exit_status, result.err.substr(0, 2000));
    }
    if (result.exit_status == 0) return {};
    if (result.exit_status != 1) return fmt::format("it ended with {}", result.exit_status);
    std::string errors;
    bool explained = false;
    bool refused_a_value = false;
    for (const JsonValue& message : json["messages"].Elements()) {
      if (message["severity"].Text() != "error") continue;
      errors += fmt::format("{} ({}) | ", message["text"].Text().substr(0, 300), message["code"].ToString());
      explained = explained || SaysWhatIsWrong(message["text"].Text());
      refused_a_value = refused_a_value || RefusesAValue(message["code"].AsInt().value_or(0));
    }
    if (!explained && !FailsWithoutWordsByDesign(run)) return "its failure does not say what is wrong: " + errors;
    if (!run.IsPlausible()) return {};
    // The plausible values must take the tool into its work: they pass the validation that the host runs before the
    // work, and the work does not refuse one of them either.
    command.push_back("--validate-only");
    if (RunProgram(command, environment).exit_status != 0) return "its plausible values fail validation: " + errors;
    return refused_a_value ? "its work refuses one of its plausible values: " + errors : "";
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

  // The plausible runs come first, so that none of them meets what a bad run changed.
  std::vector<Run> runs;
  for (const Tool* tool : share) runs.push_back({tool, tool->values, ""});
  for (const Tool* tool : share) {
    for (const std::string& input : InputsOf(tool->name)) {
      for (const auto& [label, bad] : kBadValues) {
        std::vector<std::string> values = tool->values;
        std::erase_if(values, [&](const std::string& v) { return EqualsNoCase(v.substr(0, v.find('=')), input); });
        values.push_back(input + "=" + bad);
        runs.push_back({tool, values, fmt::format("{} as {}", label, input)});
      }
    }
    for (const std::string& member : tool->members) {
      for (const auto& [label, bad] : kBadValues) {
        runs.push_back({tool, tool->values, fmt::format("{} as {}", label, member), member, bad});
      }
    }
  }
  std::mutex guard;
  std::vector<std::string> faults;
  ParallelFor(runs.size(), [&](size_t i) {
    const std::string fault = Fault(runs[i], own[runs[i].tool->name], static_cast<int>(i));
    const std::lock_guard lock(guard);
    if (!fault.empty()) {
      faults.push_back(fmt::format("{} with {}: {}", runs[i].tool->name,
                                   runs[i].IsPlausible() ? "plausible values" : runs[i].bad, fault));
    }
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

TEST(InputSweepMessages, SayWhatIsWrongOnlyWhenTheyNameSomething) {
  for (const char* bare : {"", "Failed.", "Error 0x80004005", "0x80004005", "E_FAIL", "Unspecified error",
                           "The operation failed (0x80004005).", "The tool failed: ", "Error: -2147467259",
                           "Internal error: 3", "A value is not valid (0x80070057)."}) {
    EXPECT_FALSE(SaysWhatIsWrong(bare)) << bare;
  }
  for (const char* told : {"Service not found", "The service 'a.MapServer' exists already.",
                           "A value is not valid: Datastore doesn't have item in Portal."}) {
    EXPECT_TRUE(SaysWhatIsWrong(told)) << told;
  }
}

// What a vector tile service's configuration holds reaches the hook that keeps its cache in step with it when the
// service is created and started, edited, renamed and deleted: each member in turn with each bad value, and each bad
// value as the new name.
TEST(InputSweepOfVectorTileHooks, NoConfigurationOrNameHarmsTheServer) {
  const fs::path outside = SystemTempFolder().Text();
  const bool x_was_outside = fs::exists(outside / "x");
  const TestServer server{{{"instances", 1}}};
  WriteSampleMap(TestFolder() / "map");
  std::string megabyte;
  const std::string piece = "Nothing in here is what any hook expects. ";
  while (megabyte.size() < (1U << 20)) megabyte += piece;
  const JsonObject plausible{{"type", ServiceType::kVectorTileServer},
                             {"capabilities", "TilesOnly"},
                             {"properties", JsonObject{{"filePath", (TestFolder() / "map/sample.msd").Text()},
                                                       {"maxScale", "1000000"},
                                                       {"exportTilesAllowed", "true"},
                                                       {"maxExportTilesCount", "100000"}}}};
  const char* members[] = {"capabilities",
                           "properties",
                           "properties/filePath",
                           "properties/cacheDir",
                           "properties/exportTilesAllowed",
                           "properties/maxExportTilesCount",
                           "properties/byRefToExtractedCache",
                           "properties/maxScale"};
  std::vector<std::string> faults;
  // A failure must say what is wrong; success or failure, the server goes on answering.
  const auto call = [&](const std::string& what, const std::string& route, RequestParameters parameters) {
    JsonObject reply;
    const HRESULT hr = server.Rest().Post(server.AdminUrl() + route, std::move(parameters), reply);
    if (FAILED(hr) && !SaysWhatIsWrong(DescribeFailure(hr))) {
      faults.push_back(fmt::format("{}: {} does not say what is wrong: {}", what, route, DescribeFailure(hr)));
    }
    JsonObject info;
    if (FAILED(server.Rest().Get(server.AdminUrl() + "/services", info))) {
      faults.push_back(fmt::format("{}: the server no longer answers after {}", what, route));
    }
    return SUCCEEDED(hr);
  };
  int index = 0;
  const auto sweep = [&](const std::string& what, const JsonObject& configuration, const std::string& new_name) {
    const std::string name = "Tiles" + std::to_string(index++);
    JsonObject named = configuration.Clone();
    named.Set("serviceName", name);
    if (!call(what, "/services/createService", {{"service", named.ToString()}})) return;
    const std::string service = "/services/" + name + ".VectorTileServer";
    call(what, service + "/edit", {{"service", named.ToString()}});
    call(what, service + "/stop", {});
    call(what, service + "/start", {});
    const bool renamed = call(what, service + "/rename", {{"serviceNewName", new_name}});
    call(what, renamed ? "/services/" + new_name + ".VectorTileServer/delete" : service + "/delete", {});
  };
  sweep("plausible values", plausible, "Renamed");
  for (const auto& [label, bad_value] : kBadValues) {
    const std::string bad = bad_value == "@{megabyte}" ? megabyte : std::string(bad_value);
    for (const char* member : members) {
      sweep(fmt::format("{} as {}", label, member), WithMember(plausible, member, bad).Members(), "Renamed");
    }
    sweep(fmt::format("{} as the new name", label), plausible, bad);
  }
  for (const std::string& fault : faults) ADD_FAILURE() << fault;

  for (const fs::path& path : EntriesNamedX(fs::path(TestFolder().Text()).parent_path())) {
    ADD_FAILURE() << "A configuration led out of its folder: " << path;
  }
  EXPECT_EQ(fs::exists(outside / "x"), x_was_outside) << "A configuration led out of the test's folder";
  const std::string log = server.Log();
  EXPECT_FALSE(Contains(log, "Sanitizer") || Contains(log, "runtime error:")) << log;
}

// The classes of the library that are not tools, and what carries outside input to each: the row above whose values
// and members reach it, or the sweep that drives it as its host does.
const std::map<std::string, std::string> kNotTools{
    {"GPDistributedGPJobManager", "ExecuteRasterAnalysisTasks"},  // It spreads the task over parts,
    {"GPServerProxyHelper", "ExecuteRasterAnalysisTasks"},        // and submits each part as a LaunchWorker job.
    {"SDMapper", "PublishServiceDefinition"},                     // The manifest of the definition, and the data,
    {"SDMapping", "PublishServiceDefinition"},                    // configuration and document that it names.
    {"SDDatabaseMapping", "PublishServiceDefinition"},
    {"SDDatasetMapping", "PublishServiceDefinition"},
    {"SDConfigurationMapping", "PublishServiceDefinition"},
    {"SDResourceMapping", "PublishServiceDefinition"},
    {"VectorTileServerConfigurationFactory", "InputSweepOfVectorTileHooks"},
    // Only a host that runs threaded jobs creates these, by class ID: tests/caching/inprocess/tile_manager_test.cpp
    // sweeps the values that it gives them and the saved jobs that it loads.
    {"MapCacheTileManager", "TileManagerSweep"},
    {"MapCacheTileManagerJob", "TileManagerSweep"},
    {"MapCacheTileManagerJobResultHandler", "TileManagerSweep"},
};

// Every class of the class table is swept: a tool by its row, any other class through what reaches it.
TEST(InputSweepTable, HasARowForEveryClass) {
  void* library = dlopen(DefaultToolLibrary().Text().c_str(), RTLD_LAZY | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  const auto class_info = reinterpret_cast<ClassInfoGetter>(dlsym(library, "kelmDllGetClassInfo"));
  ASSERT_NE(class_info, nullptr);
  std::set<std::string> classes;
  GUID clsid;
  const char* class_name = nullptr;
  for (int index = 0; class_info(index, clsid, class_name) == S_OK; ++index) classes.insert(class_name);

  JsonArray listed;
  ASSERT_OK(JsonArray::Parse(RunProgram({BuiltProgram("zandrel"), "tools", "--json"}).out, listed));
  std::map<std::string, std::string> tool_of_class;
  for (const JsonValue& tool : listed) tool_of_class[tool["class"].Text()] = tool["name"].Text();
  std::map<std::string, const Tool*> rows;
  for (const Tool& tool : Tools()) rows[tool.name] = &tool;

  for (const std::string& name : classes) {
    const auto tool = tool_of_class.find(name);
    const auto other = kNotTools.find(name);
    if (tool != tool_of_class.end()) {
      EXPECT_TRUE(rows.contains(tool->second)) << "The tool " << tool->second << " of " << name << " has no row";
    } else if (other == kNotTools.end()) {
      ADD_FAILURE() << "Nothing says what reaches the class " << name;
    } else if (rows.contains(other->second)) {
      EXPECT_FALSE(rows[other->second]->members.empty()) << other->second << " sweeps no member that reaches " << name;
    }
  }
  for (const auto& [name, row] : rows) {
    EXPECT_TRUE(
        std::any_of(tool_of_class.begin(), tool_of_class.end(), [&](const auto& t) { return t.second == name; }))
        << "The row " << name << " is no tool";
  }
}

}  // namespace
}  // namespace zandrel
