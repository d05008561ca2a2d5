/*
 * Writes the description of a feature service into a system table, and finds the spatial reference
 * for a replica by opening its layers in turn until one has shapes.
 */
#include "platform/geodatabase/service_items.h"

#include "platform/geodatabase/table.h"

namespace zandrel {

HRESULT WriteServiceItems(Workspace& geodatabase, const std::vector<ServiceItem>& items) {
  TablePtr table;
  RETURN_IF_FAILED(geodatabase.CreateSystemTable(kServiceItemsTable,
                                                 {{"ItemId", FieldType::kInteger},
                                                  {"ItemInfo", FieldType::kString},
                                                  {"DatasetName", FieldType::kString},
                                                  {"AdvancedDrawingInfo", FieldType::kString}},
                                                 table));
  // Rows are filled by position, and the positions are looked up because a new table may hold
  // fields besides the four listed.
  const int id = table->FindField("ItemId");
  const int info = table->FindField("ItemInfo");
  const int dataset = table->FindField("DatasetName");
  const int drawing = table->FindField("AdvancedDrawingInfo");
  for (const ServiceItem& item : items) {
    Row row = table->NewRow();
    row[id] = int64_t{item.item_id};
    row[info] = item.item_info;
    row[dataset] = item.dataset_name;
    row[drawing] = item.advanced_drawing_info;
    // A failure leaves the table and the rows before it in place, as no transaction is opened
    // here.
    RETURN_IF_FAILED(table->InsertRow(row));
  }
  return S_OK;
}

HRESULT GetReplicaSpatialReference(Workspace& geodatabase, const Replica& replica, SpatialReference& reference) {
  reference = {};
  for (const ReplicaLayer& layer : replica.layers) {
    TablePtr table;
    // A layer that cannot be opened ends the search with its error, even if a later one has
    // shapes.
    RETURN_IF_FAILED(geodatabase.OpenTable(layer.dataset, table));
    if (table->IsFeatureClass()) {
      reference = table->GetGeometryDef().spatial_reference;
      return S_OK;
    }
  }
  return S_OK;
}

}  // namespace zandrel
