/*
 * Turns a path, a connection string or a set of connection properties into a workspace of one
 * kind, opens or creates the store behind it, and then hands out tables, dataset names and edit
 * sessions on that store. Callers may name a dataset in several ways: StoredName brings a name to
 * the form the store knows, and QualifyName builds the full form that callers get back. Open
 * tables are shared through weak references in open_tables_, and the list of dataset names is kept
 * only while a WorkspaceSchemaCache is active. Creating a table drops that list, and a failed
 * creation is undone before the call returns.
 */
#include "platform/geodatabase/workspace.h"

#include <algorithm>

#include "platform/com/error_info.h"
#include "platform/framework/scope_exit.h"
#include "platform/framework/settings/server_environment.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/catalog/domains.h"
#include "platform/geodatabase/connection_string.h"
#include "platform/geodatabase/field_checker.h"
#include "platform/geodatabase/internal/sql_dialect.h"
#include "platform/geodatabase/internal/sqlite/database.h"
#include "platform/geodatabase/internal/store.h"
#include "platform/geodatabase/internal/table_definition.h"

namespace zandrel {
namespace {

// Workspace::Open takes the first extension that matches. The .shp and .dbf of one dataset lead to
// the same kind, as do .geojson and .json.
constexpr std::pair<std::string_view, WorkspaceKind> kKindsByExtension[] = {
    {".gvx", WorkspaceKind::kEnterprise},  {".gdb", WorkspaceKind::kFileGeodatabase},
    {".gpkg", WorkspaceKind::kGeoPackage}, {".geodatabase", WorkspaceKind::kMobileGeodatabase},
    {".shp", WorkspaceKind::kShapefile},   {".dbf", WorkspaceKind::kShapefile},
    {".csv", WorkspaceKind::kText},        {".geojson", WorkspaceKind::kGeoJson},
    {".json", WorkspaceKind::kGeoJson},
};

// For these kinds the workspace is a folder of files and not a single file. Workspace::Open
// therefore turns a file's path into its folder, and Workspace::Create accepts a folder that
// already exists.
bool IsPlainFolder(WorkspaceKind kind) { return kind == WorkspaceKind::kShapefile || kind == WorkspaceKind::kText; }

// Expects an absolute path from its callers. The check for existence is left out when creating,
// because Workspace::Create makes its own, with exceptions for some kinds.
HRESULT OpenStore(WorkspaceKind kind, const FileSystemPath& path, bool create, bool read_only,
                  std::unique_ptr<Store>& store) {
  if (!create && !path.Exists()) return Fail(E_FILENOTFOUND, "The workspace '{}' does not exist.", path.Text());
  // What is left after these exclusions goes to SQLite, among it workspaces in memory, enterprise
  // files, GeoPackages and mobile geodatabases. A new kind that GDAL should read must be added to
  // the exclusions, or it is opened as a SQLite database.
  const bool is_sqlite =
      !IsPlainFolder(kind) && kind != WorkspaceKind::kFileGeodatabase && kind != WorkspaceKind::kGeoJson;
  return is_sqlite ? OpenSqliteStore(kind, path, create, read_only, store)
                   : OpenOgrStore(kind, path, create, read_only, store);
}

// Guards code that goes on to use the store's Sql(), which is null for a store without SQL.
HRESULT RequireDatabase(const Workspace& workspace) {
  return workspace.IsDatabase() ? S_OK : Fail(E_NOTIMPL, "'{}' is not a database.", workspace.Path().Text());
}

// Appends the fields of a new table to `fields`, which both callers pass empty, and leaves
// `wanted` as it was. On failure `fields` may be partly filled, so the caller must drop it.
HRESULT CompleteFields(Workspace& workspace, const Fields& wanted, Fields& fields) {
  for (const Field& field : wanted) {
    const bool only_one =
        field.type == FieldType::kOID || field.type == FieldType::kGeometry || field.type == FieldType::kGlobalID;
    // Looks among the fields accepted so far, so the second of a type is the one refused: an OID,
    // a text and another OID fail at the third field.
    if (only_one && FindField(fields, field.type) >= 0) {
      return Fail(E_INVALIDARG, "A table can have only one field of the type {}.", FieldTypeToString(field.type));
    }
    fields.push_back(WithImpliedProperties(field));
    // The default is converted in the copy just appended, not in the caller's field.
    RETURN_IF_FAILED(ConvertValue(field, fields.back().default_value));
    // Domains are checked only where the store has a catalog.
    if (workspace.IsGeodatabase()) RETURN_IF_FAILED(CheckDomainFits(workspace, field.domain, field));
  }
  const FieldChecker checker(workspace.Kind());
  RETURN_IF_FAILED(checker.Check(fields));
  // The added field has not been through the checker yet, so the whole list passes through
  // Validate again.
  if (FindField(fields, FieldType::kOID) < 0) {
    fields.push_back(WithImpliedProperties({"OBJECTID", FieldType::kOID}));
    fields = checker.Validate(fields);
    // Moves the added field from the end to the front and keeps the order of the others: NAME,
    // SHAPE, OBJECTID becomes OBJECTID, NAME, SHAPE. This relies on Validate leaving the added
    // field last.
    std::rotate(fields.begin(), fields.end() - 1, fields.end());
  }
  return S_OK;
}

}  // namespace

// The parameter `path` has been moved from when the body runs, so the body reads path_. The
// properties set here are a starting point that OpenPostgres and OpenFromProperties replace or add
// to.
Workspace::Workspace(WorkspaceKind kind, FileSystemPath path, std::unique_ptr<Store> store)
    : kind_(kind), path_(std::move(path)), store_(std::move(store)) {
  if (kind == WorkspaceKind::kEnterprise) {
    connection_ = EnterpriseConnection(path_);
  } else {
    connection_.Set(ConnectionProperty::kDatabase, path_.Text());
  }
}

Workspace::~Workspace() = default;

// The extension decides the kind. A file with an unknown one is refused, while any other path is
// taken for a folder of shapefiles; if nothing is there, OpenStore reports it as missing.
HRESULT Workspace::Open(const FileSystemPath& path, WorkspacePtr& workspace, WorkspaceAccess access) {
  for (const auto& [extension, kind] : kKindsByExtension) {
    // For /data/roads.shp the workspace is the folder /data, whereas a .gpkg is itself the
    // workspace. The path is made absolute first, so that a bare "roads.shp" has a parent too.
    if (path.HasExtension(extension))
      return Open(kind, IsPlainFolder(kind) ? path.Absolute().Parent() : path, workspace, access);
  }
  if (path.IsFile()) return Fail(E_INVALIDARG, "'{}' is not of a known kind of workspace.", path.Text());
  return Open(WorkspaceKind::kShapefile, path, workspace, access);
}

HRESULT Workspace::Open(WorkspaceKind kind, const FileSystemPath& path, WorkspacePtr& workspace,
                        WorkspaceAccess access) {
  if (kind == WorkspaceKind::kMemory) return Fail(E_INVALIDARG, "A workspace in memory can only be created.");
  // A .gvx file holds a connection string, so the workspace that results may be of another kind,
  // such as PostgreSQL.
  if (kind == WorkspaceKind::kEnterprise && path.HasExtension(".gvx")) {
    std::string connection_string;
    RETURN_IF_FAILED(path.Read(connection_string));
    return OpenFromString(connection_string, workspace, access);
  }
  std::unique_ptr<Store> store;
  RETURN_IF_FAILED(OpenStore(kind, path.Absolute(), /*create=*/false, access == WorkspaceAccess::kReadOnly, store));
  // The caller's pointer changes only once the store is open. A workspace has to be owned by a
  // shared pointer, because OpenTable, CreateTable and EditSession::Start call shared_from_this on
  // it.
  workspace.reset(new Workspace(kind, path.Absolute(), std::move(store)));
  return S_OK;
}

// Opens a folder of text files with the caller's options, which the general Open has no way to
// pass on.
HRESULT Workspace::OpenTextFiles(const FileSystemPath& folder, const TextFileOptions& options,
                                 WorkspacePtr& workspace) {
  if (!folder.IsDirectory()) return Fail(E_FILENOTFOUND, "The folder '{}' does not exist.", folder.Text());
  std::unique_ptr<Store> store;
  RETURN_IF_FAILED(OpenTextFileStore(folder.Absolute(), options, store));
  workspace.reset(new Workspace(WorkspaceKind::kText, folder.Absolute(), std::move(store)));
  return S_OK;
}

HRESULT Workspace::OpenFromString(std::string_view connection_string, WorkspacePtr& workspace, WorkspaceAccess access) {
  PropertySet connection;
  RETURN_IF_FAILED(ParseConnectString(connection_string, connection));
  return OpenFromProperties(connection, workspace, access);
}

// Tries three forms in turn: the id of a registered data store, a PostgreSQL connection, and the
// path of a database file. An id is resolved to its registered connection string, and the method
// then starts over with the properties of that string.
HRESULT Workspace::OpenFromProperties(const PropertySet& connection, WorkspacePtr& workspace, WorkspaceAccess access) {
  if (const std::string item_id = DataStoreIdOf(connection); !item_id.empty()) {
    std::string registered;
    RETURN_IF_FAILED(ResolveDataStoreId(item_id, registered));
    PropertySet resolved;
    RETURN_IF_FAILED(ParseConnectString(registered, resolved));
    return OpenFromProperties(resolved, workspace, access);
  }
  if (IsPostgresConnection(connection)) {
    PropertySet keywords;
    RETURN_IF_FAILED(ToPostgresKeywords(connection, keywords));
    RETURN_IF_FAILED(OpenPostgres(keywords, workspace));
    // The caller's properties are laid over those that OpenPostgres set, so the workspace reports
    // the connection as it was given.
    for (const auto& [name, value] : connection) workspace->connection_.Set(name, value);
    if (connection.Has(ConnectionProperty::kEncryptedPassword))
      workspace->connection_.Remove(ConnectionProperty::kPassword);
    return S_OK;
  }
  const FileSystemPath database = connection[ConnectionProperty::kDatabase].Text();
  // A .gvx is refused here because Open would read it and come back to this method; a connection
  // file that named itself would never end.
  if (database.IsEmpty() || database.HasExtension(".gvx"))
    return Fail(E_INVALIDARG, "The connection names no database.");
  RETURN_IF_FAILED(Open(WorkspaceKind::kEnterprise, database, workspace, access));
  if (connection.Has(ConnectionProperty::kEncryptedPassword))
    workspace->connection_.Remove(ConnectionProperty::kPassword);
  for (const auto& [name, value] : connection) workspace->connection_.Set(name, value);
  return S_OK;
}

HRESULT Workspace::OpenPostgres(std::string_view keywords, WorkspacePtr& workspace) {
  PropertySet parsed;
  RETURN_IF_FAILED(ParsePostgresKeywords(keywords, parsed));
  return OpenPostgres(parsed, workspace);
}

HRESULT Workspace::OpenPostgres(const PropertySet& keywords, WorkspacePtr& workspace) {
  std::unique_ptr<Store> store;
  RETURN_IF_FAILED(OpenPostgresStore(keywords, store));
  const std::string database = keywords["dbname"].Text();
  // A PostgreSQL workspace has no file, so the name of the database takes the place of the path.
  // QualifyName uses it as the first part of each full name.
  workspace.reset(new Workspace(WorkspaceKind::kPostgreSQL, FileSystemPath(database), std::move(store)));
  // The password stays with the store's connection only.
  workspace->connection_ = {};
  workspace->connection_.Set(ConnectionProperty::kDbClient, kPostgresClient);
  workspace->connection_.Set(ConnectionProperty::kInstance, keywords["host"].Text());
  if (keywords.Has("port")) workspace->connection_.Set(ConnectionProperty::kPort, keywords["port"].Text());
  workspace->connection_.Set(ConnectionProperty::kDatabase, database);
  workspace->connection_.Set(ConnectionProperty::kUser, keywords["user"].Text());
  return S_OK;
}

// A workspace in memory gets the fixed path "memory", which is never looked up on disk. Folders of
// shapefiles or texts may exist already, while for the other kinds an existing path is an error,
// so that no database is overwritten.
HRESULT Workspace::Create(WorkspaceKind kind, const FileSystemPath& path, WorkspacePtr& workspace) {
  const FileSystemPath absolute = kind == WorkspaceKind::kMemory ? FileSystemPath("memory") : path.Absolute();
  if (kind != WorkspaceKind::kMemory && !IsPlainFolder(kind) && absolute.Exists()) {
    return Fail(E_ALREADYEXISTS, "The workspace '{}' already exists.", path.Text());
  }
  std::unique_ptr<Store> store;
  RETURN_IF_FAILED(OpenStore(kind, absolute, /*create=*/true, /*read_only=*/false, store));
  workspace.reset(new Workspace(kind, absolute, std::move(store)));
  return S_OK;
}

// Independent of IsDatabase: this asks for a catalog of items, the other for a connection that
// runs SQL.
bool Workspace::IsGeodatabase() const { return store_->HasCatalog(); }

bool Workspace::IsDatabase() const { return store_->Sql() != nullptr; }

// Judges by the table part alone, so an owner or database in front of a GDB_ name does not hide
// it. If the name yields no table part, the whole name is judged.
bool Workspace::ExcludesDataset(const DatasetName& name) const {
  if (!IsGeodatabase()) return false;
  const NameParts parts = ParseTableName(name.name);
  return StartsWithNoCase(parts.table.empty() ? name.name : parts.table, "GDB_");
}

// Examples: "city.public.roads" becomes "roads" and "city.gis.roads" becomes "gis.roads" in
// PostgreSQL; "roads.shp" becomes "roads" among shapefiles; "roads" becomes "roads.csv" among
// texts, where "roads.txt" stays. A stored name must come out unchanged, since FindDataset
// converts again what CreateTable has already converted.
std::string Workspace::StoredName(std::string_view name) const {
  if (kind_ == WorkspaceKind::kEnterprise) return ParseTableName(name).table;
  if (kind_ == WorkspaceKind::kPostgreSQL) {
    // GDAL names a table of the schema "public" alone, and any other as "schema.table".
    const NameParts parts = ParseTableName(name);
    return parts.owner.empty() || EqualsNoCase(parts.owner, "public") ? parts.table : parts.owner + "." + parts.table;
  }
  const bool with_extension = EndsWithNoCase(name, ".shp") || EndsWithNoCase(name, ".dbf");
  if (kind_ == WorkspaceKind::kShapefile && with_extension) name = name.substr(0, name.rfind('.'));
  if (kind_ == WorkspaceKind::kText && !EndsWithNoCase(name, ".csv") && !EndsWithNoCase(name, ".txt")) {
    return std::string(name) + ".csv";
  }
  return std::string(name);
}

// The counterpart of StoredName: in the PostgreSQL database "city", "roads" becomes
// "city.public.roads" and "gis.roads" becomes "city.gis.roads". An empty name stays empty, which
// ReadDatasetNames needs for datasets that lie in no feature dataset.
std::string Workspace::QualifyName(std::string_view name) const {
  if (kind_ == WorkspaceKind::kPostgreSQL && !name.empty()) {
    const NameParts parts = ParseTableName(StoredName(name));
    return fmt::format("{}.{}.{}", path_.Text(), parts.owner.empty() ? "public" : parts.owner, parts.table);
  }
  if (kind_ != WorkspaceKind::kEnterprise || name.empty()) return std::string(name);
  // A dot separates the parts of a full name, so dots within the file's name or the user's become
  // "_": "my.data" gives "my_data".
  return fmt::format("{}.{}.{}", ReplaceAll(path_.BaseName(), ".", "_"),
                     ReplaceAll(connection_[ConnectionProperty::kUser].Text(), ".", "_"), StoredName(name));
}

// Joins the store's list of tables with the catalog's entries for tables and relationships. It
// uses the kept list if there is one but does not fill it; GetDatasetNames does that.
HRESULT Workspace::ReadDatasetNames(std::vector<DatasetName>& names) {
  if (cached_names_) {
    names = *cached_names_;
    return S_OK;
  }
  std::vector<DatasetName> stored;
  std::vector<JsonObject> tables;
  std::vector<JsonObject> relationships;
  RETURN_IF_FAILED(store_->ListTables(stored));
  RETURN_IF_FAILED(store_->ReadItems(ItemKind::kTable, tables));
  RETURN_IF_FAILED(store_->ReadItems(ItemKind::kRelationship, relationships));

  // Compares without case, so a catalog entry "ROADS" finds the stored table "roads". The order of
  // the map is also the order of the result.
  std::map<std::string, DatasetName, LessNoCase> by_name;
  for (const DatasetName& table : stored) by_name[table.name] = table;
  for (const JsonObject& item : tables) {
    const std::string feature_dataset = item["featureDataset"].Text();
    const auto table = by_name.find(item["name"].Text());
    // An entry whose table the store does not list is passed over, so the catalog alone cannot
    // make a table appear.
    if (feature_dataset.empty() || table == by_name.end()) continue;
    table->second.feature_dataset = feature_dataset;
    // A feature dataset is derived from the tables in it; emplace adds it for the first of them
    // and changes nothing for the rest.
    by_name.emplace(feature_dataset, DatasetName{feature_dataset, DatasetType::kFeatureDataset});
  }
  // A relationship class lies in the feature dataset of its origin table, so this loop must follow
  // the one that fills those in.
  for (const JsonObject& item : relationships) {
    const auto origin = by_name.find(item["origin"].Text());
    const std::string feature_dataset = origin == by_name.end() ? "" : origin->second.feature_dataset;
    by_name[item["name"].Text()] = {item["name"].Text(), DatasetType::kRelationshipClass, feature_dataset};
  }

  names.clear();
  for (const auto& [key, dataset] : by_name) {
    // Names are qualified only at the end, because the lookups above work with stored names.
    names.push_back({QualifyName(dataset.name), dataset.type, QualifyName(dataset.feature_dataset)});
  }
  return S_OK;
}

HRESULT Workspace::GetDatasetNames(DatasetType type, std::vector<DatasetName>& names) {
  RETURN_IF_FAILED(ReadDatasetNames(names));
  // The list is kept before the filter below is applied; otherwise a call for one type would leave
  // a shortened list for calls that want another.
  if (schema_cache_scopes_ > 0 && !cached_names_) cached_names_ = names;
  std::erase_if(names, [&](const DatasetName& name) { return type != DatasetType::kAny && name.type != type; });
  return S_OK;
}

// Returns S_FALSE, which is a success code, when nothing matches. RETURN_IF_FAILED lets it
// through, so callers must compare the result themselves.
HRESULT Workspace::FindDataset(std::string_view name, DatasetType type, DatasetName& found) {
  std::vector<DatasetName> names;
  RETURN_IF_FAILED(GetDatasetNames(type, names));
  // Both sides are compared in full form: in the database "city", "roads", "public.roads" and
  // "city.public.roads" all look for "city.public.roads".
  const std::string wanted = QualifyName(StoredName(name));
  const auto match =
      std::ranges::find_if(names, [&](const DatasetName& each) { return EqualsNoCase(each.name, wanted); });
  if (match == names.end()) return S_FALSE;
  found = *match;
  return S_OK;
}

// Callers that ask for the same table while someone still holds it share one Table object. The
// reference kept here is weak, so it does not keep a table open by itself.
HRESULT Workspace::OpenTable(std::string_view name, TablePtr& table) {
  const std::string key = ToLower(StoredName(name));
  if (const auto open = open_tables_.find(key); open != open_tables_.end() && !open->second.expired()) {
    table = open->second.lock();
    return S_OK;
  }

  DatasetName match;
  const HRESULT found = store_->FindTable(StoredName(name), match);
  RETURN_IF_FAILED(found);
  // S_FALSE means that the store has no such table, which is turned into an error here.
  if (found == S_FALSE) {
    return Fail(GDB_E_DATASET_NOT_FOUND, "The table '{}' was not found in '{}'.", name, path_.Text());
  }
  TablePtr opened(new Table(shared_from_this(), match.name));
  RETURN_IF_FAILED(store_->OpenTable(match.name, opened->store_));
  RETURN_IF_FAILED(opened->Load());
  // Entered only after Load has succeeded, so a half-opened table is never handed to a later
  // caller.
  open_tables_[key] = table = std::move(opened);
  return S_OK;
}

// The null check comes first, so a refused call leaves the present scope active. Deactivate then
// ends that scope, so that one object never counts twice.
HRESULT WorkspaceSchemaCache::Activate(const WorkspacePtr& workspace, std::string_view owner) {
  if (!workspace) return Fail(E_POINTER, "The schema cache of '{}' needs a workspace.", owner);
  Deactivate();
  workspace_ = workspace;
  ++workspace_->schema_cache_scopes_;
  return S_OK;
}

// The names are dropped when the last scope ends: with two active, the first to leave lowers the
// count to 1 and the list stays. A second call does nothing, as workspace_ is null by then.
void WorkspaceSchemaCache::Deactivate() {
  if (!workspace_) return;
  if (--workspace_->schema_cache_scopes_ == 0) workspace_->cached_names_.reset();
  workspace_ = nullptr;
}

// The table is not entered in open_tables_: each call runs the query anew, and a name such as the
// default "query" cannot be mistaken for that of a stored table.
HRESULT Workspace::OpenQueryTable(const QueryTableDefinition& definition, TablePtr& table) {
  if (Trim(definition.query).empty()) return Fail(E_INVALIDARG, "The query table '{}' has no query.", definition.name);
  TablePtr opened(new Table(shared_from_this(), definition.name.empty() ? "query" : definition.name));
  RETURN_IF_FAILED(store_->OpenQuery(definition, opened->store_));
  RETURN_IF_FAILED(opened->Load());
  table = std::move(opened);
  return S_OK;
}

HRESULT Workspace::CheckServerAnswers() { return store_->CheckServerAnswers(); }

HRESULT Workspace::GetIntegerKeyColumns(std::string_view table, std::vector<std::string>& columns) {
  columns.clear();
  return store_->GetIntegerKeyColumns(StoredName(table), columns);
}

// The catalog's entry of a table that the store has just made, and what the table reads of it. A step that fails, on a
// full disk say, drops the table, its entry and its lock files again: a table that no caller holds, under a name that a
// second attempt cannot take, would stay for good.
HRESULT Workspace::FinishCreatedTable(Table& created, const TableDefinition& definition, bool index_global_ids) {
  HRESULT hr =
      store_->WriteItem(ItemKind::kTable, created.stored_name_, ToCatalogItem(created.stored_name_, definition));
  if (SUCCEEDED(hr)) hr = created.Load();
  if (SUCCEEDED(hr) && index_global_ids) hr = created.IndexGlobalIds();
  if (FAILED(hr)) {
    // Keeps the error information of the step that failed, which the clean-up calls below could
    // otherwise replace with their own.
    const PreservedErrorInfo preserved;
    IgnoreFailure(created.store_->Drop());
    IgnoreFailure(store_->DeleteItem(ItemKind::kTable, created.stored_name_));
    created.RemoveLockFiles();
  }
  return hr;
}

HRESULT Workspace::CreateTable(std::string_view name, const Fields& fields, TablePtr& table,
                               const CreateTableOptions& options) {
  const std::string stored = StoredName(name);
  // A name that the checker would alter is refused, so a table is never made under a name other
  // than the one asked for.
  if (FieldChecker(kind_).ValidateTableName(stored) != stored) {
    return Fail(E_INVALIDARG, "'{}' is not a valid table name.", name);
  }
  DatasetName existing;
  // Looks among datasets of every type, since a feature dataset or relationship class of the same
  // name is also a conflict.
  const HRESULT found = FindDataset(stored, DatasetType::kAny, existing);
  RETURN_IF_FAILED(found);
  if (found == S_OK) return Fail(E_ALREADYEXISTS, "The dataset '{}' already exists.", existing.name);
  // This hook can stop the creation by failing. The guard below does not exist yet at that point,
  // so table_not_made_ is called only for failures after the hook has let the table through.
  if (before_create_table_) RETURN_IF_FAILED(before_create_table_(stored));
  // Every failure below leaves no table made by this call: the store's creation is one step, and a table that it made
  // is dropped again when its entry cannot be finished.
  ScopeExit not_made([&] {
    if (!table_not_made_) return;
    const PreservedErrorInfo preserved;
    table_not_made_(stored);
  });

  // The catalog holds the feature dataset's bare name; ReadDatasetNames qualifies it again when it
  // is listed.
  TableDefinition definition{.feature_dataset = ParseTableName(options.feature_dataset).table};
  RETURN_IF_FAILED(CompleteFields(*this, fields, definition.fields));
  TablePtr created(new Table(shared_from_this(), stored));
  RETURN_IF_FAILED(store_->CreateTable(stored, definition.fields, {definition.feature_dataset, options.spatial_index},
                                       created->store_));
  if (const HRESULT hr = FinishCreatedTable(*created, definition, true); FAILED(hr)) return hr;
  not_made.Dismiss();
  // A list kept by an active schema cache lacks the new table, so it must be read again.
  cached_names_.reset();
  open_tables_[ToLower(stored)] = table = std::move(created);
  return S_OK;
}

// Differs from CreateTable in that it demands the GDB_ prefix, calls neither hook and does not
// index global ids.
HRESULT Workspace::CreateSystemTable(std::string_view name, const Fields& fields, TablePtr& table) {
  if (!StartsWithNoCase(name, "GDB_") || !FileSystemPath::IsPlainName(name)) {
    return Fail(E_INVALIDARG, "'{}' is not the name of a table of the geodatabase's own.", name);
  }
  const std::string stored = StoredName(name);
  DatasetName existing;
  const HRESULT found = FindDataset(stored, DatasetType::kAny, existing);
  RETURN_IF_FAILED(found);
  if (found == S_OK) return Fail(E_ALREADYEXISTS, "The dataset '{}' already exists.", existing.name);
  TableDefinition definition;
  RETURN_IF_FAILED(CompleteFields(*this, fields, definition.fields));
  TablePtr created(new Table(shared_from_this(), stored));
  RETURN_IF_FAILED(store_->CreateTable(stored, definition.fields, {}, created->store_));
  if (const HRESULT hr = FinishCreatedTable(*created, definition, false); FAILED(hr)) return hr;
  cached_names_.reset();
  open_tables_[ToLower(stored)] = table = std::move(created);
  return S_OK;
}

HRESULT Workspace::ExecuteSql(std::string_view statement, const std::vector<FieldValue>& values) {
  EditSession session;
  // Start refuses a workspace without SQL, so Sql() is not null on the next line.
  RETURN_IF_FAILED(session.Start(*this));
  RETURN_IF_FAILED(store_->Sql()->Execute(TranslateSql(statement, SqlDialect::kSqlite), values));
  return session.Save();
}

// The name set on the workspace goes first, then the user logged in to the server, then the
// connection's user.
std::string Workspace::Editor() const {
  if (!editor_.empty()) return editor_;
  const Variant user = GetServerProperty(ServerProperty::kLoggedInUser);
  return (user.IsNull() ? connection_[ConnectionProperty::kUser] : user).Text();
}

HRESULT EditSession::Start(Workspace& workspace) {
  if (workspace_) return Fail(E_UNEXPECTED, "The edit session has already started.");
  RETURN_IF_FAILED(RequireDatabase(workspace));
  RETURN_IF_FAILED(workspace.Storage().Sql()->Begin());
  // Set only after Begin has succeeded, so Save and Abort do nothing for a session that failed to
  // start. The shared pointer keeps the workspace alive while the transaction is open.
  workspace_ = workspace.shared_from_this();
  return S_OK;
}

HRESULT EditSession::Save() {
  // The session ends here whatever Commit returns, so a later Abort has no effect. Saving a
  // session that is not started is S_OK.
  const WorkspacePtr workspace = std::exchange(workspace_, nullptr);
  return workspace ? workspace->Storage().Sql()->Commit() : S_OK;
}

void EditSession::Abort() {
  if (const WorkspacePtr workspace = std::exchange(workspace_, nullptr)) workspace->Storage().Sql()->Rollback();
}

HRESULT DeleteWorkspace(const FileSystemPath& path) {
  const FileSystemPath absolute = path.Absolute();
  if (absolute.IsDirectory()) return absolute.DeleteTree();
  const std::string& text = absolute.Text();
  // SQLite keeps these files beside a database, and one left behind could be applied to a new
  // database of the same name. The loop counts on Delete succeeding for files that do not exist.
  // The database itself goes last, so that after a failure it is still there for another attempt.
  for (const char* suffix : {"-wal", "-shm", "-journal"}) RETURN_IF_FAILED(FileSystemPath(text + suffix).Delete());
  RETURN_IF_FAILED(FileSystemPath(text + ".locks").DeleteTree());
  return absolute.Delete();
}

}  // namespace zandrel
