#include "entrypoints/class_table.h"

#include "analysis/available_fonts.h"
#include "analysis/distributed/job_manager.h"
#include "analysis/distributed/launch_worker.h"
#include "analysis/printing/export_web_map.h"
#include "analysis/rasteranalysis/analyze_data_location.h"
#include "analysis/rasteranalysis/estimate_raster_analysis_cost.h"
#include "analysis/rasteranalysis/execute_raster_analysis_tasks.h"
#include "asynctools/network_tools.h"
#include "asynctools/parcels/parcel_tools.h"
#include "asynctools/rule_tools.h"
#include "asynctools/version_tools.h"
#include "caching/clienttools/convert_storage_format.h"
#include "caching/clienttools/create/create_cache.h"
#include "caching/clienttools/delete_cache.h"
#include "caching/clienttools/manage_scales.h"
#include "caching/clienttools/scheme/generate_tiling_scheme.h"
#include "caching/clienttools/tiles/manage_cache_tiles.h"
#include "caching/clienttools/vector/manage_vector_tile_cache.h"
#include "caching/clienttools/vector/vector_configuration_factory.h"
#include "caching/exportimport/client/export_map_server_cache.h"
#include "caching/exportimport/client/import_map_server_cache.h"
#include "caching/exportimport/export/export_cache.h"
#include "caching/exportimport/export/export_cache_worker.h"
#include "caching/exportimport/import/import_cache.h"
#include "caching/exportimport/import/import_cache_worker.h"
#include "caching/inprocess/generate_map_server_cache.h"
#include "caching/inprocess/tilemanager/job_result_handler.h"
#include "caching/inprocess/tilemanager/tile_manager.h"
#include "caching/inprocess/tilemanager/tile_manager_job.h"
#include "caching/inprocess/update_map_server_cache.h"
#include "caching/tiles/manage_tiles.h"
#include "caching/tiles/manage_tiles_worker.h"
#include "caching/validation/client/manage_cache_status.h"
#include "caching/validation/master/validate_tiles.h"
#include "caching/validation/worker/validate_tiles_worker.h"
#include "caching/wholecache/conversion/convert_storage_format.h"
#include "caching/wholecache/conversion/convert_storage_format_worker.h"
#include "caching/wholecache/creation/create_map_cache.h"
#include "caching/wholecache/deletion/delete_map_cache.h"
#include "caching/wholecache/reports/get_cache_info.h"
#include "caching/wholecache/reports/report_cache_status.h"
#include "caching/wholecache/scales/manage_cache_scales.h"
#include "caching/wholecache/scales/suggest_default_scales.h"
#include "datastores/bulk/publish_datasets_in_data_store.h"
#include "datastores/extracted/publish_datasets_in_data_stores.h"
#include "datastores/tools/describe_datastore.h"
#include "datastores/tools/get_database_connection_string.h"
#include "datastores/tools/validate_server_data_store.h"
#include "featureservices/admin/manage_feature_service.h"
#include "featureservices/requests/replica_tools.h"
#include "featureservices/requests/request_tools.h"
#include "itemhandlers/portal_item_tools.h"
#include "itemhandlers/publish_portal_service.h"
#include "module/com/class_factory.h"
#include "module/hosting/gp_server_proxy_helper.h"
#include "portal/tools/download_portal_item_data.h"
#include "portal/tools/replace_web_layer.h"
#include "portal/tools/sign_in_to_portal.h"
#include "portal/tools/sign_out_from_portal.h"
#include "publishing/publish_service_definition.h"
#include "publishing/sdmapping/sd_mapper.h"
#include "publishing/sdmapping/sd_mapping_objects.h"
#include "staging/delete_service.h"
#include "staging/export_service.h"
#include "staging/externalize_service_connections.h"
#include "staging/refresh_service.h"
#include "staging/stage/stage_service.h"
#include "staging/upload/upload_service_definition.h"

namespace zandrel {
namespace {
namespace class_table {

template <class T>
ClassTableEntry Row() {
  return {T::kClass.clsid, T::kClass.name, MakeComObject<ClassFactory<T>>()};
}

}  // namespace class_table
}  // namespace

const std::vector<ClassTableEntry>& ClassTable() {
  using class_table::Row;  // Not the geodatabase's.
  static const std::vector<ClassTableEntry> table{
      // clang-format off
      Row<GPSuggestDefaultScales>(),
      Row<GPGenerateMapServerCache>(),
      Row<GPCreateMapServerCache>(),
      Row<GPUpdateMapServerCache>(),
      Row<GPManageMapServerCacheTiles>(),
      Row<GPValidateMapServerCacheTiles>(),
      Row<GPDeleteMapServerCache>(),
      Row<GPGenerateMapServerCacheTilingScheme>(),
      Row<GPUpdateMapServerCacheScales>(),
      Row<GPConvertMapServerCacheStorageFormat>(),
      Row<GPConvertCacheStorageFormat>(),
      Row<GPConvertCacheStorageFormatWorker>(),
      Row<GPExportCacheWorker>(),
      Row<GPExportCache>(),
      Row<GPImportCacheWorker>(),
      Row<GPImportCache>(),
      Row<GPExportMapServerCache>(),
      Row<GPImportMapServerCache>(),
      Row<MapCacheTileManager>(),
      Row<MapCacheTileManagerJob>(),
      Row<MapCacheTileManagerJobResultHandler>(),
      Row<GPStageService>(),
      Row<GPUploadServiceDefinition>(),
      Row<GPReplaceWebLayer>(),
      Row<ExportWebMap>(),
      Row<GPServerCachingManageMapCacheTilesWorker>(),
      Row<GPServerCachingManageMapCacheTiles>(),
      Row<GPServerCachingValidateMapCacheTilesWorker>(),
      Row<GPServerCachingValidateMapCacheTiles>(),
      Row<GPManageMapCacheScales>(),
      Row<GPServerCachingDeleteMapCache>(),
      Row<GPServerCachingCreateMapCache>(),
      Row<GPReportCacheStatus>(),
      Row<GPConvertCacheStorageFormat>(),  // Again, as hosts have always seen it. A lookup finds the first.
      Row<GPPublishServiceDefinition>(),
      Row<GPValidateServerDataStore>(),
      Row<SDConfigurationMapping>(),
      Row<SDDatabaseMapping>(),
      Row<SDDatasetMapping>(),
      Row<SDMapper>(),
      Row<SDMapping>(),
      Row<SDResourceMapping>(),
      Row<GPKELMAvailableFonts>(),
      Row<GPSignInToPortal>(),
      Row<GPSignOutFromPortal>(),
      Row<GPGetDatabaseConnectionString>(),
      Row<GPGetCacheInfo>(),
      Row<GPDownloadPortalItemData>(),
      Row<GPAnalyzeFeaturesForPortal>(),
      Row<GPGenerateFeaturesForPortal>(),
      Row<GPKELMCreateFeatureServiceReplica>(),
      Row<GPServerProxyHelper>(),
      Row<GPKELMSyncFeatureServiceReplica>(),
      Row<GPPublishPortalService>(),
      Row<GPDeleteService>(),
      Row<GPRefreshService>(),
      Row<GPExportService>(),
      Row<GPManageFeatureService>(),
      Row<GPKELMReplicaInfo>(),
      Row<GPKELMReplicaList>(),
      Row<GPKELMUnregisterReplica>(),
      Row<GPKELMLaunchWorker>(),
      Row<GPDistributedGPJobManager>(),
      Row<GPExternalizeServiceConnections>(),
      Row<GPValidateNetworkTopologyAsync>(),
      Row<GPUpdateSubnetworkAsync>(),
      Row<GPExportSubnetworkAsync>(),
      Row<GPUpdateIsConnectedAsync>(),
      Row<GPTraceAsync>(),
      Row<GPEnableTopologyAsync>(),
      Row<GPDisableTopologyAsync>(),
      Row<GPQueryLocationsAsync>(),
      Row<GPDescribeDatastore>(),
      Row<GPPublishDatasetsInDataStores>(),
      Row<GPPublishDatasetsInDataStore>(),
      Row<GPEvaluateRulesAsync>(),
      Row<GPDifferencesAsync>(),
      Row<GPReconcileVersionAsync>(),
      Row<GPPostVersionAsync>(),
      Row<GPBuildParcelFabricAsync>(),
      Row<GPApplyDiagramLayoutAsync>(),
      Row<GPKELMCalculateFeatureService>(),
      Row<GPAnalyzeParcelsByLeastSquaresAdjustmentAsync>(),
      Row<GPApplyParcelLeastSquaresAdjustmentAsync>(),
      Row<GPExecuteRasterAnalysisTasks>(),
      Row<GPEstimateRasterAnalysisCost>(),
      Row<VectorTileServerConfigurationFactory>(),
      Row<GPManageVectorTileCache>(),
      Row<GPKELMExtractFeatureServiceChanges>(),
      Row<GPAnalyzeRasterAnalysisDataLocation>(),
      Row<GPSetParcelLineLabelPositionAsync>(),
      Row<GPMergeParcelsAsync>(),
      Row<GPClipParcelsAsync>(),
      Row<GPCopyLinesToParcelTypeAsync>(),
      Row<GPChangeParcelTypeAsync>(),
      Row<GPDuplicateParcelsAsync>(),
      Row<GPDeleteParcelsAsync>(),
      Row<GPAssignFeaturesToRecordAsync>(),
      Row<GPReassignFeaturesToRecordAsync>(),
      Row<GPUpdateParcelHistoryAsync>(),
      Row<GPCreateSeedsAsync>(),
      Row<GPReconstructFromSeedsAsync>(),
      Row<GPTransferParcelAsync>(),
      Row<GPKELMApplyFeatureServiceEdits>(),
      // clang-format on
  };
  return table;
}

}  // namespace zandrel
