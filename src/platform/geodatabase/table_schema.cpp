/*
 * Changes a table's fields, tracking and indexes under the exclusive schema lock. A change of the
 * definition follows one path: a method checks its arguments, edits a copy of definition_, and
 * gives it to ChangeSchema, with a callback if the storage must change too. ChangeSchema makes the
 * copy current while the callback runs, writes the catalog item, commits, and puts the old
 * definition back on failure. Indexes are no part of the definition, so their methods take the
 * lock themselves and call the store directly.
 */
#include <algorithm>
#include <utility>

#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/catalog/attachments.h"
#include "platform/geodatabase/catalog/domains.h"
#include "platform/geodatabase/field_checker.h"
#include "platform/geodatabase/internal/sqlite/database.h"
#include "platform/geodatabase/internal/store.h"
#include "platform/geodatabase/internal/table_definition.h"
#include "platform/geodatabase/versions/internal/branch_tables.h"

// The operations of `Table` that change its schema.
namespace zandrel {
namespace {

constexpr const char* kGlobalIdIndex = "GDB_GlobalID";

// Ties a name in EditorTracking to the type that its field must have, so that the four roles can
// be checked in one loop.
struct TrackingRole {
  std::string EditorTracking::*field;
  FieldType type;
};

constexpr TrackingRole kTrackingRoles[] = {{&EditorTracking::creator_field, FieldType::kString},
                                           {&EditorTracking::creation_date_field, FieldType::kDate},
                                           {&EditorTracking::editor_field, FieldType::kString},
                                           {&EditorTracking::edit_date_field, FieldType::kDate}};

// Only the new name is judged: another program may have left names in the table that we would not give.
HRESULT CheckNewName(const Table& table, const std::string& name) {
  // RenameField comes here too, so giving a field the name it already has is refused as well.
  if (table.FindField(name) >= 0)
    return Fail(E_ALREADYEXISTS, "The table '{}' already has a field '{}'.", table.Name(), name);
  return FieldChecker(table.GetWorkspace().Kind()).Check({Field{name}});
}

// A key is known only to the relationship classes, not to the table's definition, so those of the
// whole workspace are searched. The first one that uses the field is named in the error.
HRESULT CheckFieldIsNoKey(Table& table, const Field& field) {
  std::vector<RelationshipClass> relationships;
  RETURN_IF_FAILED(GetRelationshipClasses(table.GetWorkspace(), relationships));
  for (const RelationshipClass& relationship : relationships) {
    if (relationship.UsesKey(table.StoredName(), field.name)) {
      return Fail(E_FAIL, "The field '{}' is a key of the relationship class '{}'.", field.name, relationship.name);
    }
  }
  return S_OK;
}

}  // namespace

// The storage and the catalog change together, and this object follows only when both have.
HRESULT Table::ChangeSchema(TableDefinition definition, const std::function<HRESULT()>& change_storage) {
  // Comes before the lock is asked for, so a refusal leaves the lock as it was. Storage without
  // SQL has no such transaction and passes.
  if (const Database* database = workspace_->Storage().Sql(); database && database->InTransaction()) {
    return Fail(E_FAIL, "The schema of '{}' cannot change during an edit session.", Name());
  }
  // Declared before the change and so destroyed after it: the change has ended, committed or not,
  // by the time the exclusive lock is given up.
  ExclusiveSchemaLockScope lock;
  AtomicChange change;
  RETURN_IF_FAILED(lock.Acquire(*this));
  RETURN_IF_FAILED(change.Start(*workspace_));
  // Until the swap below, definition_ is the old state and definition the new one, so this is the
  // case where archiving goes from on to off.
  if (Database* database = workspace_->Storage().Sql(); database && definition_.archiving && !definition.archiving) {
    RETURN_IF_FAILED(CheckNoBranchRows(*database, stored_name_, "its archiving ends"));
  }

  // The callback must see the new fields through GetFields(): FillNewField takes the last one, and
  // IndexGlobalIds looks for the GlobalID. The old definition waits in the parameter in case a
  // step fails.
  std::swap(definition_, definition);
  // The steps run in a lambda so that a failure in any of them, the commit included, arrives at
  // one place where the old definition is restored.
  const HRESULT hr = [&] {
    // Empty when only the catalog changes, as for a domain or editor tracking.
    if (change_storage) RETURN_IF_FAILED(change_storage());
    RETURN_IF_FAILED(store_->ApplyTracking(definition_));
    const int object_id = zandrel::FindField(definition_.fields, FieldType::kOID);
    // Runs at each schema change while archiving is on, not just when it is switched on, and after
    // the storage has its new fields.
    if (Database* database = workspace_->Storage().Sql(); database && definition_.archiving && object_id >= 0) {
      RETURN_IF_FAILED(PrepareBranching(*database, stored_name_, definition_.fields[object_id].name));
    }
    RETURN_IF_FAILED(
        workspace_->Storage().WriteItem(ItemKind::kTable, stored_name_, ToCatalogItem(stored_name_, definition_)));
    return change.Commit();
  }();
  if (SUCCEEDED(hr)) return Load();
  definition_ = std::move(definition);
  return hr;
}

HRESULT Table::AddField(const Field& field) {
  // A table gets its object ID and shape by other means than this, and can have only one GlobalID.
  if (field.type == FieldType::kOID || field.type == FieldType::kGeometry ||
      (field.type == FieldType::kGlobalID && GlobalIdIndex() >= 0)) {
    return Fail(E_INVALIDARG, "A field of the type {} cannot be added to '{}'.", FieldTypeToString(field.type), Name());
  }
  if (field.type == FieldType::kGlobalID) RETURN_IF_FAILED(RequireCatalog(*workspace_, "GlobalIDs"));
  RETURN_IF_FAILED(CheckNewName(*this, field.name));
  RETURN_IF_FAILED(CheckDomainFits(*workspace_, field.domain, field));
  Field added = WithImpliedProperties(field);
  // Converted once here, so the catalog keeps, and FillNewField writes, a default of the field's
  // own type. A default that does not fit fails before anything changes.
  RETURN_IF_FAILED(ConvertValue(added, added.default_value));

  TableDefinition definition = definition_;
  // The new field must be the last one, since FillNewField finds it with back().
  definition.fields.push_back(added);
  return ChangeSchema(definition, [&] {
    // The field must exist before it can be filled, and the unique index is built once each row
    // has its own GUID.
    RETURN_IF_FAILED(store_->AddField(added));
    RETURN_IF_FAILED(FillNewField(added));
    return added.type == FieldType::kGlobalID ? IndexGlobalIds() : S_OK;
  });
}

HRESULT Table::FillNewField(const Field& field) {
  const bool generated = field.type == FieldType::kGlobalID;
  if (!generated && IsNull(field.default_value)) return S_OK;
  std::vector<int64_t> object_ids;
  RETURN_IF_FAILED(SelectObjectIds({}, object_ids));
  // SQL sets the new field alone, and leaves the other fields and the shape's index be; a file store writes whole rows.
  const bool alone = workspace_->Storage().Sql() != nullptr;
  // Values match these fields by position. For object ID 12 and a default of 0, SQL gets the row
  // {12, 0}; a file store gets the row as read, with its last value set to 0.
  const Fields written = alone ? Fields{GetFields()[ObjectIdIndex()], GetFields().back()} : GetFields();
  for (const int64_t object_id : object_ids) {
    Row row{object_id, FieldValue()};
    if (!alone) RETURN_IF_FAILED(GetRow(object_id, row));
    row.back() = generated ? FieldValue(ToString(NewGuid())) : field.default_value;
    // Goes straight to the store and not through Table::UpdateRow, so no row rules run and the
    // editor fields are not stamped.
    RETURN_IF_FAILED(store_->UpdateRow(written, row));
  }
  return S_OK;
}

HRESULT Table::IndexGlobalIds() {
  if (GlobalIdIndex() < 0 || !workspace_->IsDatabase()) return S_OK;
  return store_->AddIndex({.name = kGlobalIdIndex, .fields = {GetFields()[GlobalIdIndex()].name}, .unique = true});
}

HRESULT Table::CheckFieldIsUnused(const Field& field) {
  // Deletion and renaming are both refused on these grounds. A GlobalID is needed only while
  // replica tracking is on, and may otherwise go.
  if (field.type == FieldType::kOID || field.type == FieldType::kGeometry ||
      (field.type == FieldType::kGlobalID && definition_.replica_tracking)) {
    return Fail(E_FAIL, "The table '{}' needs its field '{}'.", Name(), field.name);
  }
  for (const TrackingRole& role : kTrackingRoles) {
    if (EqualsNoCase(definition_.editor_tracking.*role.field, field.name)) {
      return Fail(E_FAIL, "The field '{}' is used by editor tracking.", field.name);
    }
  }
  return CheckFieldIsNoKey(*this, field);
}

HRESULT Table::DeleteField(std::string_view name) {
  int index = -1;
  RETURN_IF_FAILED(RequireField(name, index));
  // A copy, because the callback reads it after ChangeSchema has made the list without this field
  // current.
  const Field field = GetFields()[index];
  RETURN_IF_FAILED(CheckFieldIsUnused(field));

  TableDefinition definition = definition_;
  definition.fields.erase(definition.fields.begin() + index);
  return ChangeSchema(definition, [&] {
    std::vector<Index> indexes;
    RETURN_IF_FAILED(GetIndexes(indexes));
    // Indexes go before the field, as SQLite refuses to drop a column that an index uses. An index
    // over several fields goes whole: deleting A also drops one over {A, B}.
    for (const Index& each : indexes) {
      if (std::ranges::count(each.fields, field.name) > 0) RETURN_IF_FAILED(store_->DeleteIndex(each));
    }
    return store_->DeleteField(field.name);
  });
}

HRESULT Table::RenameField(std::string_view name, std::string_view new_name) {
  int index = -1;
  RETURN_IF_FAILED(RequireField(name, index));
  const Field field = GetFields()[index];
  RETURN_IF_FAILED(CheckFieldIsUnused(field));
  RETURN_IF_FAILED(CheckNewName(*this, std::string(new_name)));

  TableDefinition definition = definition_;
  definition.fields[index].name = new_name;
  return ChangeSchema(definition, [&] { return store_->RenameField(field.name, std::string(new_name)); });
}

// Passes no callback, so only the catalog entry changes: rows that exist keep their values, and a
// new default shows in rows made from then on.
HRESULT Table::ChangeField(int index, Field changed) {
  RETURN_IF_FAILED(RequireCatalog(*workspace_, "domains and default values"));
  TableDefinition definition = definition_;
  definition.fields[index] = std::move(changed);
  return ChangeSchema(definition, nullptr);
}

HRESULT Table::SetFieldDomain(std::string_view name, std::string_view domain) {
  int index = -1;
  RETURN_IF_FAILED(RequireField(name, index));
  Field field = GetFields()[index];
  // The check is given the field and not the table, so values already in the rows are not tested
  // against the domain.
  RETURN_IF_FAILED(CheckDomainFits(*workspace_, domain, field));
  field.domain = domain;
  return ChangeField(index, field);
}

HRESULT Table::SetDefaultValue(std::string_view name, FieldValue value) {
  int index = -1;
  RETURN_IF_FAILED(RequireField(name, index));
  Field field = GetFields()[index];
  RETURN_IF_FAILED(ConvertValue(field, value));
  field.default_value = std::move(value);
  return ChangeField(index, field);
}

HRESULT Table::SetEditorTracking(const EditorTracking& tracking) {
  RETURN_IF_FAILED(RequireCatalog(*workspace_, "editor tracking"));
  TableDefinition definition = definition_;
  definition.editor_tracking = tracking;
  for (const TrackingRole& role : kTrackingRoles) {
    // A reference into the copied definition: the assignment at the end of the loop replaces the
    // caller's spelling with that of the table's field. Empty names are skipped, so an empty
    // tracking passes unchecked and switches the feature off.
    std::string& name = definition.editor_tracking.*role.field;
    if (name.empty()) continue;
    int index = -1;
    RETURN_IF_FAILED(RequireField(name, index));
    if (GetFields()[index].type != role.type) {
      return Fail(E_INVALIDARG, "Editor tracking needs the field '{}' to be a {}.", name, FieldTypeToString(role.type));
    }
    name = GetFields()[index].name;
  }
  return ChangeSchema(definition, nullptr);
}

bool Table::SupportsChangeTracking() const { return workspace_->IsGeodatabase() && workspace_->IsDatabase(); }

// The member pointer picks the flag, so archiving and replica tracking share this code. Each
// table's flag is compared on its own, so a repeated call still reaches an attachment table that
// differs from its parent.
HRESULT Table::SetTracking(bool TableDefinition::*feature, bool on) {
  if (on && !SupportsChangeTracking()) return Fail(E_NOTIMPL, "Changes to '{}' cannot be tracked.", Name());
  TablePtr attachments;
  ExclusiveSchemaLockScope attachments_lock;
  RETURN_IF_FAILED(OpenAttachmentTable(*this, attachments));
  // Taken before the table itself changes, so that a conflict over the attachments is found while
  // both are still as they were. The nested call finds the lock held and leaves it alone.
  if (attachments && attachments->definition_.*feature != on) RETURN_IF_FAILED(attachments_lock.Acquire(*attachments));

  if (definition_.*feature != on) {
    TableDefinition definition = definition_;
    definition.*feature = on;
    RETURN_IF_FAILED(ChangeSchema(definition, nullptr));
  }
  return attachments ? attachments->SetTracking(feature, on) : S_OK;
}

HRESULT Table::SetArchiving(bool on) { return SetTracking(&TableDefinition::archiving, on); }

HRESULT Table::SetReplicaTracking(bool on) { return SetTracking(&TableDefinition::replica_tracking, on); }

HRESULT Table::RegisterAsVersioned(bool on) {
  RETURN_IF_FAILED(RequireCatalog(*workspace_, "versioning"));
  if (definition_.versioned == on) return S_OK;
  TableDefinition definition = definition_;
  definition.versioned = on;
  return ChangeSchema(definition, nullptr);
}

HRESULT Table::GetIndexes(std::vector<Index>& indexes) { return store_->GetIndexes(indexes); }

HRESULT Table::AddIndex(const Index& index) {
  if (index.name.empty() || index.fields.empty()) return Fail(E_INVALIDARG, "An index needs a name and a field.");
  Index added = index;
  // Stored under the table's own spelling, because DeleteField compares the names of indexed
  // fields exactly.
  for (std::string& name : added.fields) {
    int field = -1;
    RETURN_IF_FAILED(RequireField(name, field));
    name = GetFields()[field].name;
  }
  ExclusiveSchemaLockScope lock;
  RETURN_IF_FAILED(lock.Acquire(*this));
  return store_->AddIndex(added);
}

HRESULT Table::DeleteIndex(std::string_view name) {
  std::vector<Index> indexes;
  RETURN_IF_FAILED(GetIndexes(indexes));
  // Looked up before the lock is taken, so an unknown name fails without disturbing other
  // connections.
  const auto index = std::ranges::find_if(indexes, [&](const Index& each) { return EqualsNoCase(each.name, name); });
  if (index == indexes.end()) return Fail(E_INVALIDARG, "The table '{}' has no index '{}'.", Name(), name);
  ExclusiveSchemaLockScope lock;
  RETURN_IF_FAILED(lock.Acquire(*this));
  return store_->DeleteIndex(*index);
}

HRESULT Table::RebuildSpatialIndex() {
  if (!IsFeatureClass()) return Fail(E_INVALIDARG, "The table '{}' has no shapes.", Name());
  ExclusiveSchemaLockScope lock;
  RETURN_IF_FAILED(lock.Acquire(*this));
  return store_->RebuildSpatialIndex();
}

HRESULT Table::SetLoadOnlyMode(bool on) {
  if (on == load_only_) return S_OK;
  if (!on) {
    load_only_ = false;
    // Reads the flag and clears it in one step. A table that had no spatial index when the mode
    // went on does not gain one here.
    return std::exchange(rebuild_spatial_index_, false) ? RebuildSpatialIndex() : S_OK;
  }
  if (IsFeatureClass()) {
    std::vector<Index> indexes;
    RETURN_IF_FAILED(GetIndexes(indexes));
    const std::string& shape = GetFields()[ShapeIndex()].name;
    // The spatial index is recognized by its only field being the shape, whatever its name.
    const auto spatial = std::ranges::find_if(indexes, [&](const Index& index) {
      return index.fields.size() == 1 && EqualsNoCase(index.fields.front(), shape);
    });
    if (spatial != indexes.end()) {
      RETURN_IF_FAILED(DeleteIndex(spatial->name));
      // Set only once the index is really gone. If the deletion fails, the mode stays off and
      // nothing is left to rebuild.
      rebuild_spatial_index_ = true;
    }
  }
  load_only_ = true;
  return S_OK;
}

}  // namespace zandrel
