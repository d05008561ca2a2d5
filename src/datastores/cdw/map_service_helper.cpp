/*
 * Moves query layers of a map document onto newly made materialized views. CreateMaterializedViews
 * loads the document into document_, runs CreateMVForLayer for each requested id and saves once at
 * the end. CreateMVForLayer finds the layer and picks the view's name, and CreateMVForQuery makes
 * the view and builds the connection that replaces the old one. The private methods share
 * document_ and created_mvs_, so they work only after CreateMaterializedViews has set both.
 */
#include "datastores/cdw/map_service_helper.h"

#include "datastores/cdw/layer_sources.h"
#include "module/datasets/dataset_lookup.h"
#include "module/method_log.h"
#include "platform/com/error_info.h"
#include "platform/mapping/document/service_map.h"

namespace zandrel {
namespace {

constexpr std::string_view kClass = "CdwMapServiceHelper";

}  // namespace

HRESULT CdwMapServiceHelper::CreateMaterializedViews(std::shared_ptr<CreatedMVs> guard) {
  const MethodLog method(kClass, "CreateMaterializedViews");
  method.Begin();
  // This return comes before the guard is taken, so a null guard gives E_POINTER only when some
  // layer asks for a view.
  if (!service_info_ || service_info_->GetLayersToCreateMVsFor().empty()) return S_FALSE;
  created_mvs_ = std::move(guard);
  if (!created_mvs_) return E_POINTER;
  const MethodLog layers(kClass, "CreateMVsForLayers");
  layers.Begin();
  RETURN_IF_FAILED(MapDocument::Load(document_path_, document_));
  // CreateMVForLayer edits only the document in memory. Its S_FALSE for a skipped layer passes
  // RETURN_IF_FAILED, so the loop goes on to the next id, while a failure returns before Save.
  for (const int id : service_info_->GetLayersToCreateMVsFor()) RETURN_IF_FAILED(CreateMVForLayer(id));
  RETURN_IF_FAILED(document_.Save(document_path_));
  IgnoreFailure(layers.End(S_OK));
  return method.End(S_OK);
}

HRESULT CdwMapServiceHelper::CreateMVForLayer(int id) {
  const MethodLog method(kClass, "CreateMVForLayer");
  method.Begin();
  method.Log().Detail("Working on layer: {}", id);
  if (document_.maps.empty()) return Fail(E_FAIL, "The map document has no map.");
  Map& map = document_.maps.front();
  // Layers first, then standalone tables, each matched by its own id.
  Layer* member = FindMapMember(map, MapMemberKind::kLayer, id);
  if (!member) member = FindMapMember(map, MapMemberKind::kStandaloneTable, id);
  if (!member) return Fail(E_FAIL, "The map has no layer or table {}.", id);
  if (!member->data.IsQueryLayer()) {
    method.Log().Detail("Skipping layer: not a query layer. Layer id: {}", id);
    return S_FALSE;
  }
  WorkspacePtr workspace;
  RETURN_IF_FAILED(GetWorkspaceFromDataConn(member->data, workspace));
  const std::string view_name = MaterializedViewName(*workspace, service_data_id_, id);
  const QueryLayerSource& query = member->data.query;
  // Both conditions are needed: a connection that CreateMVForQuery has rewritten is dynamic too,
  // but it names a view and must go on to get a new one.
  if (query.materialized_view.empty() && query.dynamic) {
    method.Log().Detail("Not creating a MV. The layer will execute the queries dinamically using the 'base table'.");
    return S_FALSE;
  }
  method.Log().Detail("The layer is of type {}. The MV name will be {}.",
                      query.materialized_view.empty() ? "isQueryLayer" : "hasMV", view_name);
  DataConnection new_connection;
  RETURN_IF_FAILED(CreateMVForQuery(workspace, view_name, member->data, id, new_connection));
  ReplaceDataConnection(*member, new_connection);
  return method.End(S_OK);
}

// A layer that has a view already is given a new one of the query that the view was made from, which the connection
// keeps: its own rows are those of the old view.
HRESULT CdwMapServiceHelper::CreateMVForQuery(const WorkspacePtr& workspace, const std::string& view_name,
                                              const DataConnection& connection, int id,
                                              DataConnection& new_connection) {
  const MethodLog method(kClass,
                         connection.query.materialized_view.empty() ? "CreateMVForQueryLayer" : "CreateMVForMVLayer");
  method.Begin();
  std::string query_table_name;
  std::string qualified_name;
  RETURN_IF_FAILED(CreateMaterializedView(*messages_, id, *workspace, view_name, connection.query.sql, query_table_name,
                                          &qualified_name));
  // Recorded at once, so that the guard knows of this view even when a later layer ends the run.
  created_mvs_->Add(workspace, query_table_name);
  new_connection = connection;
  new_connection.dataset = ZandrelHelper::GetQualifiedDatasetName(workspace.get(), "%" + view_name);
  new_connection.query.materialized_view = qualified_name;
  new_connection.query.dynamic = true;
  return method.End(S_OK);
}

}  // namespace zandrel
