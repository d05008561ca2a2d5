/*
 * Chooses the folder that an export is written to and brings the finished result there. The
 * caller's own folder is taken as it is; in the server's output directory, `Prepare` makes a new
 * numbered folder and, where the server wants it, a local one to build a package in. `Deliver`
 * copies the package out of the local folder, and `RenameOutput` gives the numbered folder its
 * requested name. `Prepare` must run before both, and a URL should be read after the renaming,
 * since it ends in the folder's current name.
 */
#include "caching/exportimport/export/preparation/export_destination.h"

#include "caching/exportimport/export/export_log.h"
#include "platform/com/error_info.h"
#include "platform/com/guid.h"
#include "platform/framework/settings/server_environment.h"
#include "platform/framework/text/text.h"

namespace zandrel {
namespace {

constexpr char kFolderPrefix[] = "_tvxLMapCache";
constexpr int kCopyAttempts = 5;

// A new folder "_tvxLMapCacheL1A2B": the prefix, and the name of a temporary file that nothing in `parent` has. Such
// names are "L" and four hexadecimal digits, so a folder holds at most 65535 of them.
HRESULT CreateNumberedFolder(const FileSystemPath& parent, FileSystemPath& folder) {
  RETURN_IF_FAILED(parent.CreateDirectories());
  constexpr unsigned kNumbers = 0x10000;
  // Starting at a random number keeps exports that run at once from trying the same names. The
  // bytes 0x1A and 0x2B give 0x1A2B.
  const GUID seed = NewGuid();
  const unsigned first = seed.bytes[0] << 8 | seed.bytes[1];
  for (unsigned i = 0; i < kNumbers; ++i) {
    // Wraps around, so every number gets its turn: after 0xFFFF comes 0, which is skipped, and
    // then 1.
    const unsigned number = (first + i) % kNumbers;
    if (number == 0) continue;
    const std::string name = fmt::format("L{:04X}", number);
    if ((parent / (name + ".tmp")).Exists()) continue;
    const FileSystemPath candidate = parent / (kFolderPrefix + name);
    const HRESULT hr = candidate.CreateDirectory();
    // Another export may take the name at any moment, so the creation itself decides who gets it.
    // The loser goes on to the next number, while any other failure ends the search.
    if (hr == E_ALREADYEXISTS) continue;
    RETURN_IF_FAILED(hr);
    folder = candidate;
    return S_OK;
  }
  return Fail(E_FAIL, "'{}' has no room for another export's folder.", parent.Text());
}

}  // namespace

HRESULT ExportDestination::Prepare(bool tell_directories) {
  if (!request_.copy_data_from_server) {
    folder_ = request_.target_cache;
    return S_OK;
  }
  const FileSystemPath output_directory = service_.Configuration().Property("outputDir");
  if (output_directory.IsEmpty()) return Fail(E_FAIL, "The service '{}' has no output directory.", request_.service);
  // Comes before the folders are made, so that nothing is left behind when the output directory is
  // not one of the server's.
  RETURN_IF_FAILED(FindDirectoryUrl(output_directory, tell_directories));
  RETURN_IF_FAILED(CreateOutputFolder(output_directory));
  return CreateLocalFolder();
}

HRESULT ExportDestination::FindDirectoryUrl(const FileSystemPath& output_directory, bool tell_directories) {
  std::vector<ServerDirectory> directories;
  RETURN_IF_FAILED(service_.Admin().GetServerDirectories(directories));
  for (const ServerDirectory& directory : directories) {
    if (tell_directories) messages_.AddMessage(Message::kServerDirectory, directory.physical_path);
    if (!EqualsNoCase(FileSystemPath(directory.physical_path).Text(), output_directory.Text())) continue;
    // For a directory "output" and the map service "City/Roads", the context URL is followed by
    // "/rest/directories/output/City/Roads_MapServer".
    directory_url_ =
        fmt::format("{}/rest/directories/{}/{}", GetServerProperty(ServerProperty::kRequestContextUrl).Text(),
                    directory.name, ReplaceAll(ServiceFolderName(), "\\", "/"));
    return S_OK;
  }
  return Fail(E_FAIL, "The output directory of the service '{}' is none of the server's.", request_.service);
}

HRESULT ExportDestination::CreateOutputFolder(const FileSystemPath& output_directory) {
  FileSystemPath service_folder;
  RETURN_IF_FAILED(output_directory.Descendant(ServiceFolderName(), service_folder));
  RETURN_IF_FAILED(CreateNumberedFolder(service_folder, folder_));
  if (IsToBeRenamed()) unused_folder_.emplace(folder_);
  return S_OK;
}

HRESULT ExportDestination::CreateLocalFolder() {
  JsonObject properties;
  RETURN_IF_FAILED(service_.Admin().GetServerProperties(properties));
  prefers_local_folder_ = properties["exportTilesUsingLocalTempFolder"].AsBool().value_or(false);
  // The preference is kept even when no package is made, because `PrefersLocalFolder` reports it
  // on its own.
  if (!prefers_local_folder_ || !request_.tile_package) return S_OK;

  // A folder that is not set or does not exist gives way to the system's.
  const FileSystemPath chosen = properties["localTempFolder"].Text();
  return local_folder_.Create(chosen.IsDirectory() ? chosen : SystemTempFolder(), kFolderPrefix);
}

HRESULT ExportDestination::Deliver(const FileSystemPath& package) {
  if (!HasLocalFolder()) return S_OK;
  for (int attempt = 0; attempt < kCopyAttempts; ++attempt) {
    if (FAILED(package.CopyTo(folder_ / package.FileName(), FileSystemPath::IfExists::kFail))) continue;
    // From here on `HasLocalFolder` is false and `WorkFolder` gives the output folder.
    local_folder_ = {};
    return S_OK;
  }
  // The package has not reached the output folder, so its local copy is kept.
  local_folder_.Keep();
  return E_FAIL;
}

bool ExportDestination::RenameOutput() {
  if (!IsToBeRenamed()) return true;
  const std::string& name = request_.temp_output_path;
  FileSystemPath renamed;
  // The tests run from left to right: the folder is moved only when the name has no colon and
  // `Child` accepts it.
  if (Contains(name, ":") || FAILED(folder_.Parent().Child(name, renamed)) || FAILED(folder_.MoveTo(renamed))) {
    // The message is the whole report: the cause goes to the log, and the run names no second error for it.
    if (const std::string why = GetErrorDescription(); !why.empty()) kExportLog.Error("{}", why);
    ClearErrorInfo();
    messages_.AddError(Message::kCannotCreateFolder, folder_.Parent().Text() + '/' + name);
    return false;
  }
  // `Folder` and `Url` must give the new name from now on.
  folder_ = renamed;
  return true;
}

}  // namespace zandrel
