/*
 * Holds the process's price table for raster analysis and turns a count of cells into credits. One
 * mutex guards both the table and the path of its file. A load fills the table from JSON and hands
 * out a copy, so pricing works without the lock. Setting a path empties the table, which makes the
 * next load read again.
 */
#include "analysis/rasteranalysis/cost_table.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "platform/framework/data/json.h"
#include "platform/framework/files/file_system_path.h"
#include "platform/framework/settings/environment.h"

namespace zandrel {
namespace {

std::mutex table_lock;
// Callers hold `table_lock`, since the reference reaches the shared table itself.
RasterAnalysisCostTable& Table() {
  static RasterAnalysisCostTable table;
  return table;
}
std::string& TableFile() {
  static std::string file;
  return file;
}

FileSystemPath DefaultTableFile() {
  // The address of a function in this library finds its module, so the path does not depend on the
  // program that loaded it.
  return ModulePath(reinterpret_cast<const void*>(&LoadRasterAnalysisCostTable)).Parent() / "RasterAnalysisTools.dat";
}

}  // namespace

void RasterAnalysisCostTable::Read(std::string_view json) {
  JsonObject file;
  if (FAILED(JsonObject::Parse(json, file))) return;
  const std::pair<const char*, double*> weights[] = {
      {"creditsPerGigaPixel", &credits_per_giga_pixel},
      {"featuresPerCell", &features_per_cell},
      {"multibandFactor", &multiband_factor},
      {"multisliceFactor", &multislice_factor},
      {"pointFactor", &point_factor},
      {"polylineFactor", &polyline_factor},
      {"polygonFactor", &polygon_factor},
      {"multioutputFactor", &multioutput_factor},
  };
  for (const auto& [key, weight] : weights) {
    if (file[key].IsNumber()) *weight = *file[key].AsDouble();
  }
  if (const JsonObject levels = file["costLevels"].Members(); levels["credits"].AsArray()) {
    const JsonArray credits = levels["credits"].Elements();
    const JsonArray factors = levels["factors"].Elements();
    cost_level_credits.clear();
    cost_level_factors.clear();
    // Levels without a factor each are no levels at all.
    if (levels["factors"].AsArray() && factors.Size() >= credits.Size()) {
      for (size_t i = 0; i < credits.Size(); ++i) {
        cost_level_credits.push_back(credits[i].AsDouble().value_or(0));
        cost_level_factors.push_back(factors[i].AsDouble().value_or(1));
      }
    }
  }
  for (const JsonValue& entry : file["functions"].Elements()) {
    const std::string name = entry["name"].Text();
    // -1 marks an entry without a numeric factor, which is dropped; a factor of 0 is kept and
    // makes the function free.
    const double factor = entry["costFactor"].IsNumber() ? *entry["costFactor"].AsDouble() : -1.0;
    if (!name.empty() && factor >= 0) function_cost_factors.emplace(name, factor);
  }
}

HRESULT RasterAnalysisCostTable::GetFunctionCostFactor(std::string_view name, double& factor) const {
  if (name.empty()) return S_FALSE;
  const auto found = function_cost_factors.find(name);
  factor = found == function_cost_factors.end() ? 1.0 : found->second;
  return S_OK;
}

// The base price is charged in bands: in full up to the first level, then by the factor of the
// level last passed. At 5 credits per giga pixel, 4e9 cells make a base of 20; with levels {10,
// 100} and factors {0.5, 0.2}, the first 10 count in full and the next 10 by half, which gives 15.
double RasterAnalysisCostTable::Credits(double cells) const {
  const double base = cells / 1e9 * credits_per_giga_pixel;
  double lower = 0, factor = 1.0, credits = 0;
  for (size_t i = 0; i < cost_level_credits.size(); ++i) {
    if (!(base > lower)) break;
    const double upper = std::min(base, cost_level_credits[i]);
    credits += (upper - lower) * factor;
    lower = upper;
    factor = cost_level_factors[i];
  }
  if (base > lower) credits += (base - lower) * factor;
  // The tiny allowance keeps a credit sum such as 0.01 from rounding up to 0.02 through binary fractions. Nothing to
  // pay is 0; anything to pay, however little, is at least a hundredth, never the -0 that the allowance rounds it to.
  if (!(credits > 0)) return 0;
  return std::max(std::ceil(credits * 100 - 1e-9), 1.0) / 100;
}

RasterAnalysisCostTable LoadRasterAnalysisCostTable() {
  const std::lock_guard lock(table_lock);
  RasterAnalysisCostTable& table = Table();
  // A table without functions counts as not loaded, so a file that names none is read again at
  // each load.
  if (table.function_cost_factors.empty()) {
    const FileSystemPath file = TableFile().empty() ? DefaultTableFile() : FileSystemPath(TableFile());
    std::string json;
    if (file.Exists() && SUCCEEDED(file.Read(json))) table.Read(json);
  }
  // The copy is made before the lock is released.
  return table;
}

void SetRasterAnalysisCostTableFile(std::string path) {
  const std::lock_guard lock(table_lock);
  TableFile() = std::move(path);
  Table() = {};
}

}  // namespace zandrel
