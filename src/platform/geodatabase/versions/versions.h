#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/guid.h"
#include "platform/geodatabase/version_locks.h"
#include "platform/geodatabase/workspace.h"

// Branch versions of an enterprise geodatabase (docs/formats.md). The default version is the tables themselves; a
// branch version is the default as it was at its base moment, under the version's own rows, which lie in
// "GDB_Branch_<table>". The tables that take part are those with archiving, whose history tells the default of an
// earlier moment. A moment is a generation of the geodatabase.
namespace zandrel {

class Version;
using VersionPtr = std::shared_ptr<Version>;

enum class VersionAccess { kPrivate = 0, kProtected = 1, kPublic = 2 };

// "PRIVATE", "PROTECTED", "PUBLIC" in any case; E_INVALIDARG for another.
HRESULT VersionAccessFromText(std::string_view text, VersionAccess& access);

// "", "DEFAULT" and "<owner>.DEFAULT", in any case.
bool NamesDefaultVersion(std::string_view name);

enum class DifferenceType { kInsert = 0, kDelete = 1, kUpdate = 2 };
// "objectIds" and "features".
enum class DifferencesResultType { kObjectIds = 0, kFeatures = 1 };
HRESULT GetDifferencesResultTypeFromJSONString(std::string_view text, DifferencesResultType& type);

// "byObject" and "byAttribute".
enum class ConflictDetection { kByObject = 0, kByAttribute = 1 };
HRESULT ConflictDetectionTypeFromJSON(std::string_view text, ConflictDetection& detection);

struct ReconcileOptions {
  bool lock_default = true;  // No other reconcile or post of the default meanwhile.
  bool abort_if_conflicts = false;
  bool version_wins = true;  // The only way: the version's rows stay over the default's.
  ConflictDetection detection = ConflictDetection::kByObject;
};

// The rows of one table to post, by object ID; duplicates are allowed.
using PostSelection = std::map<std::string, std::vector<int64_t>>;

// The versions of one geodatabase, for one connection. Looking one version up twice gives the same object.
class VersionCatalog {
 public:
  // E_NOTIMPL for a workspace that is no enterprise or mobile geodatabase. Makes the version tables when they are
  // missing, and the triggers of the tables that take part.
  static HRESULT Open(Workspace& workspace, std::shared_ptr<VersionCatalog>& catalog);

  Workspace& GetWorkspace() { return *workspace_; }
  HRESULT DefaultVersion(VersionPtr& version);
  // By name, qualified or not, or one of the default's names. GDB_E_VERSION_NOT_FOUND when there is none.
  HRESULT FindVersion(std::string_view name, VersionPtr& version);
  // S_FALSE, and null, when there is none; the zero GUID names none.
  HRESULT FindVersionByGuid(const GUID& guid, VersionPtr& version);
  // A branch version of the default as it is now. `name` may be qualified with its owner; E_ALREADYEXISTS.
  HRESULT CreateVersion(std::string_view name, VersionAccess access, std::string_view owner,
                        std::string_view description, VersionPtr& version);
  // The default's moment: the generation of its last change.
  HRESULT GetDefaultMoment(int64_t& moment);
  // "<USER>.DEFAULT" of the connection.
  std::string GetDefaultVersionName() const;

  // The names of the tables that take part, those of `TakePartInVersions` last.
  HRESULT GetVersionedTables(std::vector<std::string>& tables);
  // A table's dataset ID is the number of its catalog item; 0 names none. GDB_E_DATASET_NOT_FOUND.
  HRESULT GetTableNameByDatasetId(int64_t dataset_id, std::string& name);
  HRESULT GetDatasetId(std::string_view table, int64_t& dataset_id);

 private:
  friend class Version;
  HRESULT Load(const std::string& where, const std::vector<FieldValue>& values, VersionPtr& version);

  WorkspacePtr workspace_;
  std::map<GUID, std::weak_ptr<Version>> loaded_;
  std::weak_ptr<VersionCatalog> self_;
};

// Makes a table of the geodatabase's own, outside the catalog, take part in versions as an archived table does: its
// edits are archived, and a branch version keeps rows of its own. Its rows are those that triggers on the other tables
// insert as they are edited (a utility network's dirty areas), and those that the table's owner writes itself. Its
// object ID is its INTEGER PRIMARY KEY, which should be AUTOINCREMENT, so that the rows that a version adds and those
// of the default never share an ID. S_FALSE, with nothing done, in a workspace that holds no versions.
HRESULT TakePartInVersions(Workspace& workspace, const std::string& table);

class Version {
 public:
  const std::string& Name() const { return name_; }  // Qualified: "ann.fix", "gvx.DEFAULT".
  const GUID& Guid() const { return guid_; }
  const std::string& Owner() const { return owner_; }
  VersionAccess Access() const { return access_; }
  bool IsDefault() const { return is_default_; }
  // Service sessions are kept on branch versions only.
  bool SupportsServiceSessions() const { return !is_default_; }
  // Reads what other connections changed since the version was looked up.
  HRESULT Refresh();
  // The version's present moment: its last edit, or for the default its last change.
  int64_t Moment() const { return moment_; }
  // The default's moment at the last reconcile.
  int64_t BaseMoment() const { return base_moment_; }
  // What is read is the version as it was at `moment`; 0 is the present.
  HRESULT SetReadMoment(int64_t moment);
  int64_t ReadMoment() const { return read_moment_; }

  Workspace& GetWorkspace() { return catalog_->GetWorkspace(); }
  VersionCatalog& Catalog() { return *catalog_; }

  // The tables with rows of the version's own, or for the default those changed after `since`. E_ACCESSDENIED for a
  // version that the editor may not see.
  HRESULT GetEditedTables(int64_t since, std::vector<std::string>& tables);

  // The rows of a table that changed, by kind: in a branch version up to `to` (0: the present) against the default at
  // its base moment, and in the default between the moments `from` and `to` (from = to: the edit of that moment).
  // Deleted rows are given with their last values. The IDs come in ascending order.
  HRESULT GetDifferences(std::string_view table, int64_t from, int64_t to, DifferenceType type,
                         std::vector<int64_t>& object_ids);
  // The rows of those IDs as the difference knows them: the version's (or the default's at `to`) for inserts and
  // updates, the last values for deletes.
  HRESULT GetDifferenceRows(std::string_view table, int64_t from, int64_t to, DifferenceType type,
                            const std::vector<int64_t>& object_ids, std::vector<Row>& rows);

  // Moves the base moment to the default's present one. A row changed on both sides since the old base is a conflict;
  // the version's row stays over the default's, and "GDB_Conflicts" lists the conflicts. With `abort_if_conflicts`
  // a reconcile that finds conflicts changes nothing.
  HRESULT Reconcile(const ReconcileOptions& options, bool& has_conflicts);
  // Writes the version's rows into the default in one transaction, all or those selected with their attachments,
  // and takes them out of the version. GDB_E_VERSION_NOT_RECONCILED unless the version was reconciled with the
  // default as it is now.
  HRESULT Post();
  HRESULT PostSelected(const PostSelection& selection);

  // A client's session on the version; see `ServiceSessionLock`. Release is right also when none is held.
  HRESULT AcquireServiceSession(const GUID& session);
  void ReleaseServiceSession() { session_.Release(); }
  bool HoldsServiceSession() const { return session_.IsHeld(); }
  // GDB_E_SESSION_REFUSED while another session holds the version, here or in another process.
  HRESULT CheckNoOtherSession();
  // E_ACCESSDENIED unless the workspace's editor may: anybody a public version, its owner (or the owner of the data)
  // a protected one for edits and a private one at all.
  HRESULT CheckAccess(bool edit);

 private:
  friend class VersionCatalog;
  friend class VersionEditScope;
  friend class VersionReadScope;
  // Makes the tables hold the version as the scopes show it, inside a savepoint that the caller rolls back.
  HRESULT ShowInTables(int64_t moment);
  Version(std::shared_ptr<VersionCatalog> catalog) : catalog_(std::move(catalog)) {}
  HRESULT Set(const Row& stored);
  HRESULT RequireBranch() const;
  // The opening and the ending that a reconcile and a post share.
  struct DefaultChange;
  HRESULT BeginDefaultChange(bool lock_default, DefaultChange& change);
  HRESULT EndDefaultChange(DefaultChange& change, int64_t base);

  std::shared_ptr<VersionCatalog> catalog_;
  std::string name_;
  GUID guid_;
  std::string owner_;
  VersionAccess access_ = VersionAccess::kPublic;
  bool is_default_ = false;
  int64_t base_moment_ = 0;
  int64_t moment_ = 0;
  int64_t read_moment_ = 0;
  ServiceSessionLock session_;
};

// An edit of a version through the tables of its workspace, which hold the version while the scope is open: the edits
// of a branch version become its own rows when the scope commits, and the default stays as it was. Whatever was not
// committed is rolled back when the scope ends, and a session that it took is released.
class VersionEditScope {
 public:
  explicit VersionEditScope(WorkspacePtr workspace) : workspace_(std::move(workspace)) {}
  VersionEditScope(const VersionEditScope&) = delete;
  VersionEditScope& operator=(const VersionEditScope&) = delete;
  ~VersionEditScope();

  // By name (one of the default's names, or empty, is the default). With a session GUID that is not zero, takes the
  // client's session on a branch version (GDB_E_SESSION_NOT_STARTED when it cannot); without one, refuses a version
  // that another session holds.
  HRESULT Begin(std::string_view version_name, const GUID& session_id);
  HRESULT Begin(VersionPtr version, const GUID& session_id);
  Workspace& GetWorkspace() { return *workspace_; }
  const VersionPtr& GetVersion() const { return version_; }
  HRESULT Commit();
  HRESULT ReleaseSession();

 private:
  HRESULT CaptureEdits();

  WorkspacePtr workspace_;
  VersionPtr version_;
  std::shared_ptr<VersionCatalog> catalog_;
  EditSession editing_;
  bool session_acquired_ = false;
  bool editing_started_ = false;
  bool operation_started_ = false;
  struct Captured;
  std::vector<std::shared_ptr<Captured>> captured_;
};

// While it is open, the tables of the workspace hold the version as it is, or as it was at its read moment. Nothing
// can be written meanwhile: what the scope changed is rolled back when it ends.
class VersionReadScope {
 public:
  VersionReadScope() = default;
  VersionReadScope(const VersionReadScope&) = delete;
  VersionReadScope& operator=(const VersionReadScope&) = delete;
  ~VersionReadScope() { End(); }

  HRESULT Begin(Version& version);
  void End();

 private:
  Workspace* workspace_ = nullptr;
};

}  // namespace zandrel
