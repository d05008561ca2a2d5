#include "caching/exportimport/export/raster_export.h"

#include "caching/exportimport/export/completion/service_description.h"
#include "caching/exportimport/export/completion/tile_package.h"
#include "caching/exportimport/export/export_log.h"
#include "caching/exportimport/export/preparation/size_estimate.h"
#include "caching/exportimport/export/units/tile_transfer.h"
#include "platform/com/error_info.h"
#include "platform/framework/diagnostics/usage_recorder.h"

namespace zandrel {
namespace {

constexpr int kExportTilesUsage = 5555;

HRESULT CompletePlan(ExportPlan& plan, IGPMessages& messages) {
  const ExportRequest& request = plan.request;
  const CacheInfo& cache = plan.source.Cache();
  const auto is_present = [&](int level) { return plan.source.HasLevel(level); };

  RETURN_IF_FAILED(ReadTileLimit(request, plan.source.Service(), kExportLog, messages, plan.tile_limit));
  RETURN_IF_FAILED(
      ResolveExportArea(request, cache.tiling.spatial_reference, cache.extent, kExportLog, messages, plan.area));
  RETURN_IF_FAILED(
      SelectLevels(request.levels, request.options.export_by, cache.tiling, is_present, messages, plan.choice));
  return CheckTileLimit(request, cache.tiling, plan.area, plan.choice.levels, plan.tile_limit, kExportLog, messages);
}

HRESULT WriteExport(const ExportPlan& plan, ExportDestination& destination, ITrackCancel* cancel,
                    IGPMessages& messages) {
  const ExportRequest& request = plan.request;
  ExportTarget target;
  RETURN_IF_FAILED(target.Create(request, plan.source, destination.WorkFolder(), plan.area.extent, messages));

  int64_t tiles = 0;
  const HRESULT hr = TransferTiles(plan, target, cancel, messages, tiles);
  if (hr == E_ABORT && request.options.rest_mode && destination.PrefersLocalFolder()) {
    const PreservedErrorInfo preserved;
    IgnoreFailure(target.Root().DeleteTree());
  }
  RETURN_IF_FAILED(hr);

  if (plan.source.IsMapService() && !request.MakesPackage(StorageFormat::kCompactV2)) {
    RETURN_IF_FAILED(WriteServiceDescription(plan, target));
  }
  if (request.tile_package) RETURN_IF_FAILED(MakeTilePackage(plan, target, destination, cancel, messages));
  if (plan.source.IsWebTileServer() && (request.tile_package || !plan.source.IsMapService())) {
    RecordUsage(cancel, kExportTilesUsage, "ExportTiles", tiles);
  }
  return S_OK;
}

}  // namespace

HRESULT ExportRasterTiles(const ExportRequest& request, ServiceCache& service, ITrackCancel* cancel,
                          IGPMessages& messages, std::optional<std::string>& answer) {
  ExportSource source(service, messages);
  RETURN_IF_FAILED(source.Open(request.tile_package));
  ExportPlan plan{request, source};
  RETURN_IF_FAILED(CompletePlan(plan, messages));

  if (request.options.estimate_only) {
    JsonObject estimate;
    RETURN_IF_FAILED(EstimateExportSize(plan, estimate));
    answer = estimate.ToString();
    return S_OK;
  }

  ExportDestination destination(request, service, messages);
  RETURN_IF_FAILED(destination.Prepare());
  if (request.copy_data_from_server) answer = destination.Url();
  RETURN_IF_FAILED(WriteExport(plan, destination, cancel, messages));
  if (request.copy_data_from_server && destination.RenameOutput()) answer = destination.Url();
  return S_OK;
}

}  // namespace zandrel
