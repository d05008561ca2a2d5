#pragma once

#include <set>
#include <string>
#include <vector>

#include "platform/framework/data/json.h"
#include "platform/framework/text/text.h"

namespace zandrel {

// How a layer of a warehouse feature service reads its data.
enum class CdwQueryPolicy { kMaterializedView = 0, kDynamic = 2 };

// One layer or table, from an entry of the definition's "serviceInfo.layers" (docs/formats.md).
struct CdwFeatureServiceLayerInfo {
  int queryPolicy = static_cast<int>(CdwQueryPolicy::kDynamic);
  std::set<std::string, LessNoCase> oidFields;
  int layerId = -1;
  std::string layerType;  // "Table" for a table.
  std::string sqlQuery;
  std::string tableName;
  std::string geometryField;
  std::string geometryType;
  JsonObject tableExtent;  // Empty when the client gave none.

  // The object ID fields joined by ",".
  std::string GetOidFieldsAsCsv() const;
};

// What a feature service definition says of its warehouse: {"serviceInfo": {"datastoreId", "servicePolicy",
// "layers": [...]}}.
class CdwFeatureServiceInfo {
 public:
  static constexpr int kSnapshotPolicy = 1;

  // E_INVALIDARG when "serviceInfo" or an entry of its layers is no object.
  HRESULT FromJson(const JsonObject& definition);

  int GetServicePolicy() const { return service_policy_; }
  size_t GetLayersCount() const { return layers_.size(); }
  const std::vector<CdwFeatureServiceLayerInfo>& Layers() const { return layers_; }
  const std::string& GetDatastoreId() const { return datastore_id_; }

 private:
  std::vector<CdwFeatureServiceLayerInfo> layers_;
  std::string datastore_id_;
  int service_policy_ = 0;
};

}  // namespace zandrel
