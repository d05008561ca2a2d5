#include "server/jobs/input_paths.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "platform/client/cloud/cloud_cache.h"
#include "platform/com/guid.h"
#include "platform/framework/text/text.h"
#include "platform/tiles/storage/cache_layout.h"
#include "platform/tiles/storage/vector_cache_folder.h"
#include "server/server_context.h"
#include "server/services/configuration_defaults.h"

namespace zandrel::server {
namespace {

bool HasParentStep(std::string_view text) {
  for (const std::string& step : Split(ReplaceAll(text, "\\", "/"), '/')) {
    if (Trim(step) == "..") return true;
  }
  return false;
}

// "http://", "s3://": a URL, which is read by the rules of its own scheme.
bool BeginsWithScheme(std::string_view text) {
  const size_t end = text.find("://");
  if (end == std::string_view::npos || end == 0) return false;
  return std::ranges::all_of(text.substr(0, end), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
  });
}

// Where a folder of the server leads on disk, so that a path is compared with it as the path is.
FileSystemPath ResolvedFolder(const FileSystemPath& folder) {
  const PreservedErrorInfo earlier;
  FileSystemPath resolved;
  return SUCCEEDED(folder.Resolve(resolved)) ? resolved : folder.Absolute();
}

bool IsInside(const FileSystemPath& path, const UserDataFolders& folders) {
  // Files are found whatever the case of their names, so the names are compared as they are on disk; and a link is
  // read where it leads, so one in a share leads to nothing outside the open folders.
  const PreservedErrorInfo earlier;
  FileSystemPath resolved;
  if (FAILED(path.Resolve(resolved))) return false;
  if (folders.is_others && folders.is_others(resolved)) return false;
  return std::ranges::any_of(folders.open, [&](const FileSystemPath& folder) { return resolved.IsWithin(folder); });
}

// The steps of `path` below `folder`; none for the folder itself. Only for a path within it.
std::vector<std::string> StepsBelow(const FileSystemPath& path, const FileSystemPath& folder) {
  const std::string below = path.Absolute().Text().substr(folder.Absolute().Text().size());
  std::vector<std::string> steps;
  for (std::string& step : Split(below, '/')) {
    if (!step.empty()) steps.push_back(std::move(step));
  }
  return steps;
}

bool TextIsAllowed(std::string_view text, const UserDataFolders& folders, int depth = 0);

// The pieces of what looks like JSON but does not parse: the texts between double quotes, their escapes kept as
// written but for an escaped quote, slash or backslash, and the words between its punctuation outside them.
std::vector<std::string> BrokenJsonPieces(std::string_view text) {
  constexpr std::string_view kPunctuation = "{}[],: \t\r\n";
  constexpr std::string_view kPlainEscapes = "\"\\/";
  std::vector<std::string> pieces;
  std::string current;
  bool quoted = false;
  const auto end_piece = [&] {
    if (quoted || !current.empty()) pieces.push_back(std::exchange(current, {}));
  };
  for (size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    if (quoted && c == '\\' && at + 1 < text.size() && kPlainEscapes.find(text[at + 1]) != std::string_view::npos) {
      current += text[++at];
    } else if (c == '"') {
      end_piece();
      quoted = !quoted;
    } else if (!quoted && kPunctuation.find(c) != std::string_view::npos) {
      end_piece();
    } else {
      current += c;
    }
  }
  end_piece();
  return pieces;
}

// Broken JSON is no path: the tool that reads it says what is wrong with it. Each of its pieces is still held to the
// folders, and a piece in which an escape might hide a name is refused.
bool BrokenJsonIsAllowed(std::string_view text, const UserDataFolders& folders, int depth) {
  return std::ranges::all_of(BrokenJsonPieces(text), [&](const std::string& piece) {
    return piece.find("\\u") == std::string::npos && TextIsAllowed(piece, folders, depth + 1);
  });
}

// False for the first text that names a path outside the folders, at any depth of JSON.
bool TextIsAllowed(std::string_view text, const UserDataFolders& folders, int depth) {
  const std::string trimmed = Trim(text);
  if (trimmed.empty() || depth > 50) return true;
  if ((trimmed.starts_with('{') || trimmed.starts_with('['))) {
    JsonValue json;
    const bool parsed = SUCCEEDED(JsonValue::Parse(trimmed, json));
    if (!parsed && trimmed.find('"') != std::string::npos) {
      ClearErrorInfo();
      return BrokenJsonIsAllowed(trimmed, folders, depth);
    }
    if (parsed) {
      if (json.IsString()) return TextIsAllowed(json.Text(), folders, depth + 1);
      bool allowed = true;
      const auto visit = [&](const JsonValue& value, auto& self) -> void {
        if (!allowed) return;
        if (value.IsString()) {
          allowed = TextIsAllowed(value.Text(), folders, depth + 1);
        } else {
          for (const JsonValue& element : value.Elements()) self(element, self);
          for (const JsonMember& member : value.Members()) self(member.value, self);
        }
      };
      visit(json, visit);
      return allowed;
    }
  }
  std::string path = trimmed;
  if (StartsWithNoCase(path, "file:")) {
    path = path.substr(5);
    if (path.starts_with("//")) path = path.substr(2);
    if (!path.starts_with('/')) return false;
  }
  const bool is_path = path.starts_with('/') || path.starts_with('\\') || path.starts_with('~') ||
                       (path.size() > 2 && path[1] == ':' && (path[2] == '\\' || path[2] == '/'));
  if (!is_path) {
    if (BeginsWithScheme(path)) return true;
    if (HasParentStep(path)) return false;
    // A relative path is read from the server's own folder, which is not the user's to read.
    const auto allowed = [&](const FileSystemPath& named) {
      return named.IsAbsolute() ? IsInside(named, folders) : !named.Exists() || IsInside(named, folders);
    };
    // A reader may take a path behind a prefix of its own: "GTIFF_DIR:1:/data/dem.tif", `NETCDF:"/data/t.nc":v`,
    // and a relative one there too.
    for (const std::string& piece : Split(path, ':')) {
      const std::string unquoted = Trim(piece, "\"' \t");
      if (!unquoted.empty() && !allowed(FileSystemPath(unquoted))) return false;
    }
    return allowed(FileSystemPath(path));
  }
  if (path.starts_with('~') || path.starts_with('\\') || path[1] == ':') return false;
  return IsInside(FileSystemPath(path), folders);
}

// The folder of the service's cache on this machine, named after the service in its cache directory, or in the folder
// store that it names; empty when it has none there.
FileSystemPath CacheFolderOf(const Service& service) {
  if (!service.Property("cacheStoreId").empty()) return service.Property("pathInCachedStore");
  const std::string directory = service.Property("cacheDir");
  if (directory.empty() || CacheUtils::IsCloudStorePath(directory)) return {};
  const std::string name = service.Id().FullName();
  FileSystemPath folder;
  const PreservedErrorInfo earlier;
  const std::string type = service.Type();
  if (type == ServiceType::kMapServer || type == ServiceType::kImageServer) {
    IgnoreFailure(CacheUtils::GetServiceCacheFolder(directory, name, type == ServiceType::kImageServer, folder));
  } else if (type == ServiceType::kVectorTileServer) {
    IgnoreFailure(GetVectorServiceFolder(directory, name, folder));
  } else if (type == kSceneServer) {
    IgnoreFailure(FileSystemPath(directory).Descendant(name + "_SceneServer", folder));
  }
  return folder;
}

// The folders that hold a service's own files: its cache, the exports of its requests and tasks, and its input.
std::vector<FileSystemPath> FoldersOf(const ServerSite& site, const Service& service) {
  std::vector<FileSystemPath> folders{CacheFolderOf(service), OutputFolder(service),
                                      NamedInputFolder(site, service.Id())};
  if (!service.Property("serviceId").empty()) folders.push_back(InputFolder(site, service));
  std::erase_if(folders, [](const FileSystemPath& folder) { return folder.IsEmpty(); });
  for (FileSystemPath& folder : folders) folder = ResolvedFolder(folder);
  return folders;
}

// A folder of a service's own, and whether the caller may read what lies in it.
struct ServiceFolder {
  FileSystemPath folder;
  bool closed = false;
};

// The folders of every service. One service's folder may hold another's, as the cache of a map service named "City"
// holds the image caches of the folder City: what lies in both belongs to the innermost. A folder of the server's
// own, such as a whole directory, is no service's, whatever a service is named.
HRESULT ListServiceFolders(ServerContext& server, const Caller& caller, std::vector<ServiceFolder>& listed) {
  JsonArray folders;
  std::vector<Service> services;
  RETURN_IF_FAILED(server.services.List("", folders, services));
  for (const JsonValue& folder : folders) {
    JsonArray none;
    RETURN_IF_FAILED(server.services.List(folder.Text(), none, services));
  }
  const FileSystemPath directories = ResolvedFolder(server.site.DirectoriesFolder());
  const PreservedErrorInfo earlier;
  for (const Service& service : services) {
    const bool closed = FAILED(CheckMayUse(service, caller));
    for (FileSystemPath& folder : FoldersOf(server.site, service)) {
      const bool of_the_server = directories.IsWithin(folder) || folder.Parent() == directories;
      if (!of_the_server) listed.push_back({std::move(folder), closed});
    }
  }
  // The innermost first.
  std::ranges::stable_sort(listed, std::greater{}, [](const ServiceFolder& f) { return f.folder.Text().size(); });
  return S_OK;
}

// Whether the innermost service folder that holds `path` is closed to the caller; false when none holds it.
bool IsInClosedServiceFolder(const FileSystemPath& path, const std::vector<ServiceFolder>& folders) {
  const auto holder = std::ranges::find_if(folders, [&](const ServiceFolder& f) { return path.IsWithin(f.folder); });
  return holder != folders.end() && holder->closed;
}

// "a0123456789abcdef0123456789abcdef.sd", "{371DD95A-3B31-4BCB-8429-51C0B7D404EE}": a name that a tool made up for
// what it writes into the output directory, such as an exported definition. Whose it is is not recorded.
bool IsGuidName(std::string_view name) {
  std::string_view base = name.substr(0, name.find('.'));
  if (base.size() == 33 && (base.front() == 'a' || base.front() == 'A')) base.remove_prefix(1);
  if (base.size() == 32) {
    return std::ranges::all_of(base, [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
  }
  return ReadGuidText(base) != GUID{};
}

}  // namespace

bool IsJobFolderOf(ServerContext& server, const std::vector<std::string>& steps, const std::string& user) {
  if (steps.size() < 2 || user.empty()) return false;
  Job job;
  const PreservedErrorInfo earlier;
  // Names of users ignore case, as the names of folders on disk do.
  return SUCCEEDED(server.jobs.GetWithoutResults(steps[1], job)) && EqualsNoCase(job.owner, user);
}

HRESULT GetUserDataFolders(ServerContext& server, const Caller& caller, UserDataFolders& folders) {
  folders.open = {ResolvedFolder(server.site.DirectoriesFolder())};
  JsonArray items;
  RETURN_IF_FAILED(server.data_stores.List("/fileShares", WithSecrets::kNo, items));
  for (const JsonValue& item : items) {
    const std::string path = item["info"]["path"].Text();
    if (!path.empty() && FileSystemPath(path).IsAbsolute()) folders.open.push_back(ResolvedFolder(path));
  }
  const FileSystemPath jobs = ResolvedFolder(server.site.Folder(kJobsDirectory));
  const FileSystemPath stores = ResolvedFolder(server.site.Folder(kInputDirectory) / "rasterstore");
  const FileSystemPath output = ResolvedFolder(server.site.Folder(kOutputDirectory));
  std::vector<ServiceFolder> services;
  RETURN_IF_FAILED(ListServiceFolders(server, caller, services));
  folders.is_others = [&server, user = caller.name, jobs, stores, output, services](const FileSystemPath& path) {
    if (path.IsWithin(jobs)) return !IsJobFolderOf(server, StepsBelow(path, jobs), user);
    if (path.IsWithin(stores)) {
      const std::vector<std::string> steps = StepsBelow(path, stores);
      return steps.empty() || !EqualsNoCase(steps.front(), user);
    }
    if (path.IsWithin(output)) {
      const std::vector<std::string> steps = StepsBelow(path, output);
      if (!steps.empty() && IsGuidName(steps.front())) return true;
    }
    return IsInClosedServiceFolder(path, services);
  };
  return S_OK;
}

HRESULT CheckInputPaths(const JobOrder& order, const UserDataFolders& folders) {
  const auto refuse = [](std::string_view parameter) {
    return Fail(E_ACCESSDENIED,
                "The {} names a file outside the server's data folders, or another user's, which it may not read.",
                parameter);
  };
  for (const JsonMember& member : order.named_inputs) {
    if (!TextIsAllowed(member.value.IsString() ? member.value.Text() : member.value.ToString(), folders)) {
      return refuse(member.name);
    }
  }
  for (size_t index = 0; index < order.inputs.Size(); ++index) {
    const JsonValue& value = order.inputs[index];
    if (!TextIsAllowed(value.IsString() ? value.Text() : value.ToString(), folders)) {
      return refuse(fmt::format("input {}", index + 1));
    }
  }
  return S_OK;
}

}  // namespace zandrel::server
