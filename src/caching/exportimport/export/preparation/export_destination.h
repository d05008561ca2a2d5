#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "caching/exportimport/export/export_request.h"
#include "platform/framework/files/temp_folder.h"
#include "platform/tiles/storage/working_folders.h"

namespace zandrel {

// Where an export ends up: the caller's folder, or a new one in the server's output directory that has a URL. A server
// may have packages built on its local disk first.
class ExportDestination {
 public:
  // All three must outlive this object.
  ExportDestination(const ExportRequest& request, const ServiceCache& service, IGPMessages& messages)
      : request_(request), service_(service), messages_(messages) {}

  // With `tell_directories`, each server directory that is looked at gets a line in the messages.
  HRESULT Prepare(bool tell_directories = false);

  const FileSystemPath& Folder() const { return folder_; }
  // Empty for the caller's folder.
  std::string Url() const { return directory_url_.empty() ? "" : directory_url_ + '/' + folder_.FileName(); }

  // Whether the server asks for a local folder, though only a package gets one.
  bool PrefersLocalFolder() const { return prefers_local_folder_; }
  bool HasLocalFolder() const { return !local_folder_.Path().IsEmpty(); }
  // The local folder when there is one, else `Folder`.
  const FileSystemPath& WorkFolder() const { return HasLocalFolder() ? local_folder_.Path() : folder_; }

  // Brings a package from the local folder to `Folder`, where it replaces no file, and deletes the local folder. When
  // the package cannot be copied, that folder stays for good.
  HRESULT Deliver(const FileSystemPath& package);
  // Gives a new folder the name that the request has for it, if any. False, with an error in the messages, when it
  // cannot.
  bool RenameOutput();

 private:
  HRESULT CreateOutputFolder(const FileSystemPath& output_directory);
  HRESULT FindDirectoryUrl(const FileSystemPath& output_directory, bool tell_directories);
  HRESULT CreateLocalFolder();
  bool IsToBeRenamed() const { return request_.copy_data_from_server && !request_.temp_output_path.empty(); }
  // "City/Roads_MapServer"
  std::string ServiceFolderName() const { return service_.Name().name + '_' + service_.Name().type; }

  const ExportRequest& request_;
  const ServiceCache& service_;
  IGPMessages& messages_;

  FileSystemPath folder_;
  std::string directory_url_;
  bool prefers_local_folder_ = false;
  TempFolder local_folder_;
  // Removes a new folder that was to be renamed, when nothing has come of it.
  std::optional<CacheUtils::AutoDeleteEmptyPackageFolder> unused_folder_;
};

}  // namespace zandrel
