/*
 * Serves the server's directories over REST: a folder is answered as a JSON list, anything else as
 * a file. GetEntry handles both routes, and its order matters: it finds the directory by name,
 * checks the caller's right to the requested path, and only then looks at what lies there.
 */
#include "platform/framework/text/url.h"
#include "server/jobs/input_paths.h"
#include "server/routes.h"
#include "server/server_context.h"

namespace zandrel::server {
namespace {

// Gives the table's own entry, so a name sent in another case still passes the exact comparison
// with kJobsDirectory in RequireMayRead.
HRESULT FindDirectory(std::string_view name, ServerDirectory& directory) {
  for (const ServerDirectory& candidate : kServerDirectories) {
    if (EqualsNoCase(candidate.name, name)) {
      directory = candidate;
      return S_OK;
    }
  }
  return Fail(E_FILENOTFOUND, "There is no directory '{}'.", name);
}

// `url` must arrive already encoded, as only the entry's name is encoded here: "a b.txt" is listed
// by that name, with a URL that ends in "/a%20b.txt".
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

// An administrator reads every entry; a user only the folder of a job of their own,
// "<jobs directory>/<service>_gpserver/<job>/...".
HRESULT RequireMayRead(ServerContext& server, const Request& request, const ServerDirectory& directory,
                       const std::string& relative) {
  if (request.caller.is_administrator) return S_OK;
  if (directory.name == kJobsDirectory.name && IsJobFolderOf(server, Split(relative, '/'), request.caller.name)) {
    return S_OK;
  }
  // Only a caller who is no administrator gets here, so this call supplies the refusal.
  return request.caller.RequireAdministrator();
}

HRESULT GetEntry(ServerContext& server, const Request& request, Response& response) {
  ServerDirectory directory;
  RETURN_IF_FAILED(FindDirectory(request.Capture("directory"), directory));
  const std::string relative = request.Capture("path");
  RETURN_IF_FAILED(RequireMayRead(server, request, directory, relative));
  FileSystemPath path = server.site.Folder(directory);
  if (!relative.empty()) RETURN_IF_FAILED(server.site.Folder(directory).DescendantInside(relative, path));
  // A path that does not exist is no directory either, so SendFile decides how that is answered.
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
                            {kGetOrPost, kUser, "directories/{directory}", GetEntry},
                            {kGetOrPost, kUser, "directories/{directory}/{path...}", GetEntry},
                        });
}

}  // namespace zandrel::server
