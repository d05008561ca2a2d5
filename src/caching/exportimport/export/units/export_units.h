#pragma once

#include "caching/exportimport/export/export_plan.h"
#include "caching/exportimport/export/preparation/export_target.h"
#include "caching/exportimport/export/units/unit_copy.h"
#include "caching/jobs/master/unit_cutter.h"

namespace zandrel {

// The units of an export that have to be copied tile by tile. On the way to the next one, it reports the bundles that
// the cache lacks, and copies as files those that the target can take as they are.
class ExportUnits {
 public:
  // All three must outlive this object.
  ExportUnits(const ExportPlan& plan, const ExportTarget& target, IGPMessages& messages);

  // S_FALSE when no unit is left. A failure must fail the export.
  HRESULT Next(CacheUnit& unit, UnitOrder& order);

 private:
  HRESULT SettleAsBundle(const CacheUnit& unit, bool& settled) const;
  HRESULT IsMissing(const CacheUnit& unit, bool& missing) const;
  HRESULT IsWhollyInside(const CacheUnit& unit, bool& inside) const;
  FileSystemPath SourceLevelFolder(int level) const;
  UnitSource SourceOf(const CacheUnit& unit) const;

  const ExportPlan& plan_;
  const ExportTarget& target_;
  IGPMessages& messages_;
  UnitCutter cutter_;
};

}  // namespace zandrel
