#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/rasteranalysis/cost_table.h"
#include "platform/framework/diagnostics/gp_messages.h"
#include "platform/framework/text/text.h"
#include "platform/geometry/envelope.h"
#include "platform/raster/dataset_reference.h"

namespace zandrel {

// What one estimate prices with: the analysis settings of the run and of the request, the cost table, and the
// calculation log, in which each formula is written with its values.
struct CostContext {
  static constexpr int kNoExtentType = 0;

  RasterAnalysisCostTable table;
  double cell_x = 0, cell_y = 0;  // 0 or less is unset.
  std::optional<Envelope> extent;
  int extent_type = 0;  // The environment's kind of analysis extent, as `GetAOIType` gives it.
  SpatialReference output_reference;
  std::vector<std::string> variable_filter;

  // Set while the calculation is logged: each line becomes an informative message and a log line.
  IGPMessages* log = nullptr;
  std::string text;

  bool HasCellSize() const { return cell_x > 0 && cell_y > 0; }
  bool HasExtentType() const { return extent_type != kNoExtentType; }
  template <class... Args>
  void Write(fmt::format_string<Args...> format, Args&&... args) {
    if (log) text += fmt::format(format, std::forward<Args>(args)...);
  }
  void StartSection(std::string_view title);
  void Flush(std::string_view prefix);
};

// How a dataset is priced.
struct Pricing {
  bool as_pixels = true;     // As cells over the extent, else as features (a raster's by its attribute table).
  bool with_bands = false;   // A raster of more than three bands costs more for each further band.
  bool with_slices = false;  // A multidimensional raster costs more for each further slice.
};

// The number of cells that pricing a dataset counts (docs/raster-analysis.md): as pixels over the analysis extent,
// or as features weighed by count, length or area. A null dataset in pixel mode is priced by the extent alone.
HRESULT PixelOrFeatureCost(CostContext& context, const Dataset* dataset, double& cost, const Pricing& pricing);
HRESULT RasterizationExtentAndCellSize(CostContext& context, const Dataset* dataset, double& cell_x, double& cell_y,
                                       double& width, double& height);

}  // namespace zandrel
