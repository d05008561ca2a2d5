#include "datastores/bulk/bulk_records.h"

#include <algorithm>
#include <tuple>

#include "datastores/catalog/dataset_type_keywords.h"
#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "portal/names.h"
#include "portal/publishing/json_files.h"

namespace zandrel {
namespace {

constexpr std::string_view kDatasetKeys[] = {"name", "type", "displayName", "datastoreId", "path"};

// The members of a dataset record, in the order of its keys.
std::vector<std::string*> Members(DatastoreDataset& dataset) {
  return {&dataset.name, &dataset.type, &dataset.display_name, &dataset.datastore_id, &dataset.path};
}

bool SameCommaLists(std::string_view a, std::string_view b) {
  const PortalUtils::CaselessSet first = PortalUtils::SplitCommaList(a);
  const PortalUtils::CaselessSet second = PortalUtils::SplitCommaList(b);
  return std::ranges::equal(first, second,
                            [](const std::string& x, const std::string& y) { return EqualsNoCase(x, y); });
}

}  // namespace

HRESULT DatastoreDataset::FromJson(const JsonObject& json) {
  std::vector<std::string*> members = Members(*this);
  for (size_t i = 0; i < members.size(); ++i) {
    const std::string value = json[kDatasetKeys[i]].Text();
    if (value.empty()) return Fail(E_FAIL, "The dataset has no \"{}\".", kDatasetKeys[i]);
    *members[i] = value;
  }
  from_json = true;
  return S_OK;
}

HRESULT DatastoreDataset::FromDataset(const DatasetName& dataset_name, std::string_view id,
                                      const DatasetTypeKeywords& keywords) {
  if (id.empty()) return Fail(E_INVALIDARG, "A dataset record needs the data store's ID.");
  datastore_id = id;
  name = dataset_name.name;
  if (name.empty()) return Fail(E_FAIL, "The dataset has no name.");
  RETURN_IF_FAILED(keywords.ToKeyword(static_cast<int>(dataset_name.type), type));
  if (type.empty()) return Fail(E_FAIL, "The dataset '{}' has no type.", name);
  display_name = ParseTableName(name).table;
  if (display_name.empty()) return Fail(E_FAIL, "The name '{}' has no table part.", name);
  // Only feature classes and relationship classes lie in feature datasets.
  const bool may_be_inside =
      dataset_name.type == DatasetType::kFeatureClass || dataset_name.type == DatasetType::kRelationshipClass;
  const std::string feature_dataset = may_be_inside ? dataset_name.feature_dataset : std::string();
  path = "/" + (feature_dataset.empty() ? std::string() : feature_dataset + "/") + name;
  dataset = dataset_name;
  return S_OK;
}

JsonObject DatastoreDataset::ToJson() const {
  return JsonObject{
      {"name", name}, {"type", type}, {"displayName", display_name}, {"datastoreId", datastore_id}, {"path", path}};
}

bool DatastoreDataset::Less(const DatastoreDataset& a, const DatastoreDataset& b) {
  if (!a.path.empty() && !b.path.empty() && !EqualsNoCase(a.path, b.path)) return LessNoCase()(a.path, b.path);
  if (a.type.empty() || b.type.empty()) return false;
  return LessNoCase()(a.type, b.type);
}

HRESULT LayerAndDataset::FromJson(const JsonObject& json) {
  const std::optional<JsonObject> layer = json["layer"].AsObject();
  const std::optional<JsonObject> described = json["dataset"].AsObject();
  if (!layer || !described) return Fail(E_FAIL, "A published layer needs a \"layer\" and a \"dataset\".");
  if (!layer->Has("id") || !layer->Has("url")) return Fail(E_FAIL, "A published layer needs its \"id\" and \"url\".");
  id = (*layer)["id"].Text();
  url = (*layer)["url"].Text();
  return dataset.FromJson(*described);
}

bool LayerAndDataset::StandsBefore(const LayerAndDataset& a, const LayerAndDataset& b) {
  const auto of_map_service = [](const LayerAndDataset& layer) {
    PortalUtils::ServiceUrlParts parts;
    return SUCCEEDED(PortalUtils::SplitServiceUrl(layer.url, parts)) && EqualsNoCase(parts.type, "MapServer");
  };
  const bool map_a = of_map_service(a);
  const bool map_b = of_map_service(b);
  if (map_a != map_b) return map_a;
  return std::tie(a.url, a.id) < std::tie(b.url, b.id);
}

HRESULT SvcExtensionConfig::FromJson(const JsonObject& extension) {
  type_name = extension["typeName"].Text();
  if (type_name.empty()) return Fail(E_FAIL, "A template extension has no \"typeName\".");
  capabilities = extension["capabilities"].Text();
  if (capabilities.empty() && !EqualsNoCase(type_name, "WCSServer")) {
    return Fail(E_FAIL, "The template extension '{}' has no \"capabilities\".", type_name);
  }
  properties = extension["properties"].AsObject();
  enabled = extension["enabled"].AsBool().value_or(false);
  json = extension;
  return S_OK;
}

bool SvcExtensionConfig::Equals(const SvcExtensionConfig& a, const SvcExtensionConfig& b) {
  return EqualsNoCase(a.type_name, b.type_name) && SameCommaLists(a.capabilities, b.capabilities) &&
         a.enabled == b.enabled && PortalUtils::JsonObjectsEqual(a.properties, b.properties);
}

HRESULT TemplateSvcConfig::FromJson(const JsonObject& configuration) {
  service_name = configuration["serviceName"].Text();
  if (service_name.empty()) {
    if (!allow_generated_name) return Fail(E_FAIL, "The template service configuration has no \"serviceName\".");
    service_name = "svcName_a" + PortalUtils::NewGuidString();
  }
  type = configuration["type"].Text();
  if (type.empty()) return Fail(E_FAIL, "The template service configuration has no \"type\".");
  capabilities = configuration["capabilities"].Text();
  properties = configuration["properties"].AsObject();
  extensions.clear();
  services_per_dataset = 1;
  for (const JsonValue& element : configuration["extensions"].Elements()) {
    const std::optional<JsonObject> extension = element.AsObject();
    if (!extension) return Fail(E_FAIL, "An element of the template's \"extensions\" is no object.");
    SvcExtensionConfig read;
    RETURN_IF_FAILED(read.FromJson(*extension));
    if (read.enabled) ++services_per_dataset;
    extensions.push_back(std::move(read));
  }
  json = configuration;
  return S_OK;
}

const SvcExtensionConfig* TemplateSvcConfig::FindExtension(std::string_view type_name) const {
  const auto found = std::ranges::find_if(
      extensions, [&](const SvcExtensionConfig& extension) { return EqualsNoCase(extension.type_name, type_name); });
  return found == extensions.end() ? nullptr : &*found;
}

bool TemplateSvcConfig::FeatureServiceEnabled() const {
  bool enabled = false;
  for (const SvcExtensionConfig& extension : extensions) {
    if (EqualsNoCase(extension.type_name, "FeatureServer")) enabled = extension.enabled;
  }
  return enabled;
}

bool TemplateSvcConfig::Equals(const TemplateSvcConfig& a, const TemplateSvcConfig& b) {
  if (a.allow_generated_name != b.allow_generated_name) return false;
  if (!a.allow_generated_name && !EqualsNoCase(a.service_name, b.service_name)) return false;
  if (!EqualsNoCase(a.type, b.type) || !SameCommaLists(a.capabilities, b.capabilities)) return false;
  if (a.services_per_dataset != b.services_per_dataset || !PortalUtils::JsonObjectsEqual(a.properties, b.properties))
    return false;
  if (a.extensions.size() != b.extensions.size()) return false;
  return std::ranges::all_of(a.extensions, [&](const SvcExtensionConfig& extension) {
    const SvcExtensionConfig* other = b.FindExtension(extension.type_name);
    return other && SvcExtensionConfig::Equals(extension, *other);
  });
}

HRESULT SvcDesc::AddLayer(const DatastoreDataset& dataset) {
  layers.push_back({dataset.display_name, "", dataset});
  return S_OK;
}

}  // namespace zandrel
