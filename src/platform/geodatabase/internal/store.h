#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/error_info.h"
#include "platform/geodatabase/table.h"

// What a storage format supplies. Stores hold bytes; every rule about rows and schemas lives above them.
namespace zandrel {

class Database;
class WarehouseStore;

// A search as the storage sees it. Rows outside `area` may still be delivered.
struct Scan {
  std::string where;        // Already checked.
  std::vector<bool> fetch;  // For each field.
  Envelope area;            // Empty is everywhere.
  std::optional<std::vector<int64_t>> object_ids;
  std::vector<SortKey> order_by;
  int64_t offset = 0;  // Rows to pass over first; only for a store that `SkipsRows`.
};

class RowReader {
 public:
  virtual ~RowReader() = default;
  virtual HRESULT Next(Row& row) = 0;
};

class RowWriter {
 public:
  virtual ~RowWriter() = default;
  // Fills in a null object ID.
  virtual HRESULT Write(Row& row) = 0;
  virtual HRESULT Finish() = 0;
};

// One table. `fields` name its columns in the order of the rows.
class TableStore {
 public:
  virtual ~TableStore() = default;

  virtual HRESULT ReadFields(Fields& fields) = 0;
  virtual HRESULT GetExtent(Envelope& extent) = 0;
  virtual int EngineSrid() const { return 0; }
  // The engine whose SQL `Scan::where` and `Count`'s clause are written in.
  virtual WhereEngine Engine() const { return WhereEngine::kSqlite; }

  virtual HRESULT OpenReader(const Fields& fields, const Scan& scan, std::unique_ptr<RowReader>& reader) = 0;
  // Whether the reader passes over `Scan::offset` rows without reading them; otherwise the cursor reads and drops them.
  virtual bool SkipsRows() const { return false; }
  virtual HRESULT Count(std::string_view where, int64_t& count) = 0;
  virtual HRESULT Evaluate(int64_t object_id, std::string_view expression, FieldValue& value) = 0;
  virtual HRESULT OpenWriter(const Fields& fields, std::unique_ptr<RowWriter>& writer) = 0;
  virtual HRESULT UpdateRow(const Fields& fields, const Row& row) = 0;
  virtual HRESULT DeleteRow(int64_t object_id) = 0;

  // Each change of fields is followed by `ApplyTracking`.
  virtual HRESULT AddField(const Field& field) = 0;
  virtual HRESULT DeleteField(const std::string& name) = 0;
  virtual HRESULT RenameField(const std::string& name, const std::string& new_name) = 0;
  virtual HRESULT ApplyTracking(const TableDefinition&) { return S_OK; }

  virtual HRESULT GetIndexes(std::vector<Index>& indexes) = 0;
  virtual HRESULT AddIndex(const Index& index) = 0;
  virtual HRESULT DeleteIndex(const Index& index) = 0;
  virtual HRESULT RebuildSpatialIndex() = 0;

  virtual HRESULT GetMetadata(std::string& xml) = 0;
  virtual HRESULT SetMetadata(std::string_view xml) = 0;
  virtual HRESULT Drop() = 0;
  // With what carries its name; the catalog is the caller's. E_NOTIMPL where the format cannot.
  virtual HRESULT Rename(const std::string& /*new_name*/) {
    return Fail(E_NOTIMPL, "Tables of this kind of workspace cannot be renamed.");
  }
};

enum class ItemKind {
  kTable,
  kDomain,
  kRelationship,
  kReplica,
  kUtilityNetwork,
  kAttributeRule,
  kNetworkDiagram,
  kParcelFabric
};

class Store {
 public:
  virtual ~Store() = default;

  // Unqualified, as tables and feature classes.
  virtual HRESULT ListTables(std::vector<DatasetName>& names) = 0;
  // The listed table of that name, in any case; S_FALSE when there is none. A store that holds many tables answers
  // without listing them all.
  virtual HRESULT FindTable(std::string_view name, DatasetName& found);
  virtual HRESULT OpenTable(const std::string& name, std::unique_ptr<TableStore>& table) = 0;
  virtual HRESULT CreateTable(const std::string& name, const Fields& fields, const CreateTableOptions& options,
                              std::unique_ptr<TableStore>& table) = 0;

  // The catalog: JSON documents by kind and name, in any case. A store without one reads as empty.
  virtual bool HasCatalog() const = 0;
  virtual HRESULT ReadItems(ItemKind kind, std::vector<JsonObject>& items) = 0;
  virtual HRESULT ReadItem(ItemKind kind, std::string_view name, JsonObject& item) = 0;  // S_FALSE when absent.
  virtual HRESULT WriteItem(ItemKind kind, std::string_view name, const JsonObject& item) = 0;
  virtual HRESULT DeleteItem(ItemKind kind, std::string_view name) = 0;
  // Where the tables' lock files lie; empty when none are kept.
  virtual FileSystemPath LockFolder() const = 0;

  // A table over a query, and the integer key columns of a table by its stored name; only a PostgreSQL store has them.
  virtual HRESULT OpenQuery(const QueryTableDefinition& definition, std::unique_ptr<TableStore>& table);
  virtual HRESULT GetIntegerKeyColumns(const std::string& name, std::vector<std::string>& columns);

  // Fails, saying so, when the server of a database store gives no answer to a new connection; S_OK for files.
  virtual HRESULT CheckServerAnswers() { return S_OK; }

  // Null unless the store is a database.
  virtual Database* Sql() { return nullptr; }
  // Null unless the store is a PostgreSQL database.
  virtual WarehouseStore* Warehouse() { return nullptr; }
};

const char* ItemKindName(ItemKind kind);

// A store that is `read_only` writes nothing, and fails every change with E_ACCESSDENIED.
HRESULT OpenSqliteStore(WorkspaceKind kind, const FileSystemPath& path, bool create, bool read_only,
                        std::unique_ptr<Store>& store);
HRESULT OpenOgrStore(WorkspaceKind kind, const FileSystemPath& path, bool create, bool read_only,
                     std::unique_ptr<Store>& store);
// A PostgreSQL database through GDAL, read only; `keywords` are libpq's ("host", "dbname", "password"...).
HRESULT OpenPostgresStore(const PropertySet& keywords, std::unique_ptr<Store>& store);
// Delimited text files, read only.
HRESULT OpenTextFileStore(const FileSystemPath& folder, const TextFileOptions& options, std::unique_ptr<Store>& store);
// Rows that are made as they are read: `open` starts them anew from the first, each with its object ID first and
// all the fields, and `count` counts them.
struct RowSource {
  std::function<HRESULT(std::unique_ptr<RowReader>&)> open;
  std::function<HRESULT(int64_t&)> count;
};
// One table of the rows of `rows`, read only, beside the files of `folder`.
HRESULT OpenRowsStore(const FileSystemPath& folder, std::string name, Fields fields, RowSource rows,
                      std::unique_ptr<Store>& store);
HRESULT RefuseChangeOfReadOnly(std::string_view path);

// Makes several changes one where the store can; in plain files each takes effect at once.
class AtomicChange {
 public:
  HRESULT Start(Workspace& workspace) { return workspace.IsDatabase() ? session_.Start(workspace) : S_OK; }
  HRESULT Commit() { return session_.Save(); }

 private:
  EditSession session_;
};

HRESULT RequireCatalog(Workspace& workspace, std::string_view feature);

}  // namespace zandrel
