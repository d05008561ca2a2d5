#pragma once

#include <optional>

#include "caching/exportimport/export/export_request.h"
#include "caching/exportimport/export/preparation/export_area.h"
#include "caching/exportimport/export/preparation/export_source.h"
#include "caching/exportimport/export/preparation/level_choice.h"

namespace zandrel {

// What a raster export is to copy, settled before anything is written.
struct ExportPlan {
  const ExportRequest& request;
  const ExportSource& source;
  ExportArea area;
  LevelChoice choice;
  std::optional<int> tile_limit;
};

}  // namespace zandrel
