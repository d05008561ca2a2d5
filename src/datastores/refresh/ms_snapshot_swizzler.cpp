#include "datastores/refresh/ms_snapshot_swizzler.h"

#include <algorithm>

#include "module/method_log.h"
#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/mapping/document/service_map.h"

namespace zandrel {
namespace {

constexpr std::string_view kSwizzlerClass = "MSSnapshotSwizzler";

}  // namespace

bool ServedFromMaterializedView(const CdwMapServiceInfo& info, int id) {
  const auto listed = [id](const std::vector<int>& ids) { return std::ranges::find(ids, id) != ids.end(); };
  return listed(info.GetLayersToCreateMVsFor()) && !listed(info.GetLayersToCreateSnapshotsFor());
}

HRESULT MSSnapshotSwizzler::CreateNameMapping() {
  names_.clear();
  for (const auto& [warehouse, set] : sets_) {
    if (!set) return E_FAIL;
    for (const ReplicaDataset& dataset : set->Description().datasets) {
      if (dataset.name.empty() || dataset.target_name.empty()) return E_FAIL;
      names_.try_emplace({warehouse, ToLower(dataset.name)}, dataset.target_name);
    }
  }
  return S_OK;
}

HRESULT MSSnapshotSwizzler::SwizzleSnapshot() {
  const MethodLog method(kSwizzlerClass, "SwizzleSnapshot");
  method.Begin();
  if (managed_connection_.empty()) return Fail(E_FAIL, "The managed database has no connection string.");
  RETURN_IF_FAILED(method.Check(CreateNameMapping(), "CreateNameMapping failed."));
  MapDocument document;
  RETURN_IF_FAILED(
      method.Check(MapDocument::Load(document_, document), "Failed to open the msd (just copied to %TEMP%)"));
  if (document.maps.empty()) return E_FAIL;
  for (Map& map : document.maps) {
    RETURN_IF_FAILED(ForEachMember(map.layers, [&](Layer& member) { return SwizzleMember(member); }));
    for (Layer& table : map.tables) RETURN_IF_FAILED(SwizzleMember(table));
  }
  RETURN_IF_FAILED(document.Save(document_));
  return method.End(S_OK);
}

HRESULT MSSnapshotSwizzler::SwizzleMember(Layer& member) {
  const MethodLog method(kSwizzlerClass, "SwizzleMsdLayerWithCDWStore");
  method.Log().Detail("Swizzling layer: {}", member.id);
  const auto set = sets_.find(member.data.connection_string);
  if (member.data.connection_string.empty() || set == sets_.end()) return S_FALSE;
  if (ServedFromMaterializedView(info_, member.id)) return S_FALSE;
  const std::string key = DatasetKey(*set->second->Source(), member);
  // Query layers may go by one name: the snapshot made for the member itself is the one of its own query.
  std::string name = set->second->TargetName(member.id);
  const std::vector<ReplicaDataset>& datasets = set->second->Description().datasets;
  if (std::ranges::none_of(datasets, [&](const ReplicaDataset& dataset) {
        return !name.empty() && dataset.target_name == name && EqualsNoCase(dataset.name, key);
      })) {
    const auto found = names_.find({set->first, ToLower(key)});
    if (found == names_.end()) return Fail(E_FAIL, "No snapshot was made of '{}'.", key);
    name = found->second;
  }
  method.Log().Detail("The snapshot name for the layer is: {}", name);
  TablePtr snapshot;
  if (const HRESULT hr = managed_->OpenTable(name, snapshot); FAILED(hr)) {
    method.Log().Error("The snapshot wasn't found in the psql.");
    return hr;
  }
  DataConnection connection;
  RETURN_IF_FAILED(GetDataConnectionFromDataset(*snapshot, managed_connection_, connection));
  // The snapshot is a table: the query, if the layer had one, has been run.
  member.data = connection;
  method.Log().Detail("Swizzled layer: {}", member.id);
  return S_OK;
}

}  // namespace zandrel
