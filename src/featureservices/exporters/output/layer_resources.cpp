#include "featureservices/exporters/output/layer_resources.h"

#include "platform/com/error_info.h"
#include "platform/geodatabase/catalog/metadata.h"

namespace zandrel {

HRESULT LayerResources::GetLayerJson(int layer_id, JsonObject& layer) const {
  return rest_.Get(fmt::format("{}/{}", service_url_, layer_id), layer);
}

HRESULT LayerResources::GetLayerMetadata(int layer_id, std::string& xml) const {
  RETURN_IF_FAILED(rest_.GetBytes(fmt::format("{}/{}/metadata", service_url_, layer_id), xml));
  PropertySet well_formed;
  return ReadMetadataProperties(xml, well_formed);
}

void LayerResources::TryCopyMetadata(const ExportTable& entry, Table& copy) const {
  const PreservedErrorInfo preserved;
  std::string xml;
  if (entry.has_metadata && SUCCEEDED(GetLayerMetadata(entry.layer_id, xml))) IgnoreFailure(copy.SetMetadata(xml));
}

HRESULT BuildFieldsToExport(const Table& table, const JsonObject& layer, std::vector<std::string>& names) {
  names.clear();
  const Fields& fields = table.GetFields();
  const std::optional<JsonArray> listed = layer["fields"].AsArray();
  if (!listed) return Fail(E_UNEXPECTED, "The layer '{}' has no list of fields.", layer["name"].Text());
  for (const JsonValue& field : *listed) {
    const std::string name = field["name"].Text();
    if (name.empty()) return Fail(E_UNEXPECTED, "The layer '{}' has a field without a name.", layer["name"].Text());
    const int index = table.FindField(name);
    if (index >= 0 && index != table.AreaIndex() && index != table.LengthIndex() && index != table.ShapeIndex()) {
      names.push_back(fields[index].name);
    }
  }
  if (table.IsFeatureClass()) names.push_back(fields[table.ShapeIndex()].name);
  // To a query, no names mean all fields.
  if (names.empty()) names.push_back(fields[table.ObjectIdIndex()].name);
  return S_OK;
}

}  // namespace zandrel
