#pragma once

#include <string>
#include <vector>

#include "featureservices/exporters/selection/export_table.h"
#include "platform/client/http/rest_connection.h"

namespace zandrel {

// What a feature service tells its clients about its layers.
class LayerResources {
 public:
  LayerResources(RestConnection rest, std::string service_url)
      : rest_(std::move(rest)), service_url_(std::move(service_url)) {}

  HRESULT GetLayerJson(int layer_id, JsonObject& layer) const;
  HRESULT GetLayerMetadata(int layer_id, std::string& xml) const;

  // Gives `copy` the metadata of the entry's layer, as far as that can be done. No export fails for lack of it.
  void TryCopyMetadata(const ExportTable& entry, Table& copy) const;

 private:
  RestConnection rest_;
  std::string service_url_;
};

// The table's fields that the layer's description lists, in its order, and then the shape. Area and length are left
// out, since they would be wrong once the shape is projected.
HRESULT BuildFieldsToExport(const Table& table, const JsonObject& layer, std::vector<std::string>& names);

}  // namespace zandrel
