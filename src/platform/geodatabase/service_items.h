#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/hresult.h"
#include "platform/geodatabase/catalog/replicas.h"
#include "platform/geodatabase/workspace.h"
#include "platform/geometry/spatial_reference.h"

namespace zandrel {

// A mobile geodatabase that a feature service handed out describes that service in the table "GDB_ServiceItems": one
// row for the service itself (ItemId -1) and one for each layer and table, whose ItemInfo is its JSON description and
// whose DatasetName is the table of the geodatabase that holds its rows.
inline constexpr std::string_view kServiceItemsTable = "GDB_ServiceItems";
inline constexpr int kServiceItemId = -1;

struct ServiceItem {
  int item_id = kServiceItemId;
  std::string item_info;
  std::string dataset_name;  // Empty for the service.
  std::string advanced_drawing_info;
};

// Makes the table, which must not exist yet, with the items in their order.
HRESULT WriteServiceItems(Workspace& geodatabase, const std::vector<ServiceItem>& items);

// The spatial reference of a sync replica's data: that of the first of its layers that has shapes. Unknown when none
// has.
HRESULT GetReplicaSpatialReference(Workspace& geodatabase, const Replica& replica, SpatialReference& reference);

}  // namespace zandrel
