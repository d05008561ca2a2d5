/*
 * Moves relationship classes keyed on an ObjectID over to GlobalIDs in the managed geodatabase.
 * `MigrateOidRelationshipClasses` first collects them from the copied tables, then for each one
 * gives the tables involved a GlobalID under an exclusive lock, releases the locks and runs the
 * geoprocessing tool. That order is required: the tool needs the GlobalIDs in place and the locks
 * gone.
 */
#include "publishing/mapservice/data/relationship_migration.h"

#include <algorithm>
#include <deque>

#include "module/scoped_method_logger.h"
#include "platform/com/error_info.h"
#include "platform/geodatabase/catalog/relationships.h"
#include "platform/stocktools/table_view.h"
#include "portal/publishing/tool_runner.h"
#include "resources/string_table.h"

namespace zandrel {
namespace {

constexpr ServerLogger kLog("SDMapServicePublisher.MigrateOidRelationshipClasses");
constexpr LogCode kMigrateEnd{23809};

// The name in the managed geodatabase: `target_name` where the copy was given one, otherwise the
// source name.
std::string NameOf(const ReplicaDataset& dataset) {
  return dataset.target_name.empty() ? dataset.name : dataset.target_name;
}

// The exclusive locks are held only while GlobalIDs are added: the tool takes its own.
HRESULT PrepareEnd(Workspace& managed, const std::string& name, std::string_view role, std::deque<TablePtr>& tables,
                   std::deque<ExclusiveSchemaLockScope>& locks) {
  // Deques are used because adding at the end does not move the elements already there, so a lock
  // taken for the origin is not disturbed when the destination is added.
  TablePtr& table = tables.emplace_back();
  RETURN_IF_FAILED(managed.OpenTable(name, table));
  if (const HRESULT hr = locks.emplace_back().Acquire(*table); FAILED(hr)) {
    kLog.Error("Failed acquiring exclusive lock for {} class: {}", role, table->Name());
    return hr;
  }
  if (const HRESULT hr = EnsureGlobalID(*table); FAILED(hr)) {
    kLog.Error("Failed adding globalIds to {} class: {}", role, table->Name());
    return hr;
  }
  return S_OK;
}

HRESULT MigrateRelationshipClass(Workspace& managed, const RelationshipClass& relationship) {
  const RelationshipClassView view(managed, relationship.name);
  return PortalUtils::ExecuteTool("MigrateRelationshipClass", {view.Name()});
}

}  // namespace

HRESULT EnsureGlobalID(Table& table) {
  // An index of 0 is a valid field, hence the comparison with zero; S_FALSE tells that the table
  // already had one and was not changed.
  if (table.GlobalIdIndex() >= 0) return S_FALSE;
  return table.AddGlobalId("GlobalID");
}

HRESULT GetOidRelationshipClasses(const Table& table, std::vector<RelationshipClass>& relationships) {
  RETURN_IF_FAILED(GetRelationshipClasses(table, RelationshipRole::kOrigin, relationships));
  // Keeps only classes whose origin key is the ObjectID field. A key of type GlobalID is dropped,
  // and so is a key that names no field, where `FindField` is negative and must not be used as an
  // index.
  std::erase_if(relationships, [&](const RelationshipClass& r) {
    const int key = table.FindField(r.origin_primary_key);
    return key < 0 || table.GetFields()[key].type != FieldType::kOID;
  });
  return S_OK;
}

HRESULT MigrateOidRelationshipClasses(const ReplicaDescription& description, Workspace& managed) {
  const ScopedMethodLogger scope(kLog, std::nullopt,
                                 {kMigrateEnd, LoadString(StringId::kEndMigrateRelationshipClasses)});
  // Collected in full before the first migration, so the search does not run over tables that are
  // already being changed.
  std::vector<RelationshipClass> migrations;
  for (const ReplicaDataset& dataset : description.datasets) {
    if (dataset.type != DatasetType::kTable && dataset.type != DatasetType::kFeatureClass) continue;
    TablePtr table;
    std::vector<RelationshipClass> found;
    RETURN_IF_FAILED(managed.OpenTable(NameOf(dataset), table));
    RETURN_IF_FAILED(GetOidRelationshipClasses(*table, found));
    for (RelationshipClass& r : found) {
      // A class found more than once is kept once, so the tool does not run twice on it.
      const bool known = std::ranges::any_of(
          migrations, [&](const RelationshipClass& other) { return IsSameDataset(other.name, r.name); });
      if (!known) migrations.push_back(std::move(r));
    }
  }

  for (const RelationshipClass& r : migrations) {
    kLog.Detail("Migrating relationship class: {}", r.name);
    {
      // Declared before `locks`, so at the end of the block the locks are released while their
      // tables are still held.
      std::deque<TablePtr> tables;
      std::deque<ExclusiveSchemaLockScope> locks;
      RETURN_IF_FAILED(PrepareEnd(managed, r.origin, "origin", tables, locks));
      // The destination is prepared only for an attachment class or one with a table of its own;
      // for other classes just the origin gets a GlobalID here.
      if ((r.HasTable() || r.is_attachment) && !r.destination.empty()) {
        RETURN_IF_FAILED(PrepareEnd(managed, r.destination, "destination", tables, locks));
      }
    }
    if (const HRESULT hr = MigrateRelationshipClass(managed, r); FAILED(hr)) {
      kLog.Error("Failed migrating relationship class: {}", r.name);
      return hr;
    }
  }
  return S_OK;
}

}  // namespace zandrel
