/*
 * Holds the fixed catalogue of system services, with the tasks of each and the lane in which each
 * task runs. Small builder functions make the task lists, and SystemServices joins them into one
 * table on its first call. A lookup goes in two steps: FindSystemService finds the service by
 * name, and its FindTask then finds the task by name or title. The table does not change after it
 * is built, so pointers into it stay valid while the program runs.
 */
#include "server/jobs/system_services.h"

#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"

namespace zandrel::server {
namespace {

using Tasks = std::vector<SystemTask>;

// Clients know the closing lines of a failed job by these titles.
Tasks CachingMastersAnd(Tasks others) {
  // Two services build on this common part, so a task added here appears in the lists of both
  // builders' callers. A title need not be the name with blanks: DeleteMapCache has the title
  // "DeleteCache", and both find it.
  Tasks tasks = {
      {"ConvertCacheStorageFormat", "Convert Cache Storage Format", Lane::kMasters},
      {"DeleteMapCache", "DeleteCache", Lane::kMasters},
      {"ExportCache", "Export Cache", Lane::kMasters},
      {"ImportCache", "Import Cache", Lane::kMasters},
      {"ManageMapCacheStatus", "Manage Map Cache Status", Lane::kMasters},
      {"ManageMapCacheTiles", "Manage Map Cache Tiles", Lane::kMasters},
  };
  // The common tasks stay in front. FindTask takes the first match, so a later task whose name or
  // title equals a common one would not be reached.
  tasks.insert(tasks.end(), others.begin(), others.end());
  return tasks;
}

Tasks CachingTools() {
  // The tasks whose names end in Worker are in the lane after that of the masters, so that a
  // master can submit them and wait without holding the slot they need. The two tasks that only
  // give information are in the reports lane, the last one.
  return CachingMastersAnd({
      {"CreateMapCache", "Create Map Cache", Lane::kMasters},
      {"ManageMapCacheScales", "Manage Map Cache Scales", Lane::kMasters},
      {"ConvertCacheStorageFormatWorker", "Convert Cache Storage Format Worker", Lane::kWorkers},
      {"ExportCacheWorker", "Export Cache Worker", Lane::kWorkers},
      {"ImportCacheWorker", "Import Cache Worker", Lane::kWorkers},
      {"ManageMapCacheStatusWorker", "Manage Map Cache Status Worker", Lane::kWorkers},
      {"ManageMapCacheTilesWorker", "Manage Map Cache Tiles Worker", Lane::kWorkers},
      {"GetCacheInfo", "Get Cache Info", Lane::kReports},
      {"SuggestDefaultScales", "Suggest Default Scales", Lane::kReports},
  });
}

Tasks PublishingTools() {
  // AvailableFonts is the one task here outside the publishing lane. As reports come last, a
  // publishing job may submit it and wait for it.
  return {
      {"AnalyzeFeaturesForPortal", "Analyze Features For Portal", Lane::kPublishing},
      {"AvailableFonts", "Available Fonts", Lane::kReports},
      {"DeleteService", "Delete Service", Lane::kPublishing},
      {"DescribeDatastore", "Describe Datastore", Lane::kPublishing},
      {"DownloadPortalItemData", "Download Portal Item Data", Lane::kPublishing},
      {"ExportService", "Export Service", Lane::kPublishing},
      {"ExternalizeServiceConnections", "Externalize Service Connections", Lane::kPublishing},
      {"GenerateFeaturesForPortal", "Generate Features For Portal", Lane::kPublishing},
      {"GetDatabaseConnectionString", "Get Database Connection String", Lane::kPublishing},
      {"ManageFeatureService", "Manage Feature Service", Lane::kPublishing},
      {"PublishDatasetsInDataStore", "Publish Datasets In Data Store", Lane::kPublishing},
      {"PublishDatasetsInDataStores", "Publish Datasets In Data Stores", Lane::kPublishing},
      {"PublishPortalService", "Publish Portal Service", Lane::kPublishing},
      {"PublishServiceDefinition", "Publish Service Definition", Lane::kPublishing},
      {"RefreshService", "Refresh Service", Lane::kPublishing},
      {"ValidateServerDataStore", "Validate Server Data Store", Lane::kPublishing},
  };
}

Tasks SyncTools() {
  // All of these share the first lane, so by the rule of the lanes none of them may submit another
  // of them and wait for it.
  return {
      {"ApplyFeatureServiceEdits", "Apply Feature Service Edits", Lane::kPublishing},
      {"CalculateFeatureService", "Calculate Feature Service", Lane::kPublishing},
      {"CreateFeatureServiceReplica", "Create Feature Service Replica", Lane::kPublishing},
      {"ExtractFeatureServiceChanges", "Extract Feature Service Changes", Lane::kPublishing},
      {"ReplicaInfo", "Replica Info", Lane::kPublishing},
      {"ReplicaList", "Replica List", Lane::kPublishing},
      {"SyncFeatureServiceReplica", "Sync Feature Service Replica", Lane::kPublishing},
      {"UnregisterReplica", "Unregister Replica", Lane::kPublishing},
  };
}

// The data-management requests of feature services, whose request context says who asks: administrators only.
Tasks RequestTools() {
  // Name and title are the same throughout, so messages that show the title show the bare name.
  return {
      {"Differences", "Differences", Lane::kPublishing},
      {"Post", "Post", Lane::kPublishing},
      {"Reconcile", "Reconcile", Lane::kPublishing},
      {"EnableTopology", "EnableTopology", Lane::kPublishing},
      {"DisableTopology", "DisableTopology", Lane::kPublishing},
      {"ExportSubnetwork", "ExportSubnetwork", Lane::kPublishing},
      {"UpdateIsConnected", "UpdateIsConnected", Lane::kPublishing},
      {"QueryLocations", "QueryLocations", Lane::kPublishing},
      {"Trace", "Trace", Lane::kPublishing},
      {"UpdateSubnetwork", "UpdateSubnetwork", Lane::kPublishing},
      {"ValidateNetworkTopology", "ValidateNetworkTopology", Lane::kPublishing},
      {"EvaluateRules", "EvaluateRules", Lane::kPublishing},
      {"ApplyDiagramLayout", "ApplyDiagramLayout", Lane::kPublishing},
      {"AssignFeaturesToRecord", "AssignFeaturesToRecord", Lane::kPublishing},
      {"ChangeParcelType", "ChangeParcelType", Lane::kPublishing},
      {"CopyLinesToParcelType", "CopyLinesToParcelType", Lane::kPublishing},
      {"ClipParcels", "ClipParcels", Lane::kPublishing},
      {"TransferParcel", "TransferParcel", Lane::kPublishing},
      {"CreateSeeds", "CreateSeeds", Lane::kPublishing},
      {"ReconstructFromSeeds", "ReconstructFromSeeds", Lane::kPublishing},
      {"DeleteParcels", "DeleteParcels", Lane::kPublishing},
      {"DuplicateParcels", "DuplicateParcels", Lane::kPublishing},
      {"MergeParcels", "MergeParcels", Lane::kPublishing},
      {"ReassignFeaturesToRecord", "ReassignFeaturesToRecord", Lane::kPublishing},
      {"UpdateParcelHistory", "UpdateParcelHistory", Lane::kPublishing},
      {"AnalyzeParcelsByLeastSquaresAdjustment", "AnalyzeParcelsByLeastSquaresAdjustment", Lane::kPublishing},
      {"ApplyParcelLeastSquaresAdjustment", "ApplyParcelLeastSquaresAdjustment", Lane::kPublishing},
      {"SetParcelLineLabelPosition", "SetParcelLineLabelPosition", Lane::kPublishing},
      {"BuildParcelFabric", "BuildParcelFabric", Lane::kPublishing},
  };
}

// Removes the blanks from both sides and then compares without case: "manage map cache tiles"
// equals "ManageMapCacheTiles". Only the space character is removed, so a tab or an underscore
// still makes a difference.
bool IsSameName(std::string_view a, std::string_view b) {
  return EqualsNoCase(ReplaceAll(a, " ", ""), ReplaceAll(b, " ", ""));
}

}  // namespace

// Goes through the tasks in order and copies out the first that fits. On failure `task` is left as
// it was, and the message names the service with its folder, such as 'System/PublishingTools'.
HRESULT SystemService::FindTask(std::string_view task_name, SystemTask& task) const {
  for (const SystemTask& candidate : tasks) {
    if (IsSameName(candidate.name, task_name) || IsSameName(candidate.title, task_name)) {
      task = candidate;
      return S_OK;
    }
  }
  return Fail(E_FILENOTFOUND, "The service '{}/{}' has no task '{}'.", kSystemFolder, name, task_name);
}

const std::vector<SystemService>& SystemServices() {
  // Built once, on the first call, which the language makes safe when several threads come at the
  // same time. The order of the fields is name, lane, whether it is synchronous, tasks, and then
  // whether it is for users, which is false where it is left out. The lane of a service can differ
  // from those of its tasks: CachingTools has the workers lane, but also holds tasks for masters
  // and reports.
  static const std::vector<SystemService> services = {
      {kCachingControllers, Lane::kMasters, false,
       CachingMastersAnd({{"ManageVectorTileCache", "Manage Vector Tile Cache", Lane::kMasters}})},
      {"CachingTools", Lane::kWorkers, false, CachingTools()},
      {"CachingTools10x", Lane::kWorkers, false, CachingTools()},
      {"DistributedWorker", Lane::kParts, false, {{"LaunchWorker", "Launch Worker", Lane::kParts}}},
      {"PublishingTools", Lane::kPublishing, false, PublishingTools()},
      {"ReportingTools", Lane::kReports, true, {{"ReportCacheStatus", "Report Cache Status", Lane::kReports}}},
      {"RequestTools", Lane::kPublishing, false, RequestTools()},
      {"SyncTools", Lane::kPublishing, false, SyncTools()},
      // A task list runs its tasks in its own job, so it needs no lane after its own.
      {"RasterAnalysis",
       Lane::kMasters,
       false,
       {{"EstimateRasterAnalysisCost", "Estimate Raster Analysis Cost", Lane::kMasters},
        {"AnalyzeRasterAnalysisDataLocation", "Analyze Raster Analysis Data Location", Lane::kMasters},
        {"ExecuteRasterAnalysisTasks", "Execute Raster Analysis Tasks", Lane::kMasters}},
       /*for_users=*/true},
      {"Printing", Lane::kReports, false, {{"ExportWebMap", "Export Web Map", Lane::kReports}}, /*for_users=*/true},
  };
  return services;
}

const SystemService* FindSystemService(std::string_view name) {
  // Only case is ignored here, unlike in FindTask: "cachingtools" finds the service, but "Caching
  // Tools" does not. The pointer given leads into the static table, so the caller must not delete
  // it.
  for (const SystemService& service : SystemServices()) {
    if (EqualsNoCase(service.name, name)) return &service;
  }
  return nullptr;
}

}  // namespace zandrel::server
