#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/framework/data/json.h"
#include "platform/geodatabase/dataset_name.h"

// What bulk publishing passes between the synchronizer, the publishers and the map documents: a dataset of the data
// store, a published layer with its dataset, the template service configuration and one service to publish.
namespace zandrel {

class DatasetTypeKeywords;

// One dataset of the data store, or the dataset that a published layer says it shows.
struct DatastoreDataset {
  std::string name;          // As the geodatabase gives it, qualified.
  std::string type;          // The dataset-type keyword: "featureClass", "table", "relationshipClass".
  std::string display_name;  // The table part of the name; of a dataset to publish, its service's name.
  std::string datastore_id;  // The data store's portal item ID.
  std::string path;          // "/" [feature dataset "/"] name.
  bool from_json = false;
  std::optional<DatasetName> dataset;  // Only on records made from the data store.

  // The five keys, each present and not empty, else E_FAIL (those read before stay set).
  HRESULT FromJson(const JsonObject& json);
  // E_INVALIDARG without a data store ID; E_FAIL for an empty name or type.
  HRESULT FromDataset(const DatasetName& dataset_name, std::string_view datastore_id,
                      const DatasetTypeKeywords& keywords);
  JsonObject ToJson() const;

  // By path, then by type, both in any case. Two records are one dataset when neither is less.
  static bool Less(const DatastoreDataset& a, const DatastoreDataset& b);
};
using DSDataset = DatastoreDataset;

struct DatasetOrder {
  bool operator()(const DatastoreDataset& a, const DatastoreDataset& b) const { return DatastoreDataset::Less(a, b); }
};
using DatasetSet = std::set<DatastoreDataset, DatasetOrder>;

// A layer that the portal lists as published from the data store, and its dataset.
struct LayerAndDataset {
  DatastoreDataset dataset;
  std::string id;
  std::string url;

  // {"layer": {"id", "url"}, "dataset": {...}}; E_FAIL when a part is missing.
  HRESULT FromJson(const JsonObject& json);
  // Of two layers of one dataset, whether `a` is the one that stands for the dataset: the map service's, which is
  // the service that a run refreshes or deletes, before any other; then by URL and by ID. So what a run reports does
  // not hang on the order in which the portal lists its items.
  static bool StandsBefore(const LayerAndDataset& a, const LayerAndDataset& b);
};

// One service extension of the template.
struct SvcExtensionConfig {
  std::string type_name;
  std::string capabilities;
  bool enabled = false;
  JsonObject json;
  std::optional<JsonObject> properties;

  // "typeName" is required, and "capabilities" but for "WCSServer"; "enabled" only when true.
  HRESULT FromJson(const JsonObject& extension);
  static bool Equals(const SvcExtensionConfig& a, const SvcExtensionConfig& b);
};

// The template service configuration of bulk publishing.
struct TemplateSvcConfig {
  bool allow_generated_name = false;  // Set before reading: a missing "serviceName" is then made up.
  std::string service_name;
  std::string type;
  std::string capabilities;
  int services_per_dataset = 1;  // 1, and 1 more for each enabled extension.
  std::optional<JsonObject> properties;
  JsonObject json;
  std::vector<SvcExtensionConfig> extensions;

  HRESULT FromJson(const JsonObject& configuration);
  // In any case; null when there is none.
  const SvcExtensionConfig* FindExtension(std::string_view type_name) const;
  // Whether the last "FeatureServer" extension, in any case, is enabled.
  bool FeatureServiceEnabled() const;
  // Texts in any case; extensions in any order. With generated names the service names do not count.
  static bool Equals(const TemplateSvcConfig& a, const TemplateSvcConfig& b);
};

struct SvcLayerEntry {
  std::string name;
  std::string description;  // Always empty here.
  DatastoreDataset dataset;
};

// One service to publish: the template with the service's own name, and its layers.
struct SvcDesc : TemplateSvcConfig {
  std::vector<SvcLayerEntry> layers;

  // A layer named after the dataset's display name.
  HRESULT AddLayer(const DatastoreDataset& dataset);
};

}  // namespace zandrel
