/*
 * Finds, creates and refreshes the versions of a geodatabase, which are rows of GDB_Versions, and
 * answers who may use them and which tables they changed. A caller opens a VersionCatalog first,
 * which lays out whatever tables, default row and triggers are absent; version lookups then go
 * through Load, which turns a row into a Version. The catalog holds its versions by weak pointers
 * and each Version holds the catalog by a strong one, so a version in use keeps its catalog alive
 * without a circle. A reload writes into the shared Version object, so all its holders see the new
 * values.
 */
#include "platform/geodatabase/versions/versions.h"

#include <fmt/core.h>

#include <algorithm>
#include <set>

#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/catalog/attachments.h"
#include "platform/geodatabase/catalog/change_tracking.h"
#include "platform/geodatabase/connection_string.h"
#include "platform/geodatabase/errors.h"
#include "platform/geodatabase/internal/sqlite/database.h"
#include "platform/geodatabase/internal/store.h"
#include "platform/geodatabase/query_filter.h"
#include "platform/geodatabase/table.h"
#include "platform/geodatabase/versions/internal/branch_tables.h"
#include "platform/geodatabase/versions/internal/raw_rows.h"

namespace zandrel {
namespace {

// IF NOT EXISTS lets Open run all the statements when only one table is absent. NOCASE makes both
// the UNIQUE rule and the comparison "name = ?" ignore case, so "ann.fix" and "Ann.Fix" are one
// version.
constexpr std::string_view kSchema[] = {
    "CREATE TABLE IF NOT EXISTS GDB_Versions (guid TEXT PRIMARY KEY, name TEXT NOT NULL UNIQUE COLLATE NOCASE,"
    " owner TEXT NOT NULL, access INTEGER NOT NULL, description TEXT, base_moment INTEGER NOT NULL,"
    " moment INTEGER NOT NULL, is_default INTEGER NOT NULL)",
    "CREATE TABLE IF NOT EXISTS GDB_Inserts (dataset TEXT NOT NULL, object_id INTEGER NOT NULL,"
    " moment INTEGER NOT NULL, PRIMARY KEY (dataset, object_id))",
    "CREATE TABLE IF NOT EXISTS GDB_Conflicts (version TEXT NOT NULL, dataset TEXT NOT NULL,"
    " object_id INTEGER NOT NULL, kind TEXT NOT NULL, fields TEXT, moment INTEGER NOT NULL)",
};

// Version::Set reads these by position, from guid at 0 to is_default at 6, so a change of the
// order must be made in both places.
constexpr std::string_view kColumns = "guid, name, owner, access, base_moment, moment, is_default";

// Cuts at the last dot, as CreateVersion does for the owner: "corp.ann.fix" gives "fix" here and
// the owner "corp.ann" there.
std::string UnqualifiedName(std::string_view name) {
  const size_t dot = name.rfind('.');
  return std::string(dot == std::string_view::npos ? name : name.substr(dot + 1));
}

}  // namespace

HRESULT VersionAccessFromText(std::string_view text, VersionAccess& access) {
  constexpr std::pair<std::string_view, VersionAccess> kNames[] = {{"PRIVATE", VersionAccess::kPrivate},
                                                                   {"PROTECTED", VersionAccess::kProtected},
                                                                   {"PUBLIC", VersionAccess::kPublic}};
  for (const auto& [name, value] : kNames) {
    if (EqualsNoCase(text, name)) {
      access = value;
      return S_OK;
    }
  }
  return Fail(E_INVALIDARG, "A version's access is PRIVATE, PROTECTED or PUBLIC, not '{}'.", text);
}

// The dot belongs to the suffix, so "ann.default" is the default version but "MYDEFAULT" is not.
bool NamesDefaultVersion(std::string_view name) {
  return name.empty() || EqualsNoCase(name, "DEFAULT") || EndsWithNoCase(name, ".DEFAULT");
}

// Unlike the access names, these values are compared with their case: "objectids" is refused, and
// `type` then keeps its value.
HRESULT GetDifferencesResultTypeFromJSONString(std::string_view text, DifferencesResultType& type) {
  if (text == "objectIds") {
    type = DifferencesResultType::kObjectIds;
  } else if (text == "features") {
    type = DifferencesResultType::kFeatures;
  } else {
    return Fail(GDB_E_INVALID_REQUEST_VALUE, "A result type is 'objectIds' or 'features', not '{}'.", text);
  }
  return S_OK;
}

HRESULT ConflictDetectionTypeFromJSON(std::string_view text, ConflictDetection& detection) {
  if (text == "byObject") {
    detection = ConflictDetection::kByObject;
  } else if (text == "byAttribute") {
    detection = ConflictDetection::kByAttribute;
  } else {
    return Fail(GDB_E_INVALID_REQUEST_VALUE, "Conflicts are detected 'byObject' or 'byAttribute', not '{}'.", text);
  }
  return S_OK;
}

// The catalog.

HRESULT VersionCatalog::Open(Workspace& workspace, std::shared_ptr<VersionCatalog>& catalog) {
  if (!workspace.IsDatabase() || !workspace.IsGeodatabase() || workspace.Kind() == WorkspaceKind::kMemory) {
    return Fail(E_NOTIMPL, "'{}' has no versions.", workspace.Path().Text());
  }
  // The pointer is set before the checks below, so it is not null after a failure either; only the
  // HRESULT tells whether the catalog can be used.
  catalog.reset(new VersionCatalog());
  catalog->workspace_ = workspace.shared_from_this();
  // Weak, since a strong pointer to itself would keep the catalog from ever being destroyed. Load
  // locks it to give a new Version its catalog.
  catalog->self_ = catalog;
  // A geodatabase that has all it needs is only read.
  Database& database = SqlOf(workspace);
  std::vector<std::string> tables;
  std::vector<BranchTable> missing;
  RETURN_IF_FAILED(catalog->GetVersionedTables(tables));
  FieldValue found;
  // A SELECT from an absent table would fail, so the default's row is asked for only when the
  // tables exist. Otherwise `found` stays null, which leads to the set-up below.
  if (database.HasTable("GDB_Versions") && database.HasTable("GDB_Inserts") && database.HasTable("GDB_Conflicts")) {
    RETURN_IF_FAILED(database.QueryValue("SELECT 1 FROM GDB_Versions WHERE is_default = 1", {}, found));
  }
  for (const std::string& name : tables) {
    BranchTable table;
    bool installed = false;
    RETURN_IF_FAILED(LoadBranchTable(workspace, name, table));
    RETURN_IF_FAILED(IsBranchingInstalled(database, table, installed));
    if (!installed) missing.push_back(std::move(table));
  }
  if (!IsNull(found) && missing.empty()) return S_OK;

  ScopedTransaction transaction(database);
  RETURN_IF_FAILED(transaction.Begin());
  for (const std::string_view statement : kSchema) RETURN_IF_FAILED(database.Execute(statement));
  // Asked again because the first query may have been skipped, or another connection may have
  // added the row since; a second 'DEFAULT' would break the UNIQUE rule of the name.
  RETURN_IF_FAILED(database.QueryValue("SELECT 1 FROM GDB_Versions WHERE is_default = 1", {}, found));
  if (IsNull(found)) {
    int64_t generation = 0;
    RETURN_IF_FAILED(GetCurrentGeneration(workspace, generation));
    // The stored name is plain 'DEFAULT' and the owner is empty, since both depend on who is
    // connected; Version::Set fills them in.
    RETURN_IF_FAILED(
        database.Execute("INSERT INTO GDB_Versions VALUES (?, 'DEFAULT', '', ?, 'The tables themselves.', ?, ?, 1)",
                         {ToString(NewGuid()), static_cast<int64_t>(VersionAccess::kPublic), generation, generation}));
  }
  for (const BranchTable& table : missing) RETURN_IF_FAILED(InstallBranching(database, table));
  return transaction.Commit();
}

// Opens every table and feature class to read its definition, so one that cannot be opened fails
// the whole call. The names given are the stored ones, by which GetEditedTables searches
// GDB_Inserts.
HRESULT VersionCatalog::GetVersionedTables(std::vector<std::string>& tables) {
  std::vector<DatasetName> names;
  RETURN_IF_FAILED(workspace_->GetDatasetNames(DatasetType::kAny, names));
  tables.clear();
  for (const DatasetName& name : names) {
    if (name.type != DatasetType::kTable && name.type != DatasetType::kFeatureClass) continue;
    TablePtr table;
    RETURN_IF_FAILED(workspace_->OpenTable(name.name, table));
    if (table->Definition().archiving) tables.push_back(table->StoredName());
  }
  // The derived tables come last, so that the others are laid out before them.
  std::vector<std::string> derived;
  RETURN_IF_FAILED(ListDerivedTables(SqlOf(*workspace_), derived));
  tables.insert(tables.end(), derived.begin(), derived.end());
  return S_OK;
}

// Tests the same conditions as VersionCatalog::Open, but a workspace without versions is an
// ordinary answer here, so callers need not ask first.
HRESULT TakePartInVersions(Workspace& workspace, const std::string& table) {
  if (!workspace.IsDatabase() || !workspace.IsGeodatabase() || workspace.Kind() == WorkspaceKind::kMemory) {
    return S_FALSE;
  }
  return RegisterDerivedTable(SqlOf(workspace), table);
}

HRESULT VersionCatalog::GetTableNameByDatasetId(int64_t dataset_id, std::string& name) {
  FieldValue found;
  const HRESULT hr = SqlOf(*workspace_)
                         .QueryValue("SELECT name FROM GDB_Items WHERE rowid = ? AND kind = ?",
                                     {dataset_id, std::string(ItemKindName(ItemKind::kTable))}, found);
  RETURN_IF_FAILED(hr);
  // A query without a row still succeeds, with a code other than S_OK that RETURN_IF_FAILED lets
  // through, so it needs its own test.
  if (hr != S_OK) return Fail(GDB_E_DATASET_NOT_FOUND, "There is no table of the dataset ID {}.", dataset_id);
  name = TextOf(found);
  return S_OK;
}

HRESULT VersionCatalog::GetDatasetId(std::string_view table, int64_t& dataset_id) {
  TablePtr opened;
  RETURN_IF_FAILED(workspace_->OpenTable(table, opened));
  FieldValue found;
  RETURN_IF_FAILED(SqlOf(*workspace_)
                       .QueryValue("SELECT rowid FROM GDB_Items WHERE name = ? AND kind = ?",
                                   {opened->StoredName(), std::string(ItemKindName(ItemKind::kTable))}, found));
  dataset_id = IntegerOf(found);
  return S_OK;
}

std::string VersionCatalog::GetDefaultVersionName() const {
  return workspace_->ConnectionProperties()[ConnectionProperty::kUser].Text() + ".DEFAULT";
}

// `where` goes into the SQL as it is, so it must be fixed text with placeholders; whatever a
// caller supplies belongs in `values`. Without a matching row the result is S_FALSE and a null
// version.
HRESULT VersionCatalog::Load(const std::string& where, const std::vector<FieldValue>& values, VersionPtr& version) {
  std::vector<Row> rows;
  RETURN_IF_FAILED(
      SqlOf(*workspace_).Query(fmt::format("SELECT {} FROM GDB_Versions WHERE {}", kColumns, where), values, rows));
  version = nullptr;
  if (rows.empty()) return S_FALSE;
  const GUID guid = ReadGuidText(TextOf(rows[0][0]));
  // An entry whose version is gone locks to null, and a new object takes it over. A living version
  // is reused and only has its stored fields set anew, so its session and read moment survive the
  // lookup.
  if (const auto loaded = loaded_.find(guid); loaded != loaded_.end()) version = loaded->second.lock();
  if (!version) {
    version.reset(new Version(self_.lock()));
    loaded_[guid] = version;
  }
  return version->Set(rows[0]);
}

HRESULT VersionCatalog::DefaultVersion(VersionPtr& version) {
  const HRESULT hr = Load("is_default = 1", {}, version);
  RETURN_IF_FAILED(hr);
  return hr == S_OK ? S_OK : Fail(GDB_E_VERSION_NOT_FOUND, "The geodatabase has no default version.");
}

HRESULT VersionCatalog::FindVersion(std::string_view name, VersionPtr& version) {
  // The default's names are handled first because its row is stored as 'DEFAULT' alone: a search
  // for "gvx.DEFAULT" by name would find nothing.
  if (NamesDefaultVersion(name)) return DefaultVersion(version);
  const HRESULT hr = Load("name = ?", {std::string(name)}, version);
  RETURN_IF_FAILED(hr);
  if (hr == S_OK) return S_OK;
  return Fail(GDB_E_VERSION_NOT_FOUND, "There is no version '{}'.", name);
}

HRESULT VersionCatalog::FindVersionByGuid(const GUID& guid, VersionPtr& version) {
  version = nullptr;
  if (guid == GUID{}) return S_FALSE;
  return Load("guid = ?", {ToString(guid)}, version);
}

HRESULT VersionCatalog::CreateVersion(std::string_view name, VersionAccess access, std::string_view owner,
                                      std::string_view description, VersionPtr& version) {
  // A qualified name decides the owner and `owner` is then not used: "ann.fix" gives "ann.fix"
  // whoever is passed, while "fix" with the owner "ann" gives the same name.
  const std::string own =
      name.find('.') == std::string_view::npos ? std::string(owner) : std::string(name.substr(0, name.rfind('.')));
  const std::string base = UnqualifiedName(name);
  // "ann.DEFAULT" is refused because FindVersion answers such a name with the default version and
  // could not reach the new one. ".fix" fails for its empty owner, "ann." for its empty last part.
  if (base.empty() || own.empty() || NamesDefaultVersion(base) || base.find_first_of("\"';") != std::string::npos) {
    return Fail(E_INVALIDARG, "'{}' cannot name a version.", name);
  }
  const std::string qualified = own + "." + base;
  VersionPtr existing;
  RETURN_IF_FAILED(Load("name = ?", {qualified}, existing));
  if (existing) return Fail(E_ALREADYEXISTS, "The version '{}' exists already.", qualified);
  int64_t moment = 0;
  // Base moment and moment both start at the default's present moment, as the version has no edits
  // of its own yet.
  RETURN_IF_FAILED(GetDefaultMoment(moment));
  const GUID guid = NewGuid();
  RETURN_IF_FAILED(SqlOf(*workspace_)
                       .Execute("INSERT INTO GDB_Versions VALUES (?, ?, ?, ?, ?, ?, ?, 0)",
                                {ToString(guid), qualified, own, static_cast<int64_t>(access), std::string(description),
                                 moment, moment}));
  return Load("guid = ?", {ToString(guid)}, version);
}

HRESULT VersionCatalog::GetDefaultMoment(int64_t& moment) {
  FieldValue value;
  RETURN_IF_FAILED(SqlOf(*workspace_).QueryValue("SELECT moment FROM GDB_Versions WHERE is_default = 1", {}, value));
  moment = IntegerOf(value);
  return S_OK;
}

// A version.

HRESULT Version::Set(const Row& stored) {
  guid_ = ReadGuidText(TextOf(stored[0]));
  is_default_ = IntegerOf(stored[6]) != 0;
  // The default's name and owner come from the connection, so the same row is "gvx.DEFAULT" to one
  // user and "ann.DEFAULT" to another.
  name_ = is_default_ ? catalog_->GetDefaultVersionName() : TextOf(stored[1]);
  owner_ = is_default_ ? catalog_->GetWorkspace().ConnectionProperties()[ConnectionProperty::kUser].Text()
                       : TextOf(stored[2]);
  access_ = static_cast<VersionAccess>(IntegerOf(stored[3]));
  base_moment_ = IntegerOf(stored[4]);
  moment_ = IntegerOf(stored[5]);
  return S_OK;
}

HRESULT Version::Refresh() {
  VersionPtr self;
  // Load finds this very object in the catalog's map and calls Set on it, so `self` is a second
  // pointer to it and the fields change in place.
  const HRESULT hr = catalog_->Load("guid = ?", {ToString(guid_)}, self);
  RETURN_IF_FAILED(hr);
  return hr == S_OK ? S_OK : Fail(GDB_E_VERSION_NOT_FOUND, "The version '{}' was deleted.", name_);
}

HRESULT Version::RequireBranch() const {
  return is_default_ ? Fail(E_INVALIDARG, "The default version is no branch version.") : S_OK;
}

HRESULT Version::SetReadMoment(int64_t moment) {
  if (moment < 0) return Fail(GDB_E_INVALID_REQUEST_VALUE, "A moment cannot be negative.");
  read_moment_ = moment;
  return S_OK;
}

// For the default, a table counts when a row was inserted after `since`, or when its history holds
// a row whose GDB_TO_DATE is later: with `since` at 40, an insert at 41 counts and one at 40 does
// not. For a branch version `since` plays no part; one row under its GUID in the branch table is
// enough.
HRESULT Version::GetEditedTables(int64_t since, std::vector<std::string>& tables) {
  RETURN_IF_FAILED(CheckAccess(false));
  std::vector<std::string> all;
  RETURN_IF_FAILED(catalog_->GetVersionedTables(all));
  Database& database = SqlOf(GetWorkspace());
  tables.clear();
  for (const std::string& name : all) {
    BranchTable table;
    RETURN_IF_FAILED(LoadBranchTable(GetWorkspace(), name, table));
    FieldValue found;
    const HRESULT hr =
        is_default_
            ? database.QueryValue(fmt::format("SELECT 1 FROM GDB_Inserts WHERE dataset = ?1 AND moment > ?2 UNION ALL"
                                              " SELECT 1 FROM {} WHERE GDB_TO_DATE > ?2",
                                              table.History()),
                                  {name, since}, found)
            : database.QueryValue(fmt::format("SELECT 1 FROM {} WHERE GDB_VERSION = ?", table.Branch()),
                                  {ToString(guid_)}, found);
    RETURN_IF_FAILED(hr);
    if (hr == S_OK) tables.push_back(name);
  }
  return S_OK;
}

HRESULT Version::CheckAccess(bool edit) {
  // What passes this line is a private version, or an edit of a protected one. Both need the
  // version's owner or the connection's user, compared without case.
  if (is_default_ || access_ == VersionAccess::kPublic || (access_ == VersionAccess::kProtected && !edit)) return S_OK;
  const std::string editor = GetWorkspace().Editor();
  if (EqualsNoCase(editor, owner_) ||
      EqualsNoCase(editor, GetWorkspace().ConnectionProperties()[ConnectionProperty::kUser].Text())) {
    return S_OK;
  }
  return Fail(E_ACCESSDENIED, "The version '{}' is {} to its owner.", name_,
              access_ == VersionAccess::kPrivate ? "private" : "protected");
}

HRESULT Version::AcquireServiceSession(const GUID& session) {
  RETURN_IF_FAILED(RequireBranch());
  return session_.Acquire(GetWorkspace(), guid_, session);
}

HRESULT Version::CheckNoOtherSession() {
  // A session held by this object is answered first, because the probe below uses another GUID and
  // would run into it.
  if (is_default_ || session_.IsHeld()) return S_OK;
  ServiceSessionLock probe;
  // The fresh GUID stands for a client that holds nothing, so the attempt succeeds only when the
  // lock is free. The probe is local: a caller that must keep the version needs
  // AcquireServiceSession.
  const HRESULT hr = probe.Acquire(GetWorkspace(), guid_, NewGuid());
  // Both codes say that the lock is taken and are given as one; other failures are passed on
  // unchanged.
  if (hr == GDB_E_SESSION_REFUSED || hr == GDB_E_SESSION_ALREADY_HELD) {
    return Fail(GDB_E_SESSION_REFUSED, "Another session is editing the version '{}'.", name_);
  }
  return hr;
}

}  // namespace zandrel
