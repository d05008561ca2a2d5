#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/framework/files/file.h"
#include "platform/geodatabase/cursor.h"
#include "platform/geodatabase/errors.h"
#include "platform/geodatabase/query_filter.h"
#include "platform/geodatabase/workspace.h"

namespace zandrel {

class TableStore;
struct Scan;

enum class SchemaLock { kShared = 1, kExclusive = 2 };

// The fields that record who made and who last changed each row, and when. A name may be empty.
struct EditorTracking {
  std::string creator_field;
  std::string creation_date_field;
  std::string editor_field;
  std::string edit_date_field;
  // Whether the dates are in UTC; false: in the database's own time, as data made elsewhere may keep them.
  bool dates_in_utc = true;

  bool IsEnabled() const {
    return !creator_field.empty() || !creation_date_field.empty() || !editor_field.empty() || !edit_date_field.empty();
  }
  friend bool operator==(const EditorTracking&, const EditorTracking&) = default;
};

struct Index {
  std::string name;
  std::vector<std::string> fields;  // The spatial index holds the geometry field.
  bool ascending = true;
  bool unique = false;
};

// What a field is set to: a value, or, in a database, an SQL expression over the row.
struct Assignment {
  std::string field;
  FieldValue value;
  std::string expression;
};

enum class Stamping { kStamp, kLeave };  // Whether editor tracking records an update.

// What the catalog knows of a table.
struct TableDefinition {
  Fields fields;
  std::string feature_dataset;
  EditorTracking editor_tracking;
  bool archiving = false;
  bool replica_tracking = false;
  // Edits are to go through versions of the geodatabase.
  bool versioned = false;
};

// A table or feature class. In a geodatabase it holds the shared schema lock while it is open. A change of schema takes
// the exclusive lock for its own duration, unless it is held already.
class Table : public std::enable_shared_from_this<Table> {
 public:
  // Opens a file that holds one table (".shp", ".csv", ".geojson"), or "<workspace>/[<feature dataset>/]<table>".
  static HRESULT Open(const FileSystemPath& catalog_path, TablePtr& table);
  ~Table();

  Workspace& GetWorkspace() const { return *workspace_; }
  std::string Name() const;  // Qualified in an enterprise geodatabase.
  // The name in the storage, which SQL uses (`QuoteIdentifier`).
  const std::string& StoredName() const { return stored_name_; }
  FileSystemPath CatalogPath() const;
  DatasetType Type() const { return IsFeatureClass() ? DatasetType::kFeatureClass : DatasetType::kTable; }
  const TableDefinition& Definition() const { return definition_; }

  const Fields& GetFields() const { return definition_.fields; }
  // Field indexes; -1 when there is no such field.
  int FindField(std::string_view name) const { return zandrel::FindField(GetFields(), name); }
  int ObjectIdIndex() const { return zandrel::FindField(GetFields(), FieldType::kOID); }
  int GlobalIdIndex() const { return zandrel::FindField(GetFields(), FieldType::kGlobalID); }
  int ShapeIndex() const { return zandrel::FindField(GetFields(), FieldType::kGeometry); }
  int AreaIndex() const;    // "<shape field>_Area" of a geodatabase, which follows the shape.
  int LengthIndex() const;  // "<shape field>_Length".

  bool IsFeatureClass() const { return ShapeIndex() >= 0; }
  const GeometryDef& GetGeometryDef() const;  // Of type kNull for a plain table.
  // Holds every shape, and may be wider after deletions. Empty when there is none.
  HRESULT GetExtent(Envelope& extent);
  // The database's own number for the spatial reference; 0 when it has none.
  int EngineSrid() const;

  // Rows.
  HRESULT Search(const QueryFilter& filter, Cursor& cursor);
  HRESULT Count(const QueryFilter& filter, int64_t& count);
  HRESULT SelectObjectIds(const QueryFilter& filter, std::vector<int64_t>& object_ids);
  HRESULT GetRow(int64_t object_id, Row& row);  // GDB_E_ROW_NOT_FOUND.
  // The first row whose field equals `value`; S_FALSE when there is none.
  HRESULT FindRow(std::string_view field, FieldValue value, Row& row);
  // The where clause that selects such rows. Null equals nothing.
  HRESULT WhereEquals(std::string_view field, FieldValue value, std::string& where) const;

  Row NewRow() const;  // Filled with the fields' default values.
  HRESULT Insert(InsertCursor& cursor, const InsertOptions& options = {});
  HRESULT InsertRow(Row& row, const InsertOptions& options = {});
  // Replaces the row that has this one's object ID. Its GlobalID and, when stamping, its creator and date stay.
  HRESULT UpdateRow(Row& row, Stamping stamping = Stamping::kStamp);
  // In a database, all of the rows or none.
  HRESULT UpdateRows(const QueryFilter& filter, const std::vector<Assignment>& assignments, Stamping stamping,
                     int64_t& count);
  // Also deletes the rows that it owns (attachments, composite relationships), and clears other keys that lead to it.
  HRESULT DeleteRow(int64_t object_id);

  // Schema. The exclusive lock is refused at once, with GDB_E_SCHEMA_LOCK_CONFLICT, while another connection has the
  // table open. Its holder may ask again.
  HRESULT ChangeSchemaLock(SchemaLock lock);
  SchemaLock CurrentSchemaLock() const { return lock_; }

  // Rows that exist get the default value, or, for a GlobalID field, a new GUID each.
  HRESULT AddField(const Field& field);
  // Also drops the field's indexes. The object ID, the shape and a field that a catalog feature needs are refused.
  HRESULT DeleteField(std::string_view name);
  HRESULT RenameField(std::string_view name, std::string_view new_name);
  HRESULT SetFieldDomain(std::string_view name, std::string_view domain);  // The empty name clears it.
  HRESULT SetDefaultValue(std::string_view name, FieldValue value);
  HRESULT AddGlobalId(std::string_view name) { return AddField({std::string(name), FieldType::kGlobalID}); }
  // The fields must exist, as text and date fields. `{}` switches it off and leaves the fields.
  HRESULT SetEditorTracking(const EditorTracking& tracking);

  // Both need a geodatabase that is a database, and both carry over to the table's attachments.
  bool SupportsChangeTracking() const;
  // Keeps each row as it was before an update or a deletion in a history table, which switching off deletes.
  HRESULT SetArchiving(bool on);
  // Records inserts, updates and deletes by generation; see catalog/change_tracking.h.
  HRESULT SetReplicaTracking(bool on);

  // The catalog's mark that the table's edits are to go through versions. Any geodatabase keeps it, so that a copy
  // into an enterprise geodatabase can carry it over; the rows themselves do not change.
  bool IsRegisteredAsVersioned() const { return definition_.versioned; }
  HRESULT RegisterAsVersioned(bool on);

  HRESULT GetIndexes(std::vector<Index>& indexes);
  HRESULT AddIndex(const Index& index);
  HRESULT DeleteIndex(std::string_view name);
  HRESULT RebuildSpatialIndex();
  // For loading many rows: while the mode is on, a feature class in a database keeps no spatial index, which is built
  // once when the mode goes off. Elsewhere nothing changes. Only this object is in the mode, not the table's other
  // connections.
  HRESULT SetLoadOnlyMode(bool on);
  bool IsInLoadOnlyMode() const { return load_only_; }

  // An XML document; empty when there is none.
  HRESULT GetMetadata(std::string& xml);
  HRESULT SetMetadata(std::string_view xml);

  // False while a replica or another connection uses the table.
  HRESULT CanDelete(bool& can_delete);
  // With its attachments, relationship classes, history and lock files. The object is of no use afterwards.
  HRESULT Delete();
  // Gives the table another name in its workspace, with its history, changes and indexes; open it again by that name,
  // for this object is of no use afterwards. E_ALREADYEXISTS when the name is taken. A table that takes part in a
  // relationship class or a replica is refused (E_NOTIMPL, E_FAIL), as is one of a workspace that cannot (E_NOTIMPL).
  HRESULT Rename(std::string_view new_name);

 private:
  friend class Workspace;
  Table(WorkspacePtr workspace, std::string stored_name);
  HRESULT Load();
  HRESULT RequireField(std::string_view name, int& index) const;
  HRESULT OpenLockFile();
  // Removes the lock files of a table that is gone, and gives the lock up.
  void RemoveLockFiles();
  HRESULT PlanScan(const QueryFilter& filter, Scan& scan) const;
  HRESULT ForEachObjectId(QueryFilter filter, const std::function<void(int64_t)>& visit);
  HRESULT IndexGlobalIds();
  HRESULT ChangeField(int index, Field changed);
  HRESULT ChangeSchema(TableDefinition definition, const std::function<HRESULT()>& change_storage);
  HRESULT CheckFieldIsUnused(const Field& field);
  HRESULT FillNewField(const Field& field);
  HRESULT SetTracking(bool TableDefinition::*feature, bool on);

  WorkspacePtr workspace_;
  std::string stored_name_;
  TableDefinition definition_;
  File lock_file_;
  SchemaLock lock_ = SchemaLock::kShared;
  bool load_only_ = false;
  bool rebuild_spatial_index_ = false;  // The load-only mode dropped it.
  std::unique_ptr<TableStore> store_;
};

// Holds a table's exclusive schema lock until it goes out of scope. A lock that was held before is left alone.
class ExclusiveSchemaLockScope {
 public:
  ExclusiveSchemaLockScope() = default;
  ExclusiveSchemaLockScope(const ExclusiveSchemaLockScope&) = delete;
  ExclusiveSchemaLockScope& operator=(const ExclusiveSchemaLockScope&) = delete;
  ~ExclusiveSchemaLockScope() { Release(); }

  HRESULT Acquire(Table& table);
  void Release();

 private:
  TablePtr table_;
};

}  // namespace zandrel
