#include "publishing/pipeline/replaced_service_backup.h"

#include "platform/com/error_info.h"
#include "platform/framework/scope_exit.h"
#include "publishing/pipeline/internal/after_failure.h"
#include "publishing/pipeline/sd_publisher.h"

namespace zandrel {

using namespace pipeline;

namespace {

ServerLogger Log() { return ServerLogger("SDPublisher::DeleteStaleServiceData"); }

}  // namespace

HRESULT ReplacedServiceBackup::BackUp() {
  SDPublisher& p = publisher_;
  RETURN_IF_FAILED(p.SaveExistingPortalItems());
  RETURN_IF_FAILED(p.DoSaveReplacedServiceInfo());
  RETURN_IF_FAILED(p.quellmere_admin_->GetConfigurationStatus(p.service_.full_name, p.service_.type, old_status_));
  const auto restart = [this] { RestartOldService(); };
  if (const HRESULT hr = p.StopExistingService(); FAILED(hr)) return AfterFailure(hr, restart);
  kind_ = p.ReplacementBackupKind();
  if (kind_ == BackupKind::kRename) {
    if (const HRESULT hr = p.BackupExistingServiceOnServer(backup_name_); FAILED(hr)) return AfterFailure(hr, restart);
  } else {
    RETURN_IF_FAILED(BackUpInFolder());
  }
  if (const HRESULT hr = p.DeleteServiceInputFolder(); FAILED(hr)) return AfterFailure(hr, [this] { Restore(); });
  return S_OK;
}

HRESULT ReplacedServiceBackup::BackUpInFolder() {
  SDPublisher& p = publisher_;
  if (const HRESULT hr = p.BackupExistingServiceUsingFolder(backup_folder_); FAILED(hr)) {
    return AfterFailure(hr, [this] { RestartOldService(); });
  }
  // The server knows of the backup before the old service goes, and puts it back should this job end half-way.
  if (const HRESULT hr = p.RecordOverwriteBackup(backup_folder_, {}); FAILED(hr)) {
    return AfterFailure(hr, [this] {
      IgnoreFailure(backup_folder_.DeleteTree());
      RestartOldService();
    });
  }
  // Its tables stay until the new service stands: the restored service would need them.
  if (const HRESULT hr = p.DeleteExistingService(/*keep_tables=*/true); FAILED(hr)) {
    return AfterFailure(hr, [&] {
      // While the service still stands, only the backup goes.
      bool exists = false;
      if (SUCCEEDED(p.quellmere_admin_->ServiceExists(p.service_.full_name, p.service_.type, exists)) && exists) {
        IgnoreFailure(backup_folder_.DeleteTree());
        ForgetBackup();
        RestartOldService();
      } else {
        Restore();
      }
    });
  }
  return S_OK;
}

void ReplacedServiceBackup::RestoreAfterFailedCreation() {
  // A renamed backup's restore clears the new service's remains itself.
  if (kind_ == BackupKind::kFolder) IgnoreFailure(publisher_.CleanupFailedCreateService());
  Restore();
}

// A backup that cannot be put back is kept, and its place is logged; the server tries again once this job has ended.
void ReplacedServiceBackup::Restore() {
  const ScopeExit restart([this] { RestartOldService(); });
  if (kind_ == BackupKind::kRename) {
    IgnoreFailure(publisher_.CleanupFailedCreateService());
    if (FAILED(publisher_.RenameBackupBack(backup_name_))) {
      Log().Error("The replaced service could not be given its name back. It is kept as {}.", backup_name_);
      return;
    }
  } else if (publisher_.RestoreServiceFromFolder(backup_folder_) == S_OK) {
    // Its data belongs to the service that was put back.
    IgnoreFailure(backup_folder_.DeleteTree());
  } else {
    Log().Error("The replaced service could not be restored. Its backup is kept in {}.", backup_folder_.Text());
    return;
  }
  ForgetBackup();
}

void ReplacedServiceBackup::ForgetBackup() {
  SDPublisher& p = publisher_;
  const PreservedErrorInfo preserved;
  IgnoreFailure(p.quellmere_admin_->ForgetReplacedService(p.service_.full_name, p.service_.type));
}

void ReplacedServiceBackup::RestartOldService() {
  SDPublisher& p = publisher_;
  if (old_status_.started) IgnoreFailure(p.quellmere_admin_->StartConfiguration(p.service_.full_name, p.service_.type));
}

void ReplacedServiceBackup::Commit() {
  SDPublisher& p = publisher_;
  const PreservedErrorInfo preserved;
  if (!p.DoIsCached() || p.DoKeepsExistingCache()) {
    IgnoreFailure(kind_ == BackupKind::kRename ? p.DeleteRenamedBackup(backup_name_)
                                               : p.DeleteFolderBackup(backup_folder_));
  }
  // What the replaced service alone used goes now; what the new one lists stays.
  if (kind_ == BackupKind::kFolder && p.replaced_.configuration &&
      FAILED(p.quellmere_admin_->DropManagedTables(*p.replaced_.configuration))) {
    Log().Warning("The tables of the replaced service are left in the managed database: {}", GetErrorDescription());
  }
  ForgetBackup();
}

}  // namespace zandrel
