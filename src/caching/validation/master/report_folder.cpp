/*
 * Settles where a report goes and under which address it can be fetched. The service's output
 * directory must be one of the server's directories, because the name it has there goes into the
 * address. Below it lies a folder for the service, in which a new report folder is made or an
 * existing one is found again.
 */
#include "caching/validation/master/report_folder.h"

#include "platform/com/error_info.h"
#include "platform/framework/files/temp_folder.h"
#include "platform/framework/text/text.h"
#include "platform/tiles/storage/cache_layout.h"

namespace zandrel {
namespace {

HRESULT FindFolder(const FileSystemPath& root, std::string_view given, FileSystemPath& folder) {
  // Only the part after the last slash counts: "x/y/run7" gives "run7", which is looked up below
  // `root`. Without a slash rfind returns npos, and adding 1 wraps it to 0, so the whole text is
  // used.
  RETURN_IF_FAILED(root.Child(given.substr(given.rfind('/') + 1), folder));
  return folder.IsDirectory() ? S_OK : Fail(E_FAIL, "The report folder '{}' does not exist.", folder.Text());
}

HRESULT MakeFolder(const FileSystemPath& root, FileSystemPath& folder) {
  TempFolder made;
  // The service's folder is not created here, so it must exist already.
  if (!root.IsDirectory() || FAILED(made.Create(root, "LMapCacheL"))) {
    return Fail(E_FAIL, "No report folder can be made in '{}'.", root.Text());
  }
  // The folder has to outlast `made`, as its path is handed to the caller.
  folder = made.Keep();
  return S_OK;
}

HRESULT FindDirectoryName(const ServerAdmin& admin, const FileSystemPath& path, std::string& name) {
  std::vector<ServerDirectory> directories;
  RETURN_IF_FAILED(admin.GetServerDirectories(directories));
  for (const ServerDirectory& directory : directories) {
    if (!EqualsNoCase(FileSystemPath(directory.physical_path).Text(), path.Text())) continue;
    name = directory.name;
    return S_OK;
  }
  return Fail(E_FAIL, "The service's output directory '{}' is none of the server's directories.", path.Text());
}

}  // namespace

HRESULT PrepareReportFolder(const ServiceCache& service, std::string_view existing, ReportFolder& folder) {
  const FileSystemPath output_directory = service.Configuration().Property("outputDir");
  if (output_directory.IsEmpty()) {
    return Fail(E_FAIL, "The service '{}' has no output directory.", service.Name().Text());
  }

  std::string directory_name;
  JsonObject server_properties;
  RETURN_IF_FAILED(FindDirectoryName(service.Admin(), output_directory, directory_name));
  RETURN_IF_FAILED(service.Admin().GetServerProperties(server_properties));

  // A service "Roads" of type "MapServer" gives "Roads_MapServer", which serves both the local
  // path and the address.
  const std::string root_name = fmt::format("{}_{}", service.Name().name, service.Name().type);
  FileSystemPath root;
  RETURN_IF_FAILED(output_directory.Descendant(root_name, root));
  RETURN_IF_FAILED(existing.empty() ? MakeFolder(root, folder.path) : FindFolder(root, existing, folder.path));
  folder.url = CacheUtils::ComputeCacheURL4WebTileServer(server_properties["restURL"].Text() + "/directories",
                                                         directory_name, root_name + '/' + folder.path.FileName());
  return S_OK;
}

}  // namespace zandrel
