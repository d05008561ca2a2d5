#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "datastores/cdw/cleanup_guards.h"
#include "platform/mapping/document/map_document.h"
#include "platform/mapping/services/cdw_map_service_info.h"

namespace zandrel {

// The warehouse layers of a map document, by the warehouse that each reads: one extraction for each.
using WarehouseSets = std::map<std::string, std::shared_ptr<SnapshotReplicaDatasets>>;

// Whether the service serves a layer or table from a materialized view in the warehouse, and takes no snapshot of it.
bool ServedFromMaterializedView(const CdwMapServiceInfo& info, int id);

// Points the warehouse layers and tables of a map document at their snapshots in the managed geodatabase, but for
// those that the service serves from materialized views. A member reads the snapshot made for it; one that had none
// made for it, the first of the dataset that it reads in its warehouse. So two warehouses may each have a table of one
// name, and query layers of one name each read the rows of their own query.
class MSSnapshotSwizzler {
 public:
  MSSnapshotSwizzler(const WarehouseSets& sets, const CdwMapServiceInfo& info, FileSystemPath document,
                     WorkspacePtr managed, std::string managed_connection)
      : sets_(sets),
        info_(info),
        document_(std::move(document)),
        managed_(std::move(managed)),
        managed_connection_(std::move(managed_connection)) {}

  // The document is saved only when every member that reads a warehouse was pointed at its snapshot.
  HRESULT SwizzleSnapshot();

 private:
  HRESULT CreateNameMapping();
  // S_FALSE for a member that reads no warehouse.
  HRESULT SwizzleMember(Layer& member);

  const WarehouseSets& sets_;
  const CdwMapServiceInfo& info_;
  FileSystemPath document_;
  WorkspacePtr managed_;
  std::string managed_connection_;
  std::map<std::pair<std::string, std::string>, std::string> names_;  // (warehouse, dataset) to snapshot.
};

// Each member of a map that has data of its own: its layers at any depth, then its standalone tables.
template <class Visit>
HRESULT ForEachMember(std::vector<Layer>& layers, Visit&& visit) {
  for (Layer& layer : layers) {
    if (!layer.layers.empty()) {
      RETURN_IF_FAILED(ForEachMember(layer.layers, visit));
    } else {
      RETURN_IF_FAILED(visit(layer));
    }
  }
  return S_OK;
}

// A warehouse member's dataset as the extraction names it: a table by its qualified name, a query layer by the query
// table made for it.
inline std::string DatasetKey(const Workspace& warehouse, const Layer& member) {
  return warehouse.QualifyName(member.data.dataset);
}

}  // namespace zandrel
