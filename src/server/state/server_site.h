#pragma once

#include <array>
#include <string>

#include "platform/framework/data/json.h"
#include "platform/framework/files/file_system_path.h"

namespace zandrel::server {

inline constexpr double kServerVersion = 10.8;
inline constexpr std::string_view kServerFullVersion = "10.8.0";

// The paths under which the server and the portal answer.
inline constexpr std::string_view kServerPath = "/tolvar";
inline constexpr std::string_view kRestPath = "/tolvar/rest";
inline constexpr std::string_view kAdminPath = "/tolvar/admin";
inline constexpr std::string_view kPortalPath = "/portal";

// The contents of settings.json.
struct ServerSettings {
  int instances = 1;
  int machines = 1;
  // How often the server and each joined machine tell each other that they live; one that has been silent for three
  // of these is taken as lost.
  int machine_heartbeat_seconds = 5;
  // How often a worker process that runs a job tells the one that gave it the job that it lives, to the same end.
  int worker_heartbeat_seconds = 5;
  // The longest that the portal's analyze and generate, which answer once their job has ended, wait for it: a job that
  // runs longer, or whose caller has gone, is cancelled.
  int portal_task_seconds = 600;
  // Where the jobs' folders are, in place of the jobs directory under the root: a folder that every machine mounts at
  // this same path, since the parts of a spread job are written there.
  std::string shared_jobs_folder;
  bool containerised = false;
  bool is_portal = true;
  std::string portal_version = "8.1";
  int token_minutes = 120;
  bool copy_data_allowed = true;  // Definitions may bring their data along, to be copied into the managed stores.
  // Tools copy an uploaded file into their own folder before they read it, where the uploads folder is not theirs.
  bool copy_uploads = false;
  // The connection of the managed object store, as that of a cloud store; empty for a folder of the server's own.
  JsonObject managed_object_store;
  // The document database behind the managed document store: "url", "user" (default "admin"), "passwordFile" (a file
  // of mode 0600 that holds the password) and "architecture" (default "single"). Empty: the store is a folder.
  JsonObject document_store;
  JsonObject properties;
};

// A folder that the server publishes.
struct ServerDirectory {
  std::string_view name;
  std::string_view type;

  std::string VirtualPath() const { return "/rest/directories/" + std::string(name); }
};

inline constexpr ServerDirectory kOutputDirectory{"tolvaroutput", "OUTPUT"};
inline constexpr ServerDirectory kCacheDirectory{"tolvarcache", "CACHE"};
inline constexpr ServerDirectory kJobsDirectory{"tolvarjobs", "JOBS"};
inline constexpr ServerDirectory kInputDirectory{"tolvarinput", "INPUT"};
inline constexpr std::array kServerDirectories{kOutputDirectory, kCacheDirectory, kJobsDirectory, kInputDirectory};

// Closed to the machine's other users, who would otherwise need no token. A folder that exists is left as it is.
HRESULT CreatePrivateFolder(const FileSystemPath& folder);

// Where a server's things are, on disk and on the network, and how it is set up. Constant while the server runs.
struct ServerSite {
  FileSystemPath root;
  int port = 0;
  ServerSettings settings;

  // Makes the missing folders and reads the settings.
  HRESULT Prepare();

  FileSystemPath DirectoriesFolder() const { return root / "directories"; }
  FileSystemPath Folder(const ServerDirectory& directory) const;
  FileSystemPath ConnectionFile() const { return root / "connection.json"; }
  FileSystemPath StateFile() const { return root / "state.sqlite"; }
  FileSystemPath SpoolFolder() const { return root / "spool"; }
  FileSystemPath UploadsFolder() const { return root / "uploads"; }
  FileSystemPath ItemsFolder() const { return root / "items"; }
  FileSystemPath ItemInfoFolder() const { return root / "iteminfo"; }
  FileSystemPath ManagedDataFolder() const { return root / "data"; }

  std::string Url(std::string_view path) const;
  // "restUrl", "adminUrl" and "portalUrl".
  JsonObject Urls() const;
};

}  // namespace zandrel::server
