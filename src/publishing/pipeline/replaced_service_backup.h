#pragma once

#include <string>

#include "platform/client/admin/server_admin.h"
#include "platform/com/hresult.h"
#include "platform/framework/files/file_system_path.h"

namespace zandrel {

class SDPublisher;

// How an existing service is kept while the one that replaces it is made.
enum class BackupKind {
  kRename,  // It stays on the server under a stamped name, with its input folder.
  kFolder,  // Its configuration and input folder are copied into a folder beside the input folders, and it is deleted.
};

// The replacement of an existing service on premises. `BackUp` takes the old service out of the way of the new one;
// then either `Commit`, once the new one stands, or `RestoreAfterFailedCreation`, which puts the old service back as it
// was, running if it ran. Every failure keeps the first failure's error information.
class ReplacedServiceBackup {
 public:
  explicit ReplacedServiceBackup(SDPublisher& publisher) : publisher_(publisher) {}

  // Saves the old service's portal items, stops it, backs it up in the way that the publisher chooses once it knows
  // the old service, and deletes its input folder. A failure on the way puts back what was taken, and is returned.
  HRESULT BackUp();
  // The new service could not be made: what it left goes, and the old service comes back.
  void RestoreAfterFailedCreation();
  // The new service stands: the backup goes, but for that of a cached service whose definition does not keep the
  // existing cache, which is left with its cache. Failures only warn.
  void Commit();

 private:
  HRESULT BackUpInFolder();
  void Restore();
  void RestartOldService();
  // The job has put the old service back or has dropped its backup itself: the server need not.
  void ForgetBackup();

  SDPublisher& publisher_;
  BackupKind kind_ = BackupKind::kRename;
  ServiceStatus old_status_;  // Whether the old service ran, so that a failed replacement leaves it running.
  std::string backup_name_;
  FileSystemPath backup_folder_;
};

}  // namespace zandrel
