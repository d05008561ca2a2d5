#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/framework/files/file_system_path.h"

namespace zandrel {

// Where the data of a workspace is: a folder or file, or the connection string of an enterprise geodatabase.
struct WorkspaceLocation {
  FileSystemPath path;
  std::string connection_string;
};

// Which data a service definition takes with it.
enum class DataCopyMode {
  kUnregistered = 0,  // What the target server's registered data stores cover stays where it is.
  kAll = 1,           // Everything is copied.
  kUnlisted = 2,      // The listed workspaces stay where they are.
};

// A folder or database that is registered with the target server: where the server has it, and where the publisher
// sees it. When the two see it at one place, the client's is empty.
struct RegisteredDataStore {
  std::string id;    // Of the data store item.
  std::string path;  // Of a folder.
  std::string client_path;
  std::string connection_string;  // Of a database.
  std::string client_connection_string;
  bool replicated = false;  // The publisher's copy and the server's are kept alike, rather than being one.
};

// A registered data store that holds a workspace, as the publisher and as the server see it.
struct DataStoreMatch {
  bool found = false;
  std::string id;      // Of the data store item.
  std::string client;  // The folder, or the connection string, where the publisher has the data.
  std::string server;  // The same, where the server has it.
};

// Tells the copying of data, the swizzlers and the re-pointing of connections which data the target server reaches
// already. There is one in the process: staging and the swizzlers set it up for their run, and reset it after. Hosts
// that create it by class ask for {3E0B84E2-847D-4100-8618-0CBF98F73C4F}, and get this one.
class DataStoreHelper {
 public:
  static DataStoreHelper& Get();

  void SetMode(DataCopyMode mode);
  DataCopyMode Mode() const;
  // The registered databases and folders (file shares) of the target server, for kUnregistered.
  void SetDataStores(std::vector<RegisteredDataStore> databases, std::vector<RegisteredDataStore> folders);
  // A connection string or path of a workspace that stays in place, for kUnlisted.
  void AddWorkspaceText(std::string text);
  void SetUseDSIDConnStrings(bool use);
  bool UseDSIDConnStrings() const;
  // Forgets all that was set.
  void Reset();

  // Whether the workspace stays where it is, in the present mode.
  bool IsRegistered(const WorkspaceLocation& workspace) const;
  // The registered data store that holds the workspace, whatever the mode. Of several stores of one database, the one
  // whose connection is the workspace's comes before the first.
  DataStoreMatch FindDataStore(const WorkspaceLocation& workspace) const;
  // The registered folder that holds `path`.
  DataStoreMatch MatchFolder(const FileSystemPath& path) const;
  // The registered database that the server reaches by this connection string: the same database, as the server
  // names it, and of several such the one of this very connection before the first.
  DataStoreMatch MatchServerConnectionString(std::string_view connection_string) const;
  // The registered database whose publisher's connection string is this text, in any case: for connections that
  // are matched as text, never opened.
  DataStoreMatch MatchDatabaseText(std::string_view connection_string) const;
  // A registered database by its item ID.
  DataStoreMatch FindDatabaseById(std::string_view id) const;
  // Those that the target server keeps as replicas of the publisher's: databases, then folders.
  void GetReplicatedStores(std::vector<RegisteredDataStore>& databases,
                           std::vector<RegisteredDataStore>& folders) const;

 private:
  DataStoreHelper() = default;
  DataStoreMatch FindLocked(const WorkspaceLocation& workspace) const;
  DataStoreMatch MatchFolderLocked(const FileSystemPath& path) const;

  mutable std::mutex mutex_;
  DataCopyMode mode_ = DataCopyMode::kAll;
  std::vector<RegisteredDataStore> databases_;
  std::vector<RegisteredDataStore> folders_;
  std::vector<std::string> workspace_texts_;
  bool use_dsid_connection_strings_ = true;
};

// What every swizzler does when it ends: the helper forgets the settings of its run.
void ResetDataStoreHelper();

}  // namespace zandrel
