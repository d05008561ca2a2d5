#include "server/state/server_site.h"

#include <sys/stat.h>

#include <thread>

#include "platform/com/error_info.h"
#include "platform/framework/files/file.h"

namespace zandrel::server {
namespace {

template <class T>
HRESULT ReadSetting(JsonObject& unread, std::string_view name, T& setting) {
  if (unread.Has(name)) RETURN_IF_FAILED(unread.Require(name, setting));
  unread.Remove(name);
  if constexpr (std::same_as<T, int>) {
    if (setting < 1) return Fail(E_INVALIDARG, "'{}' must be at least 1.", name);
  }
  return S_OK;
}

HRESULT ReadSettings(const FileSystemPath& file, ServerSettings& settings) {
  JsonObject json;
  RETURN_IF_FAILED(JsonObject::ReadFile(file, json));
  RETURN_IF_FAILED(ReadSetting(json, "instances", settings.instances));
  RETURN_IF_FAILED(ReadSetting(json, "machines", settings.machines));
  RETURN_IF_FAILED(ReadSetting(json, "machineHeartbeatSeconds", settings.machine_heartbeat_seconds));
  RETURN_IF_FAILED(ReadSetting(json, "workerHeartbeatSeconds", settings.worker_heartbeat_seconds));
  RETURN_IF_FAILED(ReadSetting(json, "portalTaskSeconds", settings.portal_task_seconds));
  RETURN_IF_FAILED(ReadSetting(json, "sharedJobsFolder", settings.shared_jobs_folder));
  if (!settings.shared_jobs_folder.empty() && !FileSystemPath(settings.shared_jobs_folder).IsAbsolute()) {
    return Fail(E_INVALIDARG, "sharedJobsFolder must be an absolute path.");
  }
  RETURN_IF_FAILED(ReadSetting(json, "containerised", settings.containerised));
  RETURN_IF_FAILED(ReadSetting(json, "isPortal", settings.is_portal));
  RETURN_IF_FAILED(ReadSetting(json, "portalVersion", settings.portal_version));
  RETURN_IF_FAILED(ReadSetting(json, "tokenMinutes", settings.token_minutes));
  RETURN_IF_FAILED(ReadSetting(json, "copyDataAllowed", settings.copy_data_allowed));
  RETURN_IF_FAILED(ReadSetting(json, "copyUploads", settings.copy_uploads));
  RETURN_IF_FAILED(ReadSetting(json, "properties", settings.properties));
  RETURN_IF_FAILED(ReadSetting(json, "managedObjectStore", settings.managed_object_store));
  RETURN_IF_FAILED(ReadSetting(json, "documentStore", settings.document_store));
  return json.IsEmpty() ? S_OK : Fail(E_INVALIDARG, "There is no setting '{}'.", json.begin()->name);
}

}  // namespace

HRESULT CreatePrivateFolder(const FileSystemPath& folder) {
  if (folder.Exists()) return S_OK;
  RETURN_IF_FAILED(folder.CreateDirectories());
  return chmod(folder.Native().c_str(), 0700) == 0 ? S_OK : FailFromErrno("protect", folder);
}

HRESULT ServerSite::Prepare() {
  RETURN_IF_FAILED(SpoolFolder().DeleteTree());
  for (const FileSystemPath& folder :
       {DirectoriesFolder(), SpoolFolder(), UploadsFolder(), ItemsFolder(), ItemInfoFolder(), ManagedDataFolder()}) {
    RETURN_IF_FAILED(CreatePrivateFolder(folder));
  }
  settings.instances = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
  if (const FileSystemPath file = root / "settings.json"; file.Exists()) {
    const HRESULT hr = ReadSettings(file, settings);
    if (FAILED(hr)) return Fail(hr, "{}: {}", file.Text(), DescribeFailure(hr));
  }
  for (const ServerDirectory& directory : kServerDirectories) RETURN_IF_FAILED(Folder(directory).CreateDirectories());
  return S_OK;
}

FileSystemPath ServerSite::Folder(const ServerDirectory& directory) const {
  if (directory.name == kJobsDirectory.name && !settings.shared_jobs_folder.empty()) {
    return FileSystemPath(settings.shared_jobs_folder);
  }
  return DirectoriesFolder() / directory.name;
}

std::string ServerSite::Url(std::string_view path) const { return fmt::format("http://127.0.0.1:{}{}", port, path); }

JsonObject ServerSite::Urls() const {
  return {{"restUrl", Url(kRestPath)}, {"adminUrl", Url(kAdminPath)}, {"portalUrl", Url(kPortalPath)}};
}

}  // namespace zandrel::server
