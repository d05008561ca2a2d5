#include "caching/jobs/client/server_directory.h"

#include <optional>
#include <string>

#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"

namespace zandrel {
namespace {

struct ListedEntry {
  std::string url;
  FileSystemPath path;
};

HRESULT ReadEntry(const JsonValue& element, const FileSystemPath& folder, ListedEntry& entry) {
  const std::optional<std::string> url = element["url"].AsString();
  const std::optional<std::string> name = element["name"].AsString();
  if (!url || !name) return Fail(E_FAIL, "The server lists an entry without a name or a URL.");
  if (Contains(*name, ":") || FAILED(folder.Child(*name, entry.path))) {
    return Fail(E_FAIL, "The server lists '{}', which is not a plain name.", *name);
  }
  entry.url = *url;
  return S_OK;
}

HRESULT EnsureFolder(const FileSystemPath& folder) {
  if (folder.IsDirectory()) return S_OK;
  const HRESULT hr = folder.CreateDirectory();
  return FAILED(hr) ? Fail(E_FAIL, "{}", DescribeFailure(hr)) : S_OK;
}

}  // namespace

HRESULT DownloadServerDirectory(const RestConnection& rest, std::string_view url, const FileSystemPath& folder) {
  JsonObject listing;
  RETURN_IF_FAILED(rest.Get(url, listing));
  const std::optional<JsonArray> folders = listing["folders"].AsArray();
  const std::optional<JsonArray> files = listing["files"].AsArray();
  if (!folders || !files) return Fail(E_FAIL, "The server's answer does not list folders and files.");
  RETURN_IF_FAILED(EnsureFolder(folder));

  ListedEntry entry;
  for (const JsonValue& file : *files) {
    RETURN_IF_FAILED(ReadEntry(file, folder, entry));
    RETURN_IF_FAILED(rest.Download(entry.url, entry.path));
  }
  for (const JsonValue& sub_folder : *folders) {
    RETURN_IF_FAILED(ReadEntry(sub_folder, folder, entry));
    RETURN_IF_FAILED(EnsureFolder(entry.path));
    RETURN_IF_FAILED(DownloadServerDirectory(rest, entry.url, entry.path));
  }
  return S_OK;
}

}  // namespace zandrel
