#include "platform/geodatabase/internal/sqlite/sqlite_store.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/idle_connections.h"
#include "platform/geodatabase/internal/sqlite/sqlite_table.h"
#include "platform/geodatabase/service_items.h"

namespace zandrel {
namespace {

constexpr const char* kCatalogSchema[] = {
    "CREATE TABLE IF NOT EXISTS GDB_Items (kind TEXT NOT NULL, name TEXT NOT NULL COLLATE NOCASE,"
    " definition TEXT NOT NULL, PRIMARY KEY (kind, name))",
    "CREATE TABLE IF NOT EXISTS GDB_State (id INTEGER PRIMARY KEY, generation INTEGER NOT NULL, origin TEXT)",
    "INSERT OR IGNORE INTO GDB_State VALUES (1, 0, NULL)",
    "CREATE TABLE IF NOT EXISTS GDB_Changes (dataset TEXT NOT NULL COLLATE NOCASE, object_id INTEGER NOT NULL,"
    " global_id TEXT, inserted INTEGER NOT NULL, inserted_by TEXT, changed INTEGER NOT NULL, changed_by TEXT,"
    " deleted INTEGER NOT NULL, PRIMARY KEY (dataset, object_id))",
    "CREATE INDEX IF NOT EXISTS GDB_Changes_changed ON GDB_Changes (dataset, changed)",
};

// Another change takes moments; one that lasts longer belongs to a connection that waits for this one.
constexpr auto kLongestChangeOfOthers = std::chrono::seconds(60);

HRESULT TakeTurn(File& lock, const std::string& path) {
  const auto deadline = std::chrono::steady_clock::now() + kLongestChangeOfOthers;
  while (true) {
    const HRESULT hr = lock.TryLock(File::LockKind::kExclusive);
    if (hr != E_SHARINGVIOLATION) return hr;
    if (std::chrono::steady_clock::now() > deadline) {
      return Fail(E_SHARINGVIOLATION, "Another connection has been changing the tables of '{}' for a minute.", path);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// An open of a database that is there fails for a passing reason while another connection holds it, as in the moment
// in which the last connection of a WAL database resets its log: the open is tried again, for as long as a connection
// waits for another's lock.
constexpr auto kLongestPassingFailure = std::chrono::seconds(10);
constexpr auto kPauseBeforeRetry = std::chrono::milliseconds(20);

// Only a database can be held by another connection: a file that is none, or is not there, fails at once.
bool IsDatabase(const std::string& path) {
  constexpr std::string_view kHeader{"SQLite format 3\0", 16};
  if (path.starts_with("/vsi")) return false;
  const PreservedErrorInfo preserved;
  File file;
  std::string start(kHeader.size(), '\0');
  return SUCCEEDED(file.Open(FileSystemPath(path), File::Mode::kRead)) &&
         SUCCEEDED(file.ReadAt(0, start.data(), start.size())) && start == kHeader;
}

// The last connection to close a WAL database deletes its log and its shared index, unless told to keep them. It may
// be wrong to think itself the last: any close of a file on the database in another process, as by GDAL's check of a
// file's header, or by ours above, drops all of that process's locks on it, and so the sign that it still has
// connections. Those would go on with an index that nobody writes any more, and read old rows, miss new tables, or find
// the database "malformed". Kept, the log and the index stay the ones that every connection shares.
void KeepLogOnClose(GDALDataset& dataset) {
  if (auto* connection = static_cast<sqlite3*>(dataset.GetInternalHandle("SQLITE_HANDLE"))) {
    int keep = 1;
    sqlite3_file_control(connection, "main", SQLITE_FCNTL_PERSIST_WAL, &keep);
  }
}

// Whether a database is a GeoPackage that lists no table that it holds, which GDAL does not take for a GeoPackage at
// all, as after every table of one was dropped.
bool HoldsNoTable(const std::string& path) {
  sqlite3* connection = nullptr;
  bool none = false;
  if (sqlite3_open_v2(path.c_str(), &connection, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(connection,
                           "SELECT count(*) FROM gpkg_contents WHERE table_name COLLATE NOCASE IN"
                           " (SELECT name FROM sqlite_master WHERE type IN ('table', 'view'))",
                           -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
      none = sqlite3_column_int64(statement, 0) == 0;
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(connection);
  return none;
}

HRESULT OpenWaiting(WorkspaceKind kind, const std::string& path, Access access, GdalDataset& dataset) {
  const auto deadline = std::chrono::steady_clock::now() + kLongestPassingFailure;
  while (true) {
    const HRESULT hr = OpenDataset(kind, path, access, dataset);
    if (SUCCEEDED(hr)) KeepLogOnClose(*dataset);
    if (SUCCEEDED(hr) || !IsDatabase(path)) return hr;
    if (HoldsNoTable(path)) return Fail(E_FAIL, "The GeoPackage '{}' holds no table.", path);
    if (std::chrono::steady_clock::now() > deadline) return hr;
    std::this_thread::sleep_for(kPauseBeforeRetry);
  }
}

// A transaction's first statement is a write, which waits its turn behind another connection's writes: one that read
// first could not then write once another had, and would fail at once as locked.
HRESULT TakeWriteLock(GDALDataset& dataset) {
  auto* connection = static_cast<sqlite3*>(dataset.GetInternalHandle("SQLITE_HANDLE"));
  return connection ? Database(connection).Execute("DELETE FROM gpkg_contents WHERE 0") : S_OK;
}

// The service items of a mobile geodatabase are a table of it, also where the program that wrote the file did not
// list them in gpkg_contents.
constexpr char kListedTables[] =
    "SELECT table_name, data_type FROM gpkg_contents WHERE data_type IN ('features', 'attributes')"
    " UNION ALL SELECT name, 'attributes' FROM sqlite_master WHERE type = 'table' AND name = ?1 COLLATE NOCASE"
    " AND NOT EXISTS (SELECT 1 FROM gpkg_contents WHERE table_name = ?1 COLLATE NOCASE)";

DatasetName ListedTable(const Row& row) {
  return {TextOf(row[0]), TextOf(row[1]) == "features" ? DatasetType::kFeatureClass : DatasetType::kTable};
}

}  // namespace

SqliteStore::SqliteStore(WorkspaceKind kind, std::string path, bool read_only)
    : kind_(kind), path_(std::move(path)), read_only_(read_only) {}

SqliteStore::~SqliteStore() {
  dataset_.reset();
  if (kind_ == WorkspaceKind::kMemory) VSIUnlink(path_.c_str());
}

HRESULT SqliteStore::Open(bool create) {
  if (create) {
    GdalDataset created;
    RETURN_IF_FAILED(CreateDataset(kind_, path_, created));
  }
  // A new connection shares the index of the log with those that this process has: the waiting ones that read a
  // deleted log are closed first.
  if (!create && kind_ != WorkspaceKind::kMemory) CloseOrphanedIdleConnections(path_);
  // Opened for reading only when it cannot be changed: a read-only connection cannot open a WAL database at every
  // moment at which one that may write can.
  if (read_only_ || !MayWrite(path_) || FAILED(OpenWaiting(kind_, path_, Access::kUpdate, dataset_))) {
    RETURN_IF_FAILED(OpenWaiting(kind_, path_, Access::kRead, dataset_));
  }
  auto* connection = static_cast<sqlite3*>(dataset_->GetInternalHandle("SQLITE_HANDLE"));
  if (!connection) return Fail(E_NOTIMPL, "This version of GDAL does not share its connection to '{}'.", path_);
  database_ = std::make_unique<Database>(connection);

  has_catalog_ = database_->HasTable("GDB_Items");
  if (!has_catalog_ && kind_ != WorkspaceKind::kGeoPackage && !read_only_) RETURN_IF_FAILED(CreateCatalog());
  if (has_catalog_) database_->CountGenerations();
  return S_OK;
}

HRESULT SqliteStore::CreateCatalog() {
  // Many processes share an enterprise geodatabase, and its readers must not hold up its writers.
  if (kind_ == WorkspaceKind::kEnterprise) RETURN_IF_FAILED(database_->Execute("PRAGMA journal_mode = WAL"));
  RETURN_IF_FAILED(database_->Begin());
  for (const char* statement : kCatalogSchema) RETURN_IF_FAILED(database_->Execute(statement));
  has_catalog_ = true;
  return database_->Commit();
}

HRESULT SqliteStore::OpenAfresh(Access access, GdalDataset& dataset) const {
  if (access == Access::kUpdate && read_only_) return RefuseChangeOfReadOnly(path_);
  if (access == Access::kUpdate && database_->InTransaction()) {
    return Fail(E_FAIL, "The tables of '{}' are being edited.", path_);
  }
  return OpenWaiting(kind_, path_, access, dataset);
}

HRESULT SqliteStore::OpenForChange(File& lock, GdalDataset& dataset) const {
  // Only a geodatabase with a catalog is shared between processes; it has a folder for its locks.
  if (const FileSystemPath folder = LockFolder(); !folder.IsEmpty() && !read_only_) {
    IgnoreFailure(folder.CreateDirectories());
    RETURN_IF_FAILED(lock.Open(folder / "gdal-tables.lock", File::Mode::kOpenOrCreate));
    RETURN_IF_FAILED(TakeTurn(lock, path_));
  }
  // Opened under the lock, the connection sees what the last change made.
  RETURN_IF_FAILED(OpenAfresh(Access::kUpdate, dataset));
  // It waits for the writers of rows, as the store's own connection does.
  if (auto* connection = static_cast<sqlite3*>(dataset->GetInternalHandle("SQLITE_HANDLE"))) {
    const Database waiting(connection);
  }
  return S_OK;
}

HRESULT SqliteStore::ListTables(std::vector<DatasetName>& names) {
  std::vector<Row> rows;
  RETURN_IF_FAILED(database_->Query(kListedTables, {std::string(kServiceItemsTable)}, rows));
  names.clear();
  for (const Row& row : rows) names.push_back(ListedTable(row));
  return S_OK;
}

HRESULT SqliteStore::FindTable(std::string_view name, DatasetName& found) {
  // A name in the case in which it is listed is found through the key of gpkg_contents; another case is compared with
  // every table's name.
  std::vector<Row> rows;
  RETURN_IF_FAILED(
      database_->Query("SELECT table_name, data_type FROM gpkg_contents WHERE table_name = ?"
                       " AND data_type IN ('features', 'attributes')",
                       {std::string(name)}, rows));
  if (!rows.empty()) {
    found = ListedTable(rows.front());
    return S_OK;
  }
  const std::string named = fmt::format("SELECT * FROM ({}) WHERE table_name = ?2 COLLATE NOCASE", kListedTables);
  RETURN_IF_FAILED(database_->Query(named, {std::string(kServiceItemsTable), std::string(name)}, rows));
  // SQLite folds the case of ASCII letters only.
  const bool ascii = std::ranges::all_of(name, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (rows.empty()) return ascii ? S_FALSE : Store::FindTable(name, found);
  found = ListedTable(rows.front());
  return S_OK;
}

HRESULT SqliteStore::OpenTable(const std::string& name, std::unique_ptr<TableStore>& table) {
  table = std::make_unique<SqliteTable>(*this, name);
  return S_OK;
}

HRESULT SqliteStore::CreateTable(const std::string& name, const Fields& fields, const CreateTableOptions& options,
                                 std::unique_ptr<TableStore>& table) {
  File lock;
  GdalDataset dataset;
  RETURN_IF_FAILED(OpenForChange(lock, dataset));
  // The table, its fields and its rows in the GeoPackage's own tables are made in one transaction: a write that fails
  // part way, on a full disk, leaves no table that the GeoPackage does not list, whose name a rerun could not take.
  if (dataset->StartTransaction() != OGRERR_NONE)
    return FailFromGdal(fmt::format("Cannot create the table '{}'", name));
  HRESULT hr = TakeWriteLock(*dataset);
  OGRLayer* layer = nullptr;
  if (SUCCEEDED(hr)) hr = CreateLayer(kind_, *dataset, name, fields, options, layer);
  if (SUCCEEDED(hr) && dataset->CommitTransaction() != OGRERR_NONE) {
    hr = FailFromGdal(fmt::format("Cannot create the table '{}'", name));
  }
  if (FAILED(hr)) {
    const PreservedErrorInfo preserved;
    dataset->RollbackTransaction();
    return hr;
  }
  dataset.reset();
  return OpenTable(name, table);
}

HRESULT SqliteStore::ReadItems(ItemKind kind, std::vector<JsonObject>& items) {
  items.clear();
  if (!has_catalog_) return S_OK;
  std::vector<Row> rows;
  RETURN_IF_FAILED(
      database_->Query("SELECT definition FROM GDB_Items WHERE kind = ? ORDER BY rowid", {ItemKindName(kind)}, rows));
  for (const Row& row : rows) RETURN_IF_FAILED(JsonObject::Parse(TextOf(row[0]), items.emplace_back()));
  return S_OK;
}

HRESULT SqliteStore::ReadItem(ItemKind kind, std::string_view name, JsonObject& item) {
  if (!has_catalog_) return S_FALSE;
  FieldValue definition;
  const HRESULT hr = database_->QueryValue("SELECT definition FROM GDB_Items WHERE kind = ? AND name = ?",
                                           {ItemKindName(kind), std::string(name)}, definition);
  return hr == S_OK ? JsonObject::Parse(TextOf(definition), item) : hr;
}

HRESULT SqliteStore::WriteItem(ItemKind kind, std::string_view name, const JsonObject& item) {
  if (read_only_) return RefuseChangeOfReadOnly(path_);
  if (!has_catalog_) return S_FALSE;
  return database_->Execute("INSERT INTO GDB_Items VALUES (?1, ?2, ?3) ON CONFLICT DO UPDATE SET definition = ?3",
                            {ItemKindName(kind), std::string(name), item.ToString()});
}

HRESULT SqliteStore::DeleteItem(ItemKind kind, std::string_view name) {
  if (read_only_) return RefuseChangeOfReadOnly(path_);
  if (!has_catalog_) return S_FALSE;
  return database_->Execute("DELETE FROM GDB_Items WHERE kind = ? AND name = ?",
                            {ItemKindName(kind), std::string(name)});
}

FileSystemPath SqliteStore::LockFolder() const {
  return has_catalog_ && kind_ != WorkspaceKind::kMemory ? FileSystemPath(path_ + ".locks") : FileSystemPath();
}

HRESULT OpenSqliteStore(WorkspaceKind kind, const FileSystemPath& path, bool create, bool read_only,
                        std::unique_ptr<Store>& store) {
  const bool in_memory = kind == WorkspaceKind::kMemory;
  auto opened = std::make_unique<SqliteStore>(
      kind, in_memory ? fmt::format("/vsimem/{}.gpkg", Trim(ToString(NewGuid()), "{}")) : path.Native(), read_only);
  RETURN_IF_FAILED(opened->Open(create));
  store = std::move(opened);
  return S_OK;
}

}  // namespace zandrel
