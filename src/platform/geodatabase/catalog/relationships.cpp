#include "platform/geodatabase/catalog/relationships.h"

#include <algorithm>
#include <map>

#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/field_checker.h"
#include "platform/geodatabase/internal/store.h"

namespace zandrel {
namespace {

JsonObject ToItem(const RelationshipClass& r) {
  return {{"name", ParseTableName(r.name).table},
          {"origin", ParseTableName(r.origin).table},
          {"destination", ParseTableName(r.destination).table},
          {"forwardLabel", r.forward_label},
          {"backwardLabel", r.backward_label},
          {"cardinality", static_cast<int>(r.cardinality)},
          {"notification", static_cast<int>(r.notification)},
          {"isComposite", r.is_composite},
          {"isAttributed", r.is_attributed},
          {"isAttachment", r.is_attachment},
          {"originPrimaryKey", r.origin_primary_key},
          {"originForeignKey", r.origin_foreign_key},
          {"destinationPrimaryKey", r.destination_primary_key},
          {"destinationForeignKey", r.destination_foreign_key}};
}

RelationshipClass FromItem(const Workspace& workspace, const JsonObject& item) {
  return {.name = workspace.QualifyName(item["name"].Text()),
          .origin = workspace.QualifyName(item["origin"].Text()),
          .destination = workspace.QualifyName(item["destination"].Text()),
          .forward_label = item["forwardLabel"].Text(),
          .backward_label = item["backwardLabel"].Text(),
          .cardinality = static_cast<Cardinality>(item["cardinality"].AsInt().value_or(1)),
          .notification = static_cast<Notification>(item["notification"].AsInt().value_or(1)),
          .is_composite = item["isComposite"].AsBool().value_or(false),
          .is_attributed = item["isAttributed"].AsBool().value_or(false),
          .is_attachment = item["isAttachment"].AsBool().value_or(false),
          .origin_primary_key = item["originPrimaryKey"].Text(),
          .origin_foreign_key = item["originForeignKey"].Text(),
          .destination_primary_key = item["destinationPrimaryKey"].Text(),
          .destination_foreign_key = item["destinationForeignKey"].Text()};
}

HRESULT FindKey(Workspace& workspace, const std::string& table_name, const std::string& key, Field& field) {
  TablePtr table;
  RETURN_IF_FAILED(workspace.OpenTable(table_name, table));
  const int index = table->FindField(key);
  if (index < 0) return Fail(GDB_E_FIELD_NOT_FOUND, "The table '{}' has no key field '{}'.", table->Name(), key);
  field = table->GetFields()[index];
  return S_OK;
}

// Adds the field that can hold the values of a primary key, unless the caller has brought it.
HRESULT AddForeignKey(Workspace& workspace, const std::string& table, const std::string& primary_key,
                      const std::string& foreign_key, Fields& fields) {
  Field key;
  RETURN_IF_FAILED(FindKey(workspace, table, primary_key, key));
  if (key.type == FieldType::kOID) key.type = FieldType::kInteger;
  if (key.type == FieldType::kGlobalID) key.type = FieldType::kGUID;
  if (FindField(fields, foreign_key) < 0) fields.insert(fields.begin(), {foreign_key, key.type, key.length});
  return S_OK;
}

HRESULT Register(Workspace& workspace, const RelationshipClass& r) {
  Field key;
  RETURN_IF_FAILED(FindKey(workspace, r.origin, r.origin_primary_key, key));
  RETURN_IF_FAILED(FindKey(workspace, r.HasTable() ? r.name : r.destination, r.origin_foreign_key, key));
  if (r.HasTable()) {
    RETURN_IF_FAILED(FindKey(workspace, r.destination, r.destination_primary_key, key));
    RETURN_IF_FAILED(FindKey(workspace, r.name, r.destination_foreign_key, key));
  }
  return workspace.Storage().WriteItem(ItemKind::kRelationship, ParseTableName(r.name).table, ToItem(r));
}

// The rows of a table whose `field` holds `key`.
struct Selection {
  TablePtr table;
  std::vector<int64_t> object_ids;

  HRESULT Select(Workspace& workspace, const std::string& table_name, const std::string& field, const FieldValue& key) {
    QueryFilter filter;
    RETURN_IF_FAILED(workspace.OpenTable(table_name, table));
    RETURN_IF_FAILED(table->WhereEquals(field, key, filter.where));
    return table->SelectObjectIds(filter, object_ids);
  }

  // A row may already have gone with an earlier one.
  HRESULT Delete() const {
    for (const int64_t object_id : object_ids) {
      if (const HRESULT hr = table->DeleteRow(object_id); FAILED(hr) && hr != GDB_E_ROW_NOT_FOUND) return hr;
    }
    return S_OK;
  }
};

FieldValue KeyOf(const Table& table, const Row& row, const std::string& field) {
  const int index = table.FindField(field);
  return index < 0 ? FieldValue() : row[index];
}

HRESULT DeleteLinkedDestinations(Workspace& workspace, const RelationshipClass& r, const Selection& links) {
  for (const int64_t object_id : links.object_ids) {
    Row link;
    const HRESULT hr = links.table->GetRow(object_id, link);
    if (hr == GDB_E_ROW_NOT_FOUND) continue;
    RETURN_IF_FAILED(hr);
    Selection parts;
    RETURN_IF_FAILED(parts.Select(workspace, r.destination, r.destination_primary_key,
                                  KeyOf(*links.table, link, r.destination_foreign_key)));
    RETURN_IF_FAILED(parts.Delete());
  }
  return S_OK;
}

HRESULT ReleaseFromOrigin(Workspace& workspace, const RelationshipClass& r, const FieldValue& key) {
  Selection related;
  RETURN_IF_FAILED(related.Select(workspace, r.HasTable() ? r.name : r.destination, r.origin_foreign_key, key));
  if (r.HasTable() && r.is_composite) RETURN_IF_FAILED(DeleteLinkedDestinations(workspace, r, related));
  if (r.HasTable() || r.is_composite) return related.Delete();
  int64_t count = 0;
  return related.table->UpdateRows({.object_ids = related.object_ids}, {{r.origin_foreign_key}}, Stamping::kStamp,
                                   count);
}

// One foreign key that is to hold GlobalIDs in place of object IDs.
struct KeyMigration {
  std::string key_table;
  std::string key_field;  // Its GlobalID field.
  std::string foreign_table;
  std::string old_name;
  std::string new_name;
};

HRESULT ReadGlobalIds(Table& table, std::map<int64_t, FieldValue>& global_ids) {
  Cursor cursor;
  RETURN_IF_FAILED(table.Search({}, cursor));
  const int object_id = table.ObjectIdIndex();
  const int global_id = table.GlobalIdIndex();
  return cursor.ForEach([&](const Row& row) {
    global_ids[std::get<int64_t>(row[object_id])] = row[global_id];
    return S_OK;
  });
}

HRESULT FillNewKeys(Table& table, int old_key, int new_key, const std::map<int64_t, FieldValue>& global_ids) {
  EditSession session;
  if (table.GetWorkspace().IsDatabase()) RETURN_IF_FAILED(session.Start(table.GetWorkspace()));
  std::vector<int64_t> object_ids;
  RETURN_IF_FAILED(table.SelectObjectIds({}, object_ids));
  for (const int64_t object_id : object_ids) {
    Row row;
    RETURN_IF_FAILED(table.GetRow(object_id, row));
    const auto* key = std::get_if<int64_t>(&row[old_key]);
    const auto found = key ? global_ids.find(*key) : global_ids.end();
    if (found == global_ids.end()) continue;
    row[new_key] = found->second;
    RETURN_IF_FAILED(table.UpdateRow(row, Stamping::kLeave));
  }
  return table.GetWorkspace().IsDatabase() ? session.Save() : S_OK;
}

// Runs while the relationship class is out of the catalog, so that its keys can be replaced.
HRESULT ReKey(Workspace& workspace, const KeyMigration& migration) {
  TablePtr keys;
  TablePtr table;
  std::map<int64_t, FieldValue> global_ids;
  std::vector<Index> indexes;
  RETURN_IF_FAILED(workspace.OpenTable(migration.key_table, keys));
  RETURN_IF_FAILED(workspace.OpenTable(migration.foreign_table, table));
  RETURN_IF_FAILED(ReadGlobalIds(*keys, global_ids));
  RETURN_IF_FAILED(table->GetIndexes(indexes));
  std::erase_if(indexes, [&](const Index& index) {
    return std::ranges::none_of(index.fields,
                                [&](const std::string& f) { return EqualsNoCase(f, migration.old_name); });
  });

  std::string temporary = migration.new_name + "_GUID";
  for (int number = 1; table->FindField(temporary) >= 0; ++number) temporary = fmt::format("KEY_GUID_{}", number);
  RETURN_IF_FAILED(table->AddField({temporary, FieldType::kGUID}));
  RETURN_IF_FAILED(FillNewKeys(*table, table->FindField(migration.old_name), table->FindField(temporary), global_ids));
  RETURN_IF_FAILED(table->DeleteField(migration.old_name));
  RETURN_IF_FAILED(table->RenameField(temporary, migration.new_name));
  for (Index index : indexes) {
    for (std::string& field : index.fields) {
      if (EqualsNoCase(field, migration.old_name)) field = migration.new_name;
    }
    RETURN_IF_FAILED(table->AddIndex(index));
  }
  return S_OK;
}

HRESULT PlanKeyMigration(Workspace& workspace, const std::string& key_table, std::string& primary_key,
                         const std::string& foreign_table, std::string& foreign_key, bool is_attachment,
                         std::vector<KeyMigration>& migrations) {
  TablePtr table;
  RETURN_IF_FAILED(workspace.OpenTable(key_table, table));
  const int key = table->FindField(primary_key);
  if (key < 0 || table->GetFields()[key].type != FieldType::kOID) return S_OK;
  if (table->GlobalIdIndex() < 0) {
    return Fail(E_FAIL, "The table '{}' needs GlobalIDs before its relationship classes can use them.", table->Name());
  }
  KeyMigration& migration = migrations.emplace_back(KeyMigration{
      key_table, table->GetFields()[table->GlobalIdIndex()].name, foreign_table, foreign_key, foreign_key});
  if (is_attachment && EqualsNoCase(foreign_key, "REL_OBJECTID")) migration.new_name = "REL_GLOBALID";
  primary_key = migration.key_field;
  foreign_key = migration.new_name;
  return S_OK;
}

}  // namespace

bool RelationshipClass::UsesKey(std::string_view table, std::string_view field) const {
  const auto is = [&](const std::string& key_table, const std::string& key) {
    return IsSameDataset(key_table, table) && EqualsNoCase(key, field);
  };
  if (is(origin, origin_primary_key)) return true;
  if (!HasTable()) return is(destination, origin_foreign_key);
  return is(destination, destination_primary_key) || is(name, origin_foreign_key) || is(name, destination_foreign_key);
}

HRESULT CreateRelationshipClass(Workspace& workspace, const RelationshipClass& relationship, const Fields& attributes) {
  const RelationshipClass& r = relationship;
  RETURN_IF_FAILED(RequireCatalog(workspace, "relationship classes"));
  const std::string name = ParseTableName(r.name).table;
  if (FieldChecker(workspace.Kind()).ValidateTableName(name) != name) {
    return Fail(E_INVALIDARG, "'{}' is not a valid name for a relationship class.", r.name);
  }
  DatasetName existing;
  const HRESULT found = workspace.FindDataset(name, DatasetType::kAny, existing);
  RETURN_IF_FAILED(found);
  if (found == S_OK) return Fail(E_ALREADYEXISTS, "The dataset '{}' already exists.", existing.name);

  TablePtr table;
  if (r.HasTable()) {
    Fields fields = attributes;
    RETURN_IF_FAILED(
        AddForeignKey(workspace, r.destination, r.destination_primary_key, r.destination_foreign_key, fields));
    RETURN_IF_FAILED(AddForeignKey(workspace, r.origin, r.origin_primary_key, r.origin_foreign_key, fields));
    if (FindField(fields, FieldType::kOID) < 0 && FindField(fields, "RID") < 0) {
      fields.insert(fields.begin(), {"RID", FieldType::kOID});
    }
    RETURN_IF_FAILED(workspace.CreateTable(name, fields, table));
  }
  return Register(workspace, r);
}

HRESULT SetupRelationshipClassOnTable(Workspace& workspace, const RelationshipClass& relationship) {
  RETURN_IF_FAILED(RequireCatalog(workspace, "relationship classes"));
  if (!relationship.HasTable()) {
    return Fail(E_INVALIDARG, "Only an attributed or many-to-many relationship class can have a table.");
  }
  DatasetName table;
  const HRESULT found = workspace.FindDataset(relationship.name, DatasetType::kTable, table);
  RETURN_IF_FAILED(found);
  if (found == S_FALSE) return Fail(GDB_E_DATASET_NOT_FOUND, "The table '{}' was not found.", relationship.name);
  return Register(workspace, relationship);
}

HRESULT OpenRelationshipClass(Workspace& workspace, std::string_view name, RelationshipClass& relationship) {
  JsonObject item;
  const HRESULT found = workspace.Storage().ReadItem(ItemKind::kRelationship, ParseTableName(name).table, item);
  RETURN_IF_FAILED(found);
  if (found == S_FALSE) return Fail(GDB_E_DATASET_NOT_FOUND, "The relationship class '{}' was not found.", name);
  relationship = FromItem(workspace, item);
  return S_OK;
}

HRESULT GetRelationshipClasses(Workspace& workspace, std::vector<RelationshipClass>& relationships) {
  std::vector<JsonObject> items;
  RETURN_IF_FAILED(workspace.Storage().ReadItems(ItemKind::kRelationship, items));
  relationships.clear();
  for (const JsonObject& item : items) relationships.push_back(FromItem(workspace, item));
  return S_OK;
}

HRESULT GetRelationshipClasses(const Table& table, RelationshipRole role,
                               std::vector<RelationshipClass>& relationships) {
  RETURN_IF_FAILED(GetRelationshipClasses(table.GetWorkspace(), relationships));
  std::erase_if(relationships, [&](const RelationshipClass& r) {
    const bool as_origin = role != RelationshipRole::kDestination && IsSameDataset(r.origin, table.StoredName());
    const bool as_destination = role != RelationshipRole::kOrigin && IsSameDataset(r.destination, table.StoredName());
    return !as_origin && !as_destination;
  });
  return S_OK;
}

HRESULT CanDeleteRelationshipClass(Workspace& workspace, std::string_view name, bool& can_delete) {
  RelationshipClass relationship;
  RETURN_IF_FAILED(OpenRelationshipClass(workspace, name, relationship));
  can_delete = !relationship.HasTable();
  if (can_delete) return S_OK;
  TablePtr table;
  RETURN_IF_FAILED(workspace.OpenTable(name, table));
  return table->CanDelete(can_delete);
}

HRESULT DeleteRelationshipClass(Workspace& workspace, std::string_view name) {
  RelationshipClass relationship;
  RETURN_IF_FAILED(OpenRelationshipClass(workspace, name, relationship));
  if (!relationship.HasTable())
    return workspace.Storage().DeleteItem(ItemKind::kRelationship, ParseTableName(name).table);
  TablePtr table;
  RETURN_IF_FAILED(workspace.OpenTable(name, table));
  return table->Delete();
}

HRESULT ReleaseRelatedRows(Table& table, const Row& deleted) {
  Workspace& workspace = table.GetWorkspace();
  std::vector<RelationshipClass> relationships;
  RETURN_IF_FAILED(GetRelationshipClasses(workspace, relationships));
  for (const RelationshipClass& r : relationships) {
    if (IsSameDataset(r.origin, table.StoredName())) {
      RETURN_IF_FAILED(ReleaseFromOrigin(workspace, r, KeyOf(table, deleted, r.origin_primary_key)));
    }
    if (r.HasTable() && IsSameDataset(r.destination, table.StoredName())) {
      Selection links;
      RETURN_IF_FAILED(
          links.Select(workspace, r.name, r.destination_foreign_key, KeyOf(table, deleted, r.destination_primary_key)));
      RETURN_IF_FAILED(links.Delete());
    }
  }
  return S_OK;
}

HRESULT MigrateRelationshipClassToGlobalIds(Workspace& workspace, std::string_view name) {
  RelationshipClass original;
  RETURN_IF_FAILED(OpenRelationshipClass(workspace, name, original));
  RelationshipClass migrated = original;
  std::vector<KeyMigration> migrations;
  RETURN_IF_FAILED(PlanKeyMigration(workspace, original.origin, migrated.origin_primary_key,
                                    original.HasTable() ? original.name : original.destination,
                                    migrated.origin_foreign_key, original.is_attachment, migrations));
  if (original.HasTable()) {
    RETURN_IF_FAILED(PlanKeyMigration(workspace, original.destination, migrated.destination_primary_key, original.name,
                                      migrated.destination_foreign_key, false, migrations));
  }
  if (migrations.empty()) return S_FALSE;

  const std::string item_name = ParseTableName(original.name).table;
  RETURN_IF_FAILED(workspace.Storage().DeleteItem(ItemKind::kRelationship, item_name));
  HRESULT hr = S_OK;
  for (const KeyMigration& migration : migrations) {
    hr = ReKey(workspace, migration);
    if (FAILED(hr)) break;
  }
  if (SUCCEEDED(hr)) hr = Register(workspace, migrated);
  if (FAILED(hr)) {
    // What was re-keyed stays so; the class is put back as it was, to be found and mended.
    const PreservedErrorInfo preserved;
    IgnoreFailure(workspace.Storage().WriteItem(ItemKind::kRelationship, item_name, ToItem(original)));
  }
  return hr;
}

}  // namespace zandrel
