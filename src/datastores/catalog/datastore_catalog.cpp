/*
 * Holds what the catalogs share: writing an entry with its children as JSON, reading the describe
 * options, and refusing an argument with a message to the user.
 */
#include "datastores/catalog/datastore_catalog.h"

#include "module/item_types.h"

namespace zandrel {

JsonObject DatastoreCatalogItem::ToJson() const {
  JsonObject json{{"name", name}, {"type", type}, {"path", path}};
  if (last_modified != -1) json.Set("lastModified", last_modified);
  if (!TypesWithoutFileSize.contains(type)) json.Set("fileSize", file_size);
  if (is_elevation) json.Set("cacheType", "Elevation");
  if (!datastore_id.empty()) json.Set("datastoreId", datastore_id);
  if (!children.empty()) {
    JsonArray list;
    // Children are written by the same rules, to whatever depth they nest.
    for (const DatastoreCatalogItem& child : children) list.Add(child.ToJson());
    json.Set("children", list);
  }
  return json;
}

void DescribeOptions::Read(const JsonObject* options) {
  if (!options) return;
  // A member that is absent or yields no boolean counts as false, and false leaves a flag as it
  // stands.
  const auto is_true = [&](std::string_view name) { return (*options)[name].AsBool().value_or(false); };
  if (is_true("onlyFSDatasets")) only_fs_datasets = true;
  if (is_true("recursive")) recursive = true;
  if (is_true("updateDatastoreItemCache")) update_item_cache = true;
  // On by default, so an explicit false has to get through here.
  if (const auto progress = (*options)["reportProgress"].AsBool()) report_progress = *progress;
}

HRESULT DatastoreCatalog::Refuse(std::string_view argument) const {
  messages_.AddError(Message::kInvalidValue, argument);
  return E_FAIL;
}

}  // namespace zandrel
