#include "caching/clienttools/tiles/complete_levels.h"

#include "caching/clienttools/tiles/parameter_indices.h"
#include "platform/com/error_info.h"
#include "platform/geoprocessing/parameter_values.h"

namespace zandrel::TileManagement {
namespace {

HRESULT IsComplete(int level, const JsonArray& counts, bool& complete) {
  complete = false;
  for (const JsonValue& element : counts) {
    const JsonObject entry = element.Members();
    int id = 0;
    RETURN_IF_FAILED(entry.Require("levelID", id));
    if (id != level) continue;

    double expected = 0;
    double held = 0;
    RETURN_IF_FAILED(entry.Require("expectedTileCount", expected));
    RETURN_IF_FAILED(entry.Require("tileCount", held));
    complete = expected == held;
    break;
  }
  return S_OK;
}

}  // namespace

HRESULT DeselectCompleteLevels(IArray& values, const std::vector<LODInfo>& levels, const JsonArray& counts) {
  std::vector<double> selected = GetDoubleList(values, kScales);
  for (const LODInfo& lod : levels) {
    bool complete = false;
    if (FAILED(IsComplete(lod.level, counts, complete))) {
      return Fail(E_FAIL, "The status of the cache cannot be read. {}", GetErrorDescription());
    }
    if (complete) std::erase(selected, lod.scale);
  }
  SetValue(values, kScales, selected);
  return S_OK;
}

}  // namespace zandrel::TileManagement
