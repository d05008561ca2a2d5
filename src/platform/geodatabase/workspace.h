#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/framework/data/property_set.h"
#include "platform/framework/diagnostics/track_cancel.h"
#include "platform/framework/files/file_system_path.h"
#include "platform/geodatabase/dataset_name.h"
#include "platform/geodatabase/field.h"

namespace zandrel {

class SpatialReference;
class Store;
class Table;
struct TableDefinition;
class Workspace;
using TablePtr = std::shared_ptr<Table>;
using WorkspacePtr = std::shared_ptr<Workspace>;

enum class WorkspaceKind {
  kEnterprise,         // A GeoPackage reached by a connection string or a ".gvx" file. Its names are qualified.
  kFileGeodatabase,    // A ".gdb" folder.
  kMobileGeodatabase,  // A ".geodatabase" file.
  kGeoPackage,         // A ".gpkg" file.
  kShapefile,          // A folder of ".shp" and ".dbf" files. Tables are named without the extension.
  kText,               // A folder of ".csv" files. Tables are named with the extension, and have no shapes.
  kGeoJson,            // One ".geojson" or ".json" file; read only.
  kMemory,
  kPostgreSQL,  // A PostgreSQL database, read only. Its names are database.schema.table.
};

// A workspace opened for reading is left as it was, byte for byte: a database gets no catalog, and every change fails
// with E_ACCESSDENIED.
enum class WorkspaceAccess { kReadWrite, kReadOnly };

// How a folder of text files is read; see text_files.h.
struct TextFileOptions {
  bool read_as_many_rows_as_needed = true;
  ComPtr<ITrackCancel> cancel;  // A scan that sees the run cancelled ends with E_ABORT.
};

struct CreateTableOptions {
  std::string feature_dataset;
  bool spatial_index = true;  // A bulk load is faster without, and a `RebuildSpatialIndex` afterwards.
};

// A table whose rows a SQL query gives, which the database runs each time they are read: the data of a query layer.
struct QueryTableDefinition {
  std::string name;             // What the table is called.
  std::string query;            // One SELECT, run as given.
  std::string object_id_field;  // An integer column of unique values, which becomes the object ID; empty for none.
  GeometryDef geometry;         // Of kNull to take what the database reports of the query's first geometry column.
};

// One connection to a place that holds tables. It and its tables and cursors serve one thread at a time: open one for
// each thread. Dataset names match in any case, qualified or not.
class Workspace : public std::enable_shared_from_this<Workspace> {
 public:
  // The kind follows from the extension. A folder without one, or a ".shp" or ".csv" file, opens the folder.
  static HRESULT Open(const FileSystemPath& path, WorkspacePtr& workspace,
                      WorkspaceAccess access = WorkspaceAccess::kReadWrite);
  static HRESULT Open(WorkspaceKind kind, const FileSystemPath& path, WorkspacePtr& workspace,
                      WorkspaceAccess access = WorkspaceAccess::kReadWrite);
  static HRESULT OpenFromString(std::string_view connection_string, WorkspacePtr& workspace,
                                WorkspaceAccess access = WorkspaceAccess::kReadWrite);
  static HRESULT OpenFromProperties(const PropertySet& connection, WorkspacePtr& workspace,
                                    WorkspaceAccess access = WorkspaceAccess::kReadWrite);
  // A PostgreSQL database from libpq's keywords ("host=/run/db port=5432 dbname=gis user=u password=p"), as
  // `SqlWorkspaceFactory` opens it. A connection string of our own form reaches one through `OpenFromProperties`, with
  // DBCLIENT=postgresql. The failure's description is PostgreSQL's own, which never holds the password.
  static HRESULT OpenPostgres(std::string_view keywords, WorkspacePtr& workspace);
  static HRESULT OpenPostgres(const PropertySet& keywords, WorkspacePtr& workspace);
  // A folder of ".csv" and ".txt" files, read only, as `TextFileWorkspaceFactory` describes it.
  static HRESULT OpenTextFiles(const FileSystemPath& folder, const TextFileOptions& options, WorkspacePtr& workspace);
  // E_ALREADYEXISTS when the database is there; the folder of shapefiles or text files may be. kMemory takes no path.
  static HRESULT Create(WorkspaceKind kind, const FileSystemPath& path, WorkspacePtr& workspace);
  ~Workspace();

  WorkspaceKind Kind() const { return kind_; }
  const FileSystemPath& Path() const { return path_; }
  // Has a catalog: domains, GlobalIDs, editor tracking, relationship classes, attachments.
  bool IsGeodatabase() const;
  // Has SQL and transactions: enterprise, mobile, GeoPackage and memory.
  bool IsDatabase() const;
  // Only DATABASE, the path, unless it is an enterprise geodatabase.
  const PropertySet& ConnectionProperties() const { return connection_; }

  // "database.owner.name" in an enterprise geodatabase; elsewhere the name itself.
  std::string QualifyName(std::string_view name) const;
  // Sorted by name, with the members of feature datasets.
  HRESULT GetDatasetNames(DatasetType type, std::vector<DatasetName>& names);
  // Whether a dataset is one of the geodatabase's own tables ("GDB_..."), which it lists with the others but which no
  // client is to publish or show as data. Always false outside a geodatabase.
  bool ExcludesDataset(const DatasetName& name) const;
  // S_FALSE when there is none of that name and type.
  HRESULT FindDataset(std::string_view name, DatasetType type, DatasetName& found);

  // Opens a table, a feature class or the table of a relationship class. While it is open, opening it again gives the
  // same object. GDB_E_DATASET_NOT_FOUND; GDB_E_SCHEMA_LOCK_CONFLICT while another connection holds it exclusively.
  HRESULT OpenTable(std::string_view name, TablePtr& table);
  // A table over a query, which is opened anew each time. Only a PostgreSQL database runs queries (E_NOTIMPL
  // elsewhere); a query that the database refuses fails with its message.
  HRESULT OpenQueryTable(const QueryTableDefinition& definition, TablePtr& table);
  // The integer columns of a table that are NOT NULL and unique on their own (a primary key, or a unique index of one
  // column without a condition), in the table's order. Only in a PostgreSQL database (E_NOTIMPL elsewhere); a view has
  // none.
  HRESULT GetIntegerKeyColumns(std::string_view table, std::vector<std::string>& columns);
  // Whether the database server answers a new connection, within the connection's time: a failure says that it does
  // not. S_OK for a workspace of files.
  HRESULT CheckServerAnswers();

  // A feature class when there is a geometry field. An object ID field is added where there is none, so ask the table
  // for the order of its fields. Names must be valid (`FieldChecker`); E_ALREADYEXISTS when the table's is taken.
  HRESULT CreateTable(std::string_view name, const Fields& fields, TablePtr& table,
                      const CreateTableOptions& options = {});
  // Called with the name of each table that `CreateTable` is about to make, before anything is made; a failure
  // refuses the table. A caller that must be able to find again what it made records the name here. `not_made` is
  // called with the name when the creation fails after that and leaves nothing made, as when another connection took
  // the name meanwhile: the record is then no longer true. Empty for none.
  void SetBeforeCreateTable(std::function<HRESULT(std::string_view name)> before,
                            std::function<void(std::string_view name)> not_made = {}) {
    before_create_table_ = std::move(before);
    table_not_made_ = std::move(not_made);
  }
  // A table of the geodatabase's own, whose name begins with "GDB_", which `CreateTable` keeps for such tables.
  HRESULT CreateSystemTable(std::string_view name, const Fields& fields, TablePtr& table);

  // Runs one statement that changes rows, with a value for each "?". Takes `TIMESTAMP '...'`, `date '...'` and
  // `julianday('...')` as dates. Rows are archived and tracked, but not stamped or checked against domains.
  HRESULT ExecuteSql(std::string_view statement, const std::vector<FieldValue>& values = {});

  // Whom editor tracking names. By default the server environment's logged-in user, or else the connection's.
  std::string Editor() const;
  void SetEditor(std::string editor) { editor_ = std::move(editor); }

  // For the geodatabase's own code.
  Store& Storage() { return *store_; }

 private:
  friend class Table;
  friend class WorkspaceSchemaCache;
  friend HRESULT MakeXYEventSource(Table& table, std::string_view x_field, std::string_view y_field,
                                   const SpatialReference& reference, TablePtr& feature_class);
  Workspace(WorkspaceKind kind, FileSystemPath path, std::unique_ptr<Store> store);
  std::string StoredName(std::string_view name) const;
  HRESULT ReadDatasetNames(std::vector<DatasetName>& names);
  HRESULT FinishCreatedTable(Table& created, const TableDefinition& definition, bool index_global_ids);

  WorkspaceKind kind_;
  FileSystemPath path_;
  PropertySet connection_;
  std::string editor_;
  std::unique_ptr<Store> store_;
  std::map<std::string, std::weak_ptr<Table>> open_tables_;  // By lower-case stored name.
  int schema_cache_scopes_ = 0;
  std::optional<std::vector<DatasetName>> cached_names_;  // While a schema cache scope is active.
  std::function<HRESULT(std::string_view name)> before_create_table_;
  std::function<void(std::string_view name)> table_not_made_;
};

// While it lives, the workspace reads the names of its datasets once and answers from what it read: a run that asks
// many times over does not ask the database each time. Scopes nest; the names are read afresh after the last.
class WorkspaceSchemaCache {
 public:
  WorkspaceSchemaCache() = default;
  WorkspaceSchemaCache(const WorkspaceSchemaCache&) = delete;
  WorkspaceSchemaCache& operator=(const WorkspaceSchemaCache&) = delete;
  ~WorkspaceSchemaCache() { Deactivate(); }

  // `owner` names the run in the log.
  HRESULT Activate(const WorkspacePtr& workspace, std::string_view owner);
  void Deactivate();
  bool IsActive() const { return workspace_ != nullptr; }

 private:
  WorkspacePtr workspace_;
};

// Deletes a geodatabase or GeoPackage with its journal and lock files, or a folder workspace with all in it. No
// connection may be open to it. S_OK when there is nothing to delete.
HRESULT DeleteWorkspace(const FileSystemPath& path);

// All edits between `Start` and `Save` are kept or lost together, also when the process dies. One that ends unsaved is
// rolled back. Sessions nest: an inner one is an operation that can be undone on its own, and ends before the outer.
// Only in a database; no table can be created or deleted meanwhile.
class EditSession {
 public:
  EditSession() = default;
  EditSession(const EditSession&) = delete;
  EditSession& operator=(const EditSession&) = delete;
  ~EditSession() { Abort(); }

  HRESULT Start(Workspace& workspace);
  HRESULT Save();
  void Abort();

 private:
  WorkspacePtr workspace_;
};

}  // namespace zandrel
