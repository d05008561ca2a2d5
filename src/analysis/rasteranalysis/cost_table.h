#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/hresult.h"
#include "platform/framework/text/text.h"

namespace zandrel {

// The prices and weights of raster analysis, from `RasterAnalysisTools.dat` beside the library (docs/formats.md).
// Every value has a default; a file that is missing or cannot be read leaves the defaults.
struct RasterAnalysisCostTable {
  double credits_per_giga_pixel = 5.0;
  double features_per_cell = 0.02;
  double multiband_factor = 0.5;
  double multislice_factor = 0.5;
  double point_factor = 64.0;
  double polyline_factor = 8.0;
  double polygon_factor = 4.0;
  double multioutput_factor = 0.2;
  std::vector<double> cost_level_credits;  // Ascending thresholds, with one factor each.
  std::vector<double> cost_level_factors;
  std::map<std::string, double, LessNoCase> function_cost_factors;

  // Reads a table's JSON over this one: what it names replaces the value, the first entry for a function wins.
  void Read(std::string_view json);
  // S_FALSE, leaving `factor`, for an empty name; otherwise 1 unless the table names it.
  HRESULT GetFunctionCostFactor(std::string_view name, double& factor) const;
  // Credits for a cost in cells, through the cost levels, rounded up to the hundredth.
  double Credits(double cells) const;
};

// The process's table, read from the file while it has given no function. Safe to call from any thread.
RasterAnalysisCostTable LoadRasterAnalysisCostTable();
// For tests: the next load reads this file instead of the one beside the library (an empty path: that one again).
void SetRasterAnalysisCostTableFile(std::string path);

}  // namespace zandrel
