#include "portal/publishing/spatial_details.h"

#include "platform/com/error_info.h"
#include "platform/geometry/geometry_json.h"

namespace zandrel::PortalUtils {

void PadExtent(Envelope& extent) {
  extent = extent.Grown(extent.Width() == 0 ? 0.1 : 0, extent.Height() == 0 ? 0.1 : 0).Scaled(1.1);
}

HRESULT GetLodScaleFromRootJson(const JsonObject& root, int first_level, int second_level, std::string& second_scale,
                                std::string& first_scale) {
  if (!root["tileInfo"].AsObject()) return Fail(E_FAIL, "Could not get Tile Info json object from root.json file.");
  bool first_found = false;
  bool second_found = false;
  for (const JsonValue& lod : root["tileInfo"]["lods"].Elements()) {
    if (!lod.AsObject()) continue;
    const int level = lod["level"].AsInt().value_or(-1);
    if (level == first_level && !first_found) {
      first_scale = lod["scale"].Text();
      first_found = true;
    }
    if (level == second_level && !second_found) {
      second_scale = lod["scale"].Text();
      second_found = true;
    }
    if (first_found && second_found) break;  // Of a level listed twice, the first entry counts.
  }
  return S_OK;
}

HRESULT GetGeoTransformations(const std::vector<GeographicTransformation>& transformations, JsonArray& json) {
  JsonArray entries;
  for (const GeographicTransformation& transformation : transformations) {
    if (transformation.from.IsUnknown() || transformation.to.IsUnknown()) {
      return Fail(E_FAIL, "A geographic transformation lacks one of its spatial references.");
    }
    JsonObject entry;
    if (transformation.wkid > 0) entry.Set("wkid", transformation.wkid);
    entry.Set("transformJson", transformation.wkid > 0 ? "" : GeoTransformationToJson(transformation));
    entry.Set("transformDirection", transformation.forward ? "forward" : "reverse");
    entry.Set("fromSR", ToJson(transformation.from));
    entry.Set("toSR", ToJson(transformation.to));
    entries.Add(entry);
  }
  json = entries;
  return S_OK;
}

std::string GeoTransformationToJson(const GeographicTransformation& transformation) {
  const JsonMember identity =
      transformation.wkid > 0 ? JsonMember{"wkid", transformation.wkid} : JsonMember{"wkt", transformation.wkt};
  return JsonObject{identity, {"transformForward", transformation.forward}}.ToString();
}

}  // namespace zandrel::PortalUtils
