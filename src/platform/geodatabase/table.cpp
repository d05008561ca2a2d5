/*
 * Puts a table together from the fields that its storage reports and the item that the catalog
 * keeps, and guards its schema with a lock file. Loading takes a shared lock, where a lock file
 * can be opened, before it reads the schema. Deleting and renaming raise it to exclusive through
 * the scope class at the end, then change the storage, the workspace's open tables and the
 * catalog, in that order. These steps find the table by its stored name, so a rename changes that
 * name after them.
 */
#include "platform/geodatabase/table.h"

#include <algorithm>

#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/catalog/relationships.h"
#include "platform/geodatabase/catalog/replicas.h"
#include "platform/geodatabase/internal/sqlite/database.h"
#include "platform/geodatabase/internal/store.h"
#include "platform/geodatabase/internal/table_definition.h"
#include "platform/geodatabase/versions/internal/branch_tables.h"

namespace zandrel {
namespace {

// The storage says which fields there are; the catalog adds their order, and what the format cannot record.
Fields MergeFields(const Fields& stored, const Fields& catalogued) {
  // Stored fields a, b, c and catalogued fields c, a, x give c, a, b: x has no column and is
  // dropped, and b, unknown to the catalog, goes to the end.
  Fields fields;
  for (Field field : catalogued) {
    const int index = FindField(stored, field.name);
    if (index < 0) continue;
    // The spatial reference is kept from the catalog, while the rest of the geometry definition
    // comes from the storage.
    const SpatialReference reference = field.geometry.spatial_reference;
    field.geometry = stored[index].geometry;
    field.geometry.spatial_reference = reference;
    fields.push_back(std::move(field));
  }
  for (const Field& field : stored) {
    if (FindField(fields, field.name) < 0) fields.push_back(field);
  }
  return fields;
}

// The name is built from the shape field's: "Shape" and "_Area" give "Shape_Area". A field of that
// name that is not a double counts as absent, and gives -1.
int FindMeasure(const Table& table, std::string_view suffix) {
  if (!table.IsFeatureClass() || !table.GetWorkspace().IsGeodatabase()) return -1;
  const int index = table.FindField(table.GetFields()[table.ShapeIndex()].name + std::string(suffix));
  return index >= 0 && table.GetFields()[index].type == FieldType::kDouble ? index : -1;
}

}  // namespace

Table::Table(WorkspacePtr workspace, std::string stored_name)
    : workspace_(std::move(workspace)), stored_name_(std::move(stored_name)) {}

Table::~Table() = default;

HRESULT Table::Open(const FileSystemPath& catalog_path, TablePtr& table) {
  WorkspacePtr workspace;
  // A file is the workspace itself, and its base name is the table's.
  if (catalog_path.IsFile()) {
    RETURN_IF_FAILED(Workspace::Open(catalog_path, workspace));
    return workspace->OpenTable(catalog_path.BaseName(), table);
  }
  const FileSystemPath parent = catalog_path.Absolute().Parent();
  // A feature dataset is part of the catalog path but need not exist on disk. For
  // "city.geodatabase/Roads/Streets" the parent is missing and its own parent exists, so
  // "city.geodatabase" is opened. When both are missing the direct parent is tried, and the error
  // then concerns that path.
  RETURN_IF_FAILED(Workspace::Open(parent.Exists() || !parent.Parent().Exists() ? parent : parent.Parent(), workspace));
  return workspace->OpenTable(catalog_path.FileName(), table);
}

HRESULT Table::Load() {
  // The lock comes before the reading, so that another connection cannot change the schema between
  // the fields and the catalog item.
  RETURN_IF_FAILED(OpenLockFile());
  Fields stored;
  JsonObject item;
  RETURN_IF_FAILED(store_->ReadFields(stored));
  RETURN_IF_FAILED(workspace_->Storage().ReadItem(ItemKind::kTable, stored_name_, item));
  RETURN_IF_FAILED(FromCatalogItem(item, definition_));
  definition_.fields = MergeFields(stored, definition_.fields);
  return S_OK;
}

HRESULT Table::OpenLockFile() {
  const FileSystemPath folder = workspace_->Storage().LockFolder();
  // Storage without a lock folder goes unlocked, and a lock file already open is kept.
  if (folder.IsEmpty() || lock_file_.IsOpen()) return S_OK;
  FileSystemPath path;
  RETURN_IF_FAILED(folder.Child(ToLower(stored_name_) + ".lock", path));
  IgnoreFailure(folder.CreateDirectories());
  // Where we may not write we can still join the others' lock, if there is one.
  if (FAILED(lock_file_.Open(path, File::Mode::kOpenOrCreate)) && FAILED(lock_file_.Open(path, File::Mode::kRead))) {
    // With no lock file to be had the table still opens, and ChangeSchemaLock then merely records
    // the state.
    return S_OK;
  }
  if (SUCCEEDED(lock_file_.TryLock(File::LockKind::kShared))) return S_OK;
  return Fail(GDB_E_SCHEMA_LOCK_CONFLICT, "The schema of '{}' is being changed by another connection.", Name());
}

// Called with the lock held exclusively, or by the connection that has just made the table, so no other connection is
// on these files; one that opens the name again later makes them afresh.
void Table::RemoveLockFiles() {
  if (!lock_file_.IsOpen()) return;
  const FileSystemPath path = lock_file_.Path();
  IgnoreFailure(path.WithExtension(".turn.lock").Delete());
  IgnoreFailure(path.Delete());
  lock_file_.Close();
}

HRESULT Table::ChangeSchemaLock(SchemaLock lock) {
  if (lock != lock_ && lock_file_.IsOpen()) {
    // The system gives one lock up before it tries for the other. Taking turns keeps a rival out of that gap.
    File turn;
    RETURN_IF_FAILED(turn.Open(lock_file_.Path().WithExtension(".turn.lock"), File::Mode::kOpenOrCreate));
    RETURN_IF_FAILED(turn.Lock(File::LockKind::kExclusive));
    // Reached with the turn held. A wish for the shared lock skips the exclusive attempt; a
    // refused attempt comes here too, and takes the shared lock back before it reports the
    // conflict, so the table stays usable as before.
    if (lock == SchemaLock::kShared || FAILED(lock_file_.TryLock(File::LockKind::kExclusive))) {
      lock_ = SchemaLock::kShared;
      RETURN_IF_FAILED(lock_file_.Lock(File::LockKind::kShared));
      if (lock == SchemaLock::kShared) return S_OK;
      return Fail(GDB_E_SCHEMA_LOCK_CONFLICT, "Cannot lock '{}', because another connection has it open.", Name());
    }
  }
  lock_ = lock;
  return S_OK;
}

std::string Table::Name() const { return workspace_->QualifyName(stored_name_); }

FileSystemPath Table::CatalogPath() const {
  const FileSystemPath& root = workspace_->Path();
  if (workspace_->Kind() == WorkspaceKind::kGeoJson) return root;
  if (workspace_->Kind() == WorkspaceKind::kShapefile)
    return root / (stored_name_ + (IsFeatureClass() ? ".shp" : ".dbf"));
  return (definition_.feature_dataset.empty() ? root : root / definition_.feature_dataset) / stored_name_;
}

int Table::AreaIndex() const { return FindMeasure(*this, "_Area"); }

int Table::LengthIndex() const { return FindMeasure(*this, "_Length"); }

const GeometryDef& Table::GetGeometryDef() const {
  // Static, because a reference to it is returned for tables without shapes.
  static const GeometryDef none;
  return IsFeatureClass() ? GetFields()[ShapeIndex()].geometry : none;
}

HRESULT Table::GetExtent(Envelope& extent) {
  extent = {};
  if (IsFeatureClass()) RETURN_IF_FAILED(store_->GetExtent(extent));
  extent.spatial_reference = GetGeometryDef().spatial_reference;
  return S_OK;
}

int Table::EngineSrid() const { return store_->EngineSrid(); }

HRESULT Table::RequireField(std::string_view name, int& index) const {
  index = FindField(name);
  return index >= 0 ? S_OK : Fail(GDB_E_FIELD_NOT_FOUND, "The table '{}' has no field '{}'.", Name(), name);
}

HRESULT Table::GetMetadata(std::string& xml) { return store_->GetMetadata(xml); }

HRESULT Table::SetMetadata(std::string_view xml) { return store_->SetMetadata(xml); }

HRESULT Table::CanDelete(bool& can_delete) {
  bool replicated = false;
  RETURN_IF_FAILED(IsReplicated(*this, replicated));
  ExclusiveSchemaLockScope lock;
  // The lock is really tried for, so the answer holds for the moment: another connection may open
  // the table before Delete is called. A refused lock is an answer here, not an error.
  can_delete = !replicated && SUCCEEDED(lock.Acquire(*this));
  return S_OK;
}

HRESULT Table::Delete() {
  bool replicated = false;
  RETURN_IF_FAILED(IsReplicated(*this, replicated));
  if (replicated) return Fail(E_FAIL, "The table '{}' belongs to a replica, and cannot be deleted.", Name());
  ExclusiveSchemaLockScope lock;
  RETURN_IF_FAILED(lock.Acquire(*this));

  std::vector<RelationshipClass> relationships;
  RETURN_IF_FAILED(GetRelationshipClasses(*this, RelationshipRole::kAny, relationships));
  for (const RelationshipClass& relationship : relationships) {
    TablePtr attachments;
    // Attachments go with the table that owns them. Deleting the attachment table runs this same
    // loop with that table as the destination, so there the condition is false and the
    // relationship class itself is deleted.
    if (relationship.is_attachment && IsSameDataset(relationship.origin, stored_name_)) {
      RETURN_IF_FAILED(workspace_->OpenTable(relationship.destination, attachments));
    }
    RETURN_IF_FAILED(attachments ? attachments->Delete() : DeleteRelationshipClass(*workspace_, relationship.name));
  }

  RETURN_IF_FAILED(store_->Drop());
  workspace_->open_tables_.erase(ToLower(stored_name_));
  // The cached list of names still holds the deleted table, and must be built anew.
  workspace_->cached_names_.reset();
  RETURN_IF_FAILED(workspace_->Storage().DeleteItem(ItemKind::kRelationship, stored_name_));
  RETURN_IF_FAILED(workspace_->Storage().DeleteItem(ItemKind::kTable, stored_name_));
  RemoveLockFiles();
  return S_OK;
}

HRESULT Table::Rename(std::string_view new_name) {
  const std::string target(new_name);
  if (target.empty() || !FileSystemPath::IsPlainName(target)) {
    return Fail(E_INVALIDARG, "'{}' is not a name for a table.", target);
  }
  DatasetName taken;
  // Any result but S_OK counts as a free name, a failed lookup included.
  if (workspace_->FindDataset(target, DatasetType::kAny, taken) == S_OK) {
    return Fail(E_ALREADYEXISTS, "A dataset named '{}' exists already.", target);
  }
  // The lookup may have left error information behind, which would otherwise outlast a successful
  // rename.
  ClearErrorInfo();
  bool replicated = false;
  RETURN_IF_FAILED(IsReplicated(*this, replicated));
  if (replicated) return Fail(E_FAIL, "The table '{}' belongs to a replica, and cannot be renamed.", Name());
  std::vector<RelationshipClass> relationships;
  RETURN_IF_FAILED(GetRelationshipClasses(*this, RelationshipRole::kAny, relationships));
  // A relationship class refers to its tables by name, and nothing below rewrites those names.
  if (!relationships.empty()) {
    return Fail(E_NOTIMPL, "The table '{}' takes part in relationship classes, and cannot be renamed.", Name());
  }
  ExclusiveSchemaLockScope lock;
  RETURN_IF_FAILED(lock.Acquire(*this));
  Database* database = workspace_->Storage().Sql();
  const bool branched = database && definition_.archiving && ObjectIdIndex() >= 0;
  // Checked before the storage is touched, so a refusal leaves the table under its old name.
  if (branched) RETURN_IF_FAILED(CheckNoBranchRows(*database, stored_name_, "it is renamed"));

  RETURN_IF_FAILED(store_->Rename(target));
  workspace_->open_tables_.erase(ToLower(stored_name_));
  if (workspace_->Storage().HasCatalog()) {
    // The new item is written before the old one is deleted: a failure between the two leaves two
    // items, not none.
    RETURN_IF_FAILED(workspace_->Storage().WriteItem(ItemKind::kTable, target, ToCatalogItem(target, definition_)));
    RETURN_IF_FAILED(workspace_->Storage().DeleteItem(ItemKind::kTable, stored_name_));
  }
  RETURN_IF_FAILED(store_->ApplyTracking(definition_));
  if (branched) {
    RETURN_IF_FAILED(RenameBranching(*database, stored_name_, target, GetFields()[ObjectIdIndex()].name));
  }
  stored_name_ = target;
  // The file bears the old name. Once it is closed, giving up the exclusive lock just sets the
  // recorded state back to shared.
  lock_file_.Close();
  return S_OK;
}

HRESULT ExclusiveSchemaLockScope::Acquire(Table& table) {
  Release();
  // An exclusive lock that is already held belongs to an outer scope. This one leaves its own
  // table unset, so its release does not take the lock away from the outer one.
  if (table.CurrentSchemaLock() == SchemaLock::kExclusive) return S_OK;
  RETURN_IF_FAILED(table.ChangeSchemaLock(SchemaLock::kExclusive));
  // Shares ownership, so the table outlives the lock even if the caller lets go of it.
  table_ = table.shared_from_this();
  return S_OK;
}

void ExclusiveSchemaLockScope::Release() {
  // The member is emptied first, so a second release does nothing. A failure to go back to the
  // shared lock is not reported.
  if (const TablePtr table = std::exchange(table_, nullptr))
    IgnoreFailure(table->ChangeSchemaLock(SchemaLock::kShared));
}

}  // namespace zandrel
