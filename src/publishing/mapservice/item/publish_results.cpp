/*
 * Builds a JSON document that tells under which name and type each source field was published, and
 * uploads it to the service's portal item. PushPubResultJsonToPortalItem has ComputePubResultJson
 * make the document, writes it to a temporary file and sends that. For each feature layer and
 * table, DescribeLayer opens the published table, looks up the mapping that the copy left for it
 * and turns its name pairs into entries; area and length fields are matched separately, by their
 * role. A table that cannot be opened fails the whole document, while a missing mapping only
 * leaves that layer's map empty.
 */
#include "publishing/mapservice/item/publish_results.h"

#include "module/scoped_method_logger.h"
#include "platform/com/error_info.h"
#include "platform/framework/files/temp_folder.h"
#include "platform/geodatabase/dataset_name.h"
#include "platform/mapping/document/data_connection.h"

namespace zandrel {
namespace {

constexpr ServerLogger kLog("SDMapServicePublisher::PushPubResultJsonToPortalItem");
constexpr LogCode kPushEnd{23871};
constexpr LogCode kComputeEnd{23876};
constexpr LogCode kUploadEnd{23877};
constexpr std::string_view kResultsFile = "publishResults.json";

// The dataset of the copy's source that the mapping holds, if it can still be opened.
TablePtr OpenSourceDataset(ISDDatasetMapping& mapping) {
  std::optional<WorkspaceDatasetName> name;
  WorkspacePtr workspace;
  TablePtr table;
  // The tests run left to right, and each relies on the one before: the name must exist before its
  // workspace is opened, and the workspace before the table. A failure at any point gives null,
  // which the caller takes as no area or length fields.
  if (FAILED(mapping.get_ExtractedDataset(name)) || !name || FAILED(name->workspace.Open(workspace)) ||
      FAILED(workspace->OpenTable(name->dataset.name, table))) {
    ClearErrorInfo();
    return nullptr;
  }
  return table;
}

// A field-name map member for a source field, named as the published table names it.
JsonObject FieldEntry(const Table& published, const std::string& published_name, bool output_is_zds) {
  std::string name = published_name;
  if (output_is_zds) {
    // Cuts a qualified name down to its column, so that "db.owner.roads.WIDTH" is shown as
    // "WIDTH". A name that yields no column stays whole.
    const std::string column = ParseColumnName(published_name).column;
    if (!column.empty()) name = column;
  }
  JsonObject entry{{"name", name}};
  // Looked up by the full published name, not the shortened one. A field that the table lacks
  // keeps its entry but gets no "type".
  if (const int index = published.FindField(published_name); index >= 0) {
    entry.Set("type", FieldTypeToString(published.GetFields()[index].type));
  }
  return entry;
}

HRESULT DescribeLayer(const PublishResultsInput& input, const LayerInfo& layer, DataSources& sources,
                      JsonObject& fields) {
  TablePtr table;
  if (const HRESULT hr = sources.OpenTable(layer.data, table); FAILED(hr)) {
    return Fail(E_UNEXPECTED, "The table of the layer '{}' cannot be opened: {}", layer.name, DescribeFailure(hr));
  }
  ComPtr<ISDDatasetMapping> mapping;
  // Compares with S_OK rather than testing for failure, so that S_FALSE also counts as not found.
  // The layer then keeps its empty map, and the document goes on.
  if (!input.mapping || input.mapping->FindDatasetMapping(table.get(), mapping) != S_OK || !mapping) {
    ClearErrorInfo();
    return S_OK;
  }
  std::vector<FieldNamePair> pairs;
  if (FAILED(mapping->get_FieldNameMap(pairs))) {
    ClearErrorInfo();
    return S_OK;
  }
  for (const FieldNamePair& pair : pairs) {
    // A published field without a source field has no key to be listed under.
    if (!pair.source.empty()) fields.Set(pair.source, FieldEntry(*table, pair.published, input.output_is_zds));
  }

  // Area and length fields are made anew by the copy, under the names that the target gives them.
  AreaAndLengthFields source;
  if (const TablePtr source_table = OpenSourceDataset(*mapping)) GetAreaAndLengthFieldNames(*source_table, source);
  // Also ends here when the source dataset could not be opened, because `source` is then still
  // empty.
  if ((source.area.empty() && source.length.empty()) || !table->IsFeatureClass()) return S_OK;
  AreaAndLengthFields published;
  GetAreaAndLengthFieldNames(*table, published);
  if (!source.length.empty() && !published.length.empty()) {
    // Set after the pairs, so that this entry stands if they named the same source field. A source
    // length "Shape_Leng" published as "Shape__Length" gives "Shape_Leng": {"name":
    // "Shape__Length"} with the published type.
    fields.Set(source.length, JsonObject{{"name", published.length}, {"type", published.length_type}});
  }
  if (!source.area.empty() && !published.area.empty()) {
    fields.Set(source.area, JsonObject{{"name", published.area}, {"type", published.area_type}});
  }
  return S_OK;
}

}  // namespace

void GetAreaAndLengthFieldNames(const Table& table, AreaAndLengthFields& fields) {
  // A negative index means that the table has no such field, and the strings are then left
  // untouched, so callers pass in a fresh structure.
  if (const int area = table.AreaIndex(); area >= 0) {
    fields.area = table.GetFields()[area].name;
    fields.area_type = FieldTypeToString(table.GetFields()[area].type);
  }
  if (const int length = table.LengthIndex(); length >= 0) {
    fields.length = table.GetFields()[length].name;
    fields.length_type = FieldTypeToString(table.GetFields()[length].type);
  }
}

HRESULT ComputePubResultJson(const PublishResultsInput& input, JsonObject& document) {
  const ScopedMethodLogger scope(
      kLog, std::nullopt,
      {kComputeEnd, "SDMapServicePublisher::PushPubResultJsonToPortalItem.ComputePubResultJson End"});
  JsonArray layers;
  // The array goes into the document while still empty and is filled below. This relies on
  // JsonArray sharing its contents with the copy in the document; the same holds for `fields`,
  // which DescribeLayer fills after the layer was added.
  document = {{"name", input.service_name},
              {"type", input.is_feature_service ? "FeatureServer" : input.service_type},
              {"results", JsonObject{{"layers", layers}}}};
  if (!input.map_server) return Fail(E_FAIL, "Unexpected error: FS on egdb data not set.");
  const MapServerInfo& map = input.map_server->DefaultMap();
  DataSources sources;
  for (const auto* list : {&map.layers, &map.tables}) {
    for (const LayerInfo& layer : *list) {
      if (layer.type != LayerType::kFeature && layer.type != LayerType::kTable) continue;
      JsonObject fields;
      layers.Add(JsonObject{{"id", layer.id}, {"name", layer.name}, {"fieldMap", fields}});
      RETURN_IF_FAILED(DescribeLayer(input, layer, sources, fields));
    }
  }
  return S_OK;
}

HRESULT PushPubResultJsonToPortalItem(const PublishResultsInput& input, const PortalClient& portal,
                                      const std::string& user_item_url) {
  if (!input.published_through_portal) return S_FALSE;
  const ScopedMethodLogger scope(kLog, std::nullopt,
                                 {kPushEnd, "SDMapServicePublisher::PushPubResultJsonToPortalItem End"});
  JsonObject document;
  RETURN_IF_FAILED(ComputePubResultJson(input, document));
  TempFolder folder;
  RETURN_IF_FAILED(folder.Create());
  const FileSystemPath file = folder.Path() / kResultsFile;
  RETURN_IF_FAILED(file.Write(document.ToString()));
  // Started only here, so that its end message covers the upload alone, apart from the time spent
  // on computing and writing the document.
  const ScopedMethodLogger upload(
      kLog, std::nullopt, {kUploadEnd, "SDMapServicePublisher::PushPubResultJsonToPortalItem.UploadPubResultJson End"});
  return portal.UpdateItemInfoFile(user_item_url, file, "application/octet-stream");
}

}  // namespace zandrel
