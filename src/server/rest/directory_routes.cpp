#include "platform/framework/text/url.h"
#include "server/routes.h"
#include "server/server_context.h"

namespace zandrel::server {
namespace {

HRESULT FindDirectory(std::string_view name, ServerDirectory& directory) {
  for (const ServerDirectory& candidate : kServerDirectories) {
    if (EqualsNoCase(candidate.name, name)) {
      directory = candidate;
      return S_OK;
    }
  }
  return Fail(E_FILENOTFOUND, "There is no directory '{}'.", name);
}

HRESULT ListFolder(const FileSystemPath& folder, const std::string& url, Response& response) {
  std::vector<FileSystemPath> entries;
  RETURN_IF_FAILED(folder.List(entries));
  JsonArray folders;
  JsonArray files;
  for (const FileSystemPath& entry : entries) {
    const std::string name = entry.FileName();
    (entry.IsDirectory() ? folders : files).Add(JsonObject{{"name", name}, {"url", url + '/' + PercentEncode(name)}});
  }
  return response.Send({{"folders", folders}, {"files", files}});
}

HRESULT GetEntry(ServerContext& server, const Request& request, Response& response) {
  ServerDirectory directory;
  RETURN_IF_FAILED(FindDirectory(request.Capture("directory"), directory));
  const std::string relative = request.Capture("path");
  FileSystemPath path = server.site.Folder(directory);
  if (!relative.empty()) RETURN_IF_FAILED(server.site.Folder(directory).Descendant(relative, path));
  if (!path.IsDirectory()) return response.SendFile(path);

  std::string url = server.site.Url(kServerPath) + directory.VirtualPath();
  for (const std::string& name : Split(relative, '/')) url += '/' + PercentEncode(name);
  return ListFolder(path, url, response);
}

}  // namespace

void AddDirectoryRoutes(Router& router) {
  using enum Method;
  using enum Access;
  router.Add(kRestPath, {
                            {kGetOrPost, kAdministrator, "directories/{directory}", GetEntry},
                            {kGetOrPost, kAdministrator, "directories/{directory}/{path...}", GetEntry},
                        });
}

}  // namespace zandrel::server
