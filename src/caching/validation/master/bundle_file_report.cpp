/*
 * Records the size or the modification time of a cache's bundle files as features.
 * ReportBundleFiles unites the area of interest, sets up the status tables with one auxiliary
 * table, and then goes through the levels. For each level the bundles in its folder are compared
 * with the area and written to that table. The first failure ends the report.
 */
#include "caching/validation/master/bundle_file_report.h"

#include "caching/jobs/master/run_area.h"
#include "platform/tiles/status/status_tables.h"
#include "platform/tiles/storage/cache_layout.h"

namespace zandrel {
namespace {

using CacheUtils::AuxTable;

// Has to agree with ValueOf: the mode must be the size or the time one, since any other would put
// sizes into the time table.
AuxTable TableFor(ValidationMode mode) {
  if (mode == ValidationMode::kBundleSize) return {"BundleSize", "bundleSize", AuxTable::Kind::kNumber};
  return {"BundleTime", "bundleTime", AuxTable::Kind::kDate};
}

int64_t ValueOf(const FileSystemPath& bundle, ValidationMode mode) {
  if (mode == ValidationMode::kBundleTime) return bundle.ModifiedTime();
  // The index file is counted with its bundle: 1000 bytes and 200 bytes give 1200.
  return bundle.FileSize() + bundle.WithExtension(CacheUtils::kBundleIndexExtension).FileSize();
}

HRESULT ReportLevel(const StatusRun& run, int level, const Geometry& area, CacheUtils::StatusTables& tables) {
  const FileSystemPath folder = CacheUtils::GetLevelFolder(run.service.CacheFolder(), level).CaseSensitive();
  // A level without a folder has no bundles to report, which is no error.
  if (!folder.IsDirectory()) return S_OK;

  const AuxTable table = TableFor(run.mode);
  std::vector<FileSystemPath> bundles;
  RETURN_IF_FAILED(folder.List(bundles, "*.bundle"));
  for (const FileSystemPath& bundle : bundles) {
    if (bundle.IsDirectory()) continue;
    Geometry shape;
    bool disjoint = false;
    RETURN_IF_FAILED(CacheUtils::GetBundleShape(run.cache.tiling, level, run.cache.storage, bundle.BaseName(), shape));
    // Without an area `disjoint` stays false, so no bundle is left out.
    if (!area.IsNull()) RETURN_IF_FAILED(area.Disjoint(shape, disjoint));
    if (disjoint) continue;
    RETURN_IF_FAILED(
        tables.InsertAuxFeature(table, level, bundle.Text(), shape, static_cast<double>(ValueOf(bundle, run.mode))));
  }
  return S_OK;
}

}  // namespace

HRESULT ReportBundleFiles(const StatusRun& run, const std::vector<LODInfo>& levels) {
  if (levels.empty()) return S_OK;
  Geometry area;
  if (!run.area_of_interest.features.empty()) {
    RETURN_IF_FAILED(UniteAreaOfInterest(run.area_of_interest, run.Reference(), run.messages, area));
  }

  CacheUtils::StatusTables tables(run.report_folder);
  RETURN_IF_FAILED(tables.InitializeStatusTables(run.cache.tiling, run.FullExtent()));
  RETURN_IF_FAILED(tables.CreateAuxTable(TableFor(run.mode), run.Reference()));
  for (const LODInfo& lod : levels) RETURN_IF_FAILED(ReportLevel(run, lod.level, area, tables));
  return S_OK;
}

}  // namespace zandrel
