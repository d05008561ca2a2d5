#include "server/jobs/input_paths.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/client/cloud/cloud_cache.h"
#include "platform/com/guid.h"
#include "platform/framework/data/xml.h"
#include "platform/framework/files/file.h"
#include "platform/framework/text/text.h"
#include "platform/tiles/storage/cache_layout.h"
#include "platform/tiles/storage/vector_cache_folder.h"
#include "server/server_context.h"
#include "server/services/configuration_defaults.h"

namespace zandrel::server {
namespace {

bool HasParentStep(std::string_view text) {
  if (text.find("..") == std::string_view::npos) return false;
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

// Whether `path` is `folder` or lies below it, both absolute and without "." or ".." steps, as resolved paths are: by
// their texts alone, since a request may hold a million paths.
bool LiesWithin(std::string_view path, std::string_view folder) {
  if (folder == "/") return path.starts_with('/');
  return path.starts_with(folder) && (path.size() == folder.size() || path[folder.size()] == '/');
}

// The steps of `path` below `folder`; none for the folder itself. Only for a path that lies within it.
std::vector<std::string> StepsBelow(const FileSystemPath& path, const FileSystemPath& folder) {
  std::vector<std::string> steps;
  for (std::string& step : Split(std::string_view(path.Text()).substr(folder.Text().size()), '/')) {
    if (!step.empty()) steps.push_back(std::move(step));
  }
  return steps;
}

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

HRESULT RefuseInput(std::string_view parameter) {
  return Fail(E_ACCESSDENIED,
              "The {} names a file outside the server's data folders, or another user's, which it may not read.",
              parameter);
}

// What a path leads to on disk, found from listings of its folders: each folder is listed once, whatever number of
// texts name something in it, and a text that names nothing costs no look at the disk of its own.
class DiskView {
 public:
  enum class Found { kNothing, kEntry };

  // As `FileSystemPath::Resolve` of `path`, where "\" separates names too, and whether it names an existing entry.
  // A relative path is read from the process's working folder.
  HRESULT Resolve(std::string_view path, std::string& resolved, Found& found) {
    if (!path.starts_with('/') && !path.starts_with('\\')) {
      if (!working_walked_) WalkWorkingFolder();
      if (!working_folder_) return ResolveOnDisk(path, resolved, found);
      resolved = *working_folder_;
    } else {
      resolved.clear();
    }
    return Walk(path, resolved, found) ? S_OK : ResolveOnDisk(path, resolved, found);
  }

 private:
  enum class Entry { kMissing, kPlain, kUnsure };

  struct Listing {
    bool listed = false;
    std::unordered_map<std::string, std::vector<std::string>> by_lower_name;
  };

  // Walks the names of `path` from `reached`, a folder without links as the disk spells it (empty for the root).
  // False when a link or an ambiguous name is met, which only the disk's own resolution follows.
  bool Walk(std::string_view path, std::string& reached, Found& found) {
    found = Found::kEntry;
    while (!path.empty()) {
      const size_t end = path.find_first_of("/\\");
      const std::string_view name = path.substr(0, end);
      path.remove_prefix(end == std::string_view::npos ? path.size() : end + 1);
      if (name.empty() || name == ".") continue;
      if (name == "..") {
        const size_t slash = reached.rfind('/');
        reached.resize(slash == std::string::npos ? 0 : slash);
        continue;
      }
      if (found == Found::kNothing) {
        // Nothing below a name that is not there exists either: the rest is taken as it is written.
        reached.append(1, '/').append(name);
        continue;
      }
      std::string spelt;
      switch (FindEntry(reached, name, spelt)) {
        case Entry::kMissing:
          found = Found::kNothing;
          reached.append(1, '/').append(name);
          break;
        case Entry::kPlain:
          reached.append(1, '/').append(spelt);
          break;
        case Entry::kUnsure:
          return false;
      }
    }
    if (reached.empty()) reached = "/";
    return true;
  }

  void WalkWorkingFolder() {
    working_walked_ = true;
    std::string reached;
    Found found = Found::kNothing;
    if (Walk(FileSystemPath(".").Absolute().Text(), reached, found) && found == Found::kEntry) {
      working_folder_ = reached == "/" ? std::string() : reached;
    }
  }

  // A link, or a name that several entries share but for case, is left to the disk's own resolution.
  Entry FindEntry(const std::string& folder, std::string_view name, std::string& spelt) {
    const Listing& listing = ListingOf(folder);
    if (!listing.listed) return Entry::kUnsure;
    const auto same = listing.by_lower_name.find(ToLower(name));
    if (same == listing.by_lower_name.end()) return Entry::kMissing;
    const std::vector<std::string>& spellings = same->second;
    if (std::ranges::find(spellings, name) != spellings.end()) {
      spelt = name;
    } else if (spellings.size() == 1) {
      spelt = spellings.front();
    } else {
      return Entry::kUnsure;
    }
    return IsLink(folder + "/" + spelt) ? Entry::kUnsure : Entry::kPlain;
  }

  const Listing& ListingOf(const std::string& folder) {
    const auto [at, added] = listings_.try_emplace(folder);
    if (!added) return at->second;
    const PreservedErrorInfo earlier;
    std::vector<FileSystemPath> entries;
    if (FAILED(FileSystemPath(folder.empty() ? "/" : folder).CaseSensitive().List(entries))) return at->second;
    at->second.listed = true;
    for (const FileSystemPath& entry : entries) {
      at->second.by_lower_name[ToLower(entry.FileName())].push_back(entry.FileName());
    }
    return at->second;
  }

  bool IsLink(const std::string& entry) {
    const auto [at, added] = links_.try_emplace(entry, false);
    if (!added) return at->second;
    const PreservedErrorInfo earlier;
    FileSystemPath resolved;
    at->second = FAILED(FileSystemPath(entry).CaseSensitive().Resolve(resolved)) || resolved.Text() != entry;
    return at->second;
  }

  static HRESULT ResolveOnDisk(std::string_view path, std::string& resolved, Found& found) {
    FileSystemPath on_disk;
    RETURN_IF_FAILED(FileSystemPath(path).Resolve(on_disk));
    resolved = on_disk.Text();
    found = on_disk.Exists() ? Found::kEntry : Found::kNothing;
    return S_OK;
  }

  bool working_walked_ = false;
  std::optional<std::string> working_folder_;
  std::unordered_map<std::string, Listing> listings_;
  std::unordered_map<std::string, bool> links_;
};

// Whether the first character but blanks and a byte order mark opens JSON or XML.
bool StartsAsDocument(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t\r\n\xEF\xBB\xBF");
  return first != std::string_view::npos && std::string_view("{[<").find(text[first]) != std::string_view::npos;
}

// A file that begins as JSON or XML may name further files, which a tool that reads it as a task list, a template or
// a virtual dataset then opens: its texts are held to the folders as the inputs are. One longer than the inputs of a
// request may be is not read, and refused.
constexpr int64_t kMostDocumentBytes = int64_t{32} << 20;
constexpr size_t kDocumentHeadBytes = 4096;
constexpr int kDeepestText = 50;

// Decides for the texts of one job's inputs, in time that grows with their length and with the folders that they name.
class InputPathCheck {
 public:
  explicit InputPathCheck(const UserDataFolders& folders) : folders_(folders) {}

  // False for the first text that names a path outside the folders, at any depth of JSON or XML. The values are
  // walked from a list of their own, so that no nesting of a request's JSON is too deep to be looked into.
  bool ValueIsAllowed(const JsonValue& value, int depth = 0) {
    std::vector<const JsonValue*> pending{&value};
    while (!pending.empty()) {
      const JsonValue& inner = *pending.back();
      pending.pop_back();
      if (inner.IsString()) {
        if (!TextIsAllowed(inner.Text(), depth)) return false;
      } else if (inner.GetKind() == JsonValue::Kind::kArray) {
        // The elements are the parent's own, which outlives the walk.
        for (const JsonValue& element : inner.Elements()) pending.push_back(&element);
      } else if (inner.GetKind() == JsonValue::Kind::kObject) {
        for (const JsonMember& member : inner.Members()) pending.push_back(&member.value);
      }
    }
    return true;
  }

  // Whether the name of a file that is then opened may be named, by its text as any other text is, but without
  // reading the file: what it holds is read once from the open file (`OpenedFileIsAllowed`) and checked as a text.
  bool NameIsAllowed(std::string_view name) {
    const bool reads_documents = std::exchange(reads_documents_, false);
    const bool allowed = TextIsAllowed(name);
    reads_documents_ = reads_documents;
    return allowed;
  }

  // Whether an open file lies where its caller may name a file: `location` is where the open file itself lies, as
  // `File::Location` finds it, whatever its name led to when the name was checked.
  bool OpenedFileIsAllowed(const FileSystemPath& location) const { return IsInside(location); }

  // The refusal of a text that the check did not allow, for the input `parameter`.
  HRESULT Refuse(std::string_view parameter) const {
    if (!named_special_) return RefuseInput(parameter);
    return Fail(E_INVALIDARG, "The {} names something that is neither a file nor a folder.", parameter);
  }

  bool TextIsAllowed(std::string_view text, int depth = 0) {
    constexpr std::string_view kBlanks = " \t\r\n";
    const size_t first = text.find_first_not_of(kBlanks);
    const std::string_view trimmed = first == std::string_view::npos
                                         ? std::string_view()
                                         : text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
    if (trimmed.empty()) return true;
    // A text within a text more often than any reader nests them is refused rather than let through unread.
    if (depth > kDeepestText) return false;
    if (trimmed.starts_with('{') || trimmed.starts_with('[')) {
      if (const std::optional<bool> allowed = JsonIsAllowed(trimmed, depth)) return *allowed;
    }
    if (trimmed.starts_with('<')) {
      if (const std::optional<bool> allowed = XmlIsAllowed(trimmed, depth)) return *allowed;
    }
    return PathIsAllowed(trimmed, depth);
  }

 private:
  // None when the text is no JSON but for its first character, and no broken JSON either: then it is taken as a path.
  std::optional<bool> JsonIsAllowed(std::string_view text, int depth) {
    JsonValue json;
    if (FAILED(JsonValue::Parse(text, json))) {
      ClearErrorInfo();
      if (text.find('"') == std::string_view::npos) return std::nullopt;
      // Broken JSON is no path: the tool that reads it says what is wrong with it. Each of its pieces is still held
      // to the folders, and a piece in which an escape might hide a name is refused.
      return std::ranges::all_of(BrokenJsonPieces(text), [&](const std::string& piece) {
        return piece.find("\\u") == std::string::npos && TextIsAllowed(piece, depth + 1);
      });
    }
    return ValueIsAllowed(json, depth + 1);
  }

  // A raster function template or a virtual dataset names its rasters in its texts and attributes.
  std::optional<bool> XmlIsAllowed(std::string_view text, int depth) {
    XmlElement root;
    if (FAILED(XmlElement::Parse(text, root))) {
      ClearErrorInfo();
      return std::nullopt;
    }
    std::vector<const XmlElement*> pending{&root};
    while (!pending.empty()) {
      const XmlElement& element = *pending.back();
      pending.pop_back();
      if (!TextIsAllowed(element.text, depth + 1)) return false;
      for (const auto& attribute : element.attributes) {
        if (!TextIsAllowed(attribute.second, depth + 1)) return false;
      }
      for (const XmlElement& child : element.children) pending.push_back(&child);
    }
    return true;
  }

  bool PathIsAllowed(std::string_view path, int depth) {
    if (StartsWithNoCase(path, "file:")) {
      path.remove_prefix(5);
      if (path.starts_with("//")) path.remove_prefix(2);
      if (!path.starts_with('/')) return false;
    }
    const bool is_path = path.starts_with('/') || path.starts_with('\\') || path.starts_with('~') ||
                         (path.size() > 2 && path[1] == ':' && (path[2] == '\\' || path[2] == '/'));
    if (is_path) {
      if (path.starts_with('~') || path.starts_with('\\') || path[1] == ':') return false;
      return NamedIsAllowed(path, depth);
    }
    if (BeginsWithScheme(path)) return true;
    if (HasParentStep(path)) return false;
    // A reader may take a path behind a prefix of its own: "GTIFF_DIR:1:/data/dem.tif", `NETCDF:"/data/t.nc":v`,
    // and a relative one there too.
    if (path.find(':') != std::string_view::npos) {
      for (const std::string& piece : Split(path, ':')) {
        const std::string unquoted = Trim(piece, "\"' \t");
        if (!unquoted.empty() && !NamedIsAllowed(unquoted, depth)) return false;
      }
    }
    return NamedIsAllowed(path, depth);
  }

  // A relative path is read from the server's own folder, which is not the user's to read; one that names nothing
  // there is a plain text. Files are found whatever the case of their names, so the names are compared as they are on
  // disk; and a link is read where it leads, so one in a share leads to nothing outside the open folders.
  bool NamedIsAllowed(std::string_view named, int depth) {
    const PreservedErrorInfo earlier;
    std::string resolved;
    DiskView::Found found = DiskView::Found::kNothing;
    if (FAILED(disk_.Resolve(named, resolved, found))) return false;
    const bool is_absolute = named.starts_with('/') || named.starts_with('\\');
    if (!is_absolute && found == DiskView::Found::kNothing) return true;
    const FileSystemPath path(resolved);
    if (!IsInside(path)) return false;
    // A pipe, a socket or a device is no input: reading one waits for whoever writes to it, and what comes out of it
    // is not what was checked.
    if (found == DiskView::Found::kEntry && !path.IsFile() && !path.IsDirectory()) {
      named_special_ = true;
      return false;
    }
    return found == DiskView::Found::kNothing || !reads_documents_ || DocumentIsAllowed(path, depth);
  }

  bool IsInside(const FileSystemPath& resolved) const {
    if (folders_.is_others && folders_.is_others(resolved)) return false;
    return std::ranges::any_of(
        folders_.open, [&](const FileSystemPath& folder) { return LiesWithin(resolved.Text(), folder.Text()); });
  }

  // Each file is read once a request: also one that names itself.
  bool DocumentIsAllowed(const FileSystemPath& file, int depth) {
    const auto [at, added] = documents_.try_emplace(file.Text(), true);
    if (!added) return at->second;
    std::string content;
    const HRESULT hr = ReadDocument(file, content);
    ClearErrorInfo();
    at->second = hr == S_FALSE || (SUCCEEDED(hr) && TextIsAllowed(content, depth + 1));
    return at->second;
  }

  // S_FALSE for a file that holds no document, or is no file.
  static HRESULT ReadDocument(const FileSystemPath& path, std::string& content) {
    if (!path.IsFile()) return S_FALSE;
    File file;
    RETURN_IF_FAILED(file.Open(path, File::Mode::kReadFile));
    int64_t size = 0;
    RETURN_IF_FAILED(file.Size(size));
    std::string head(kDocumentHeadBytes, '\0');
    size_t count = 0;
    RETURN_IF_FAILED(file.Read(head.data(), head.size(), count));
    head.resize(count);
    if (!StartsAsDocument(head)) return S_FALSE;
    if (size > kMostDocumentBytes) return Fail(E_ACCESSDENIED, "The document '{}' is too long to check.", path.Text());
    content.resize(static_cast<size_t>(size));
    RETURN_IF_FAILED(file.ReadAt(0, content.data(), content.size()));
    return S_OK;
  }

  const UserDataFolders& folders_;
  DiskView disk_;
  std::unordered_map<std::string, bool> documents_;
  bool reads_documents_ = true;
  bool named_special_ = false;
};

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

// The service folders by their paths, and whether each is closed to the caller.
using ServiceFolderMap = std::unordered_map<std::string, bool>;

ServiceFolderMap MapServiceFolders(const std::vector<ServiceFolder>& folders) {
  ServiceFolderMap mapped;
  for (const ServiceFolder& folder : folders) mapped.try_emplace(folder.folder.Text(), folder.closed);
  return mapped;
}

// Whether the innermost service folder that holds `path` is closed to the caller; false when none holds it.
bool IsInClosedServiceFolder(std::string_view path, const ServiceFolderMap& folders) {
  for (std::string_view holder = path; !holder.empty();) {
    if (const auto found = folders.find(std::string(holder)); found != folders.end()) return found->second;
    if (holder == "/") break;
    const size_t slash = holder.rfind('/');
    holder = slash == std::string_view::npos ? std::string_view() : holder.substr(0, std::max<size_t>(slash, 1));
  }
  return false;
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
  // Whose each job is, as far as it was asked: a request may name thousands of files in a few jobs' folders.
  auto owned_jobs = std::make_shared<std::unordered_map<std::string, bool>>();
  folders.is_others = [&server, user = caller.name, jobs, stores, output, services = MapServiceFolders(services),
                       owned_jobs](const FileSystemPath& path) {
    if (LiesWithin(path.Text(), jobs.Text())) {
      const std::vector<std::string> steps = StepsBelow(path, jobs);
      if (steps.size() < 2) return true;
      const auto [known, added] = owned_jobs->try_emplace(ToLower(steps[0] + "/" + steps[1]), false);
      if (added) known->second = IsJobFolderOf(server, steps, user);
      return !known->second;
    }
    if (LiesWithin(path.Text(), stores.Text())) {
      const std::vector<std::string> steps = StepsBelow(path, stores);
      return steps.empty() || !EqualsNoCase(steps.front(), user);
    }
    if (LiesWithin(path.Text(), output.Text())) {
      const std::vector<std::string> steps = StepsBelow(path, output);
      if (!steps.empty() && IsGuidName(steps.front())) return true;
    }
    return IsInClosedServiceFolder(path.Text(), services);
  };
  return S_OK;
}

namespace {

// The inputs that a tool reads as a document, given as its text or as the path of a file that holds it.
struct DocumentInput {
  std::string_view tool;
  size_t position;  // Among the tool's inputs.
  std::string_view name;
};

constexpr DocumentInput kDocumentInputs[] = {
    {"ExecuteRasterAnalysisTasks", 0, "in_tasks"},
    {"EstimateRasterAnalysisCost", 0, "in_task"},
    {"AnalyzeRasterAnalysisDataLocation", 0, "in_task"},
};

// The tools read a file for such an input only when it is the path of one, as written.
bool NamesFile(const JsonValue& value) {
  if (!value.IsString()) return false;
  const std::string& text = value.Text();
  if (text.empty() || text.size() > 4096 || text.find('\n') != std::string::npos) return false;
  return FileSystemPath(text).IsFile();
}

// The text of the file that `name` names, read once from one open file, which must lie where the caller may name a
// file: a link swapped in for the name after it was checked leads the open file elsewhere, and is refused as the name
// would have been.
HRESULT ReadNamedDocument(std::string_view name, std::string_view parameter, InputPathCheck& check,
                          std::string& content) {
  if (!check.NameIsAllowed(name)) return check.Refuse(parameter);
  File file;
  RETURN_IF_FAILED(file.Open(FileSystemPath(name), File::Mode::kReadFile));
  FileSystemPath location;
  if (FAILED(file.Location(location)) || !check.OpenedFileIsAllowed(location)) {
    ClearErrorInfo();
    return RefuseInput(parameter);
  }
  int64_t size = 0;
  RETURN_IF_FAILED(file.Size(size));
  if (size > kMostDocumentBytes) {
    return Fail(E_ACCESSDENIED, "The {} names a file longer than {} MiB, which the server does not read for a job.",
                parameter, kMostDocumentBytes >> 20);
  }
  content.resize(static_cast<size_t>(size));
  return file.ReadAt(0, content.data(), content.size());
}

// A document given as a file goes to the tool as the text that was read, which the inputs' check then holds to the
// folders, so that what the file holds when the job runs, later, is not what decides.
HRESULT InlineDocument(JsonValue& value, std::string_view parameter, InputPathCheck& check) {
  if (!NamesFile(value)) return S_OK;
  std::string content;
  RETURN_IF_FAILED(ReadNamedDocument(value.Text(), parameter, check, content));
  // Left as a path, what is neither JSON nor XML would be read by the tool when the job runs, unchecked; and no
  // tool reads a task, a task list or a template from it.
  if (!StartsAsDocument(content)) {
    return Fail(E_INVALIDARG, "The {} names a file that holds neither JSON nor XML.", parameter);
  }
  value = std::move(content);
  return S_OK;
}

// The parameters of a task that a tool reads as a document of its own, given as its text or as the path of a file.
constexpr std::string_view kTaskDocumentParameters[] = {"rasterFunction"};

// A task's template given as a file goes to the tool as the text that was checked, as the task list does: bob may
// rewrite his own file between the check and the run.
HRESULT InlineTaskDocuments(JsonObject& task, std::string_view parameter, InputPathCheck& check) {
  const std::optional<JsonObject> parameters = task["parameters"].AsObject();
  if (!parameters) return S_OK;
  JsonObject inlined;
  for (const JsonMember& member : *parameters) {
    JsonValue value = member.value;
    const auto reads_document = [&](std::string_view name) { return EqualsNoCase(name, member.name); };
    if (std::ranges::any_of(kTaskDocumentParameters, reads_document)) {
      RETURN_IF_FAILED(InlineDocument(value, parameter, check));
    }
    inlined.Set(member.name, std::move(value));
  }
  task.Set("parameters", std::move(inlined));
  return S_OK;
}

// The templates named by the tasks of a task list, or of a task, that stands as JSON text in `value`.
HRESULT InlineTaskListDocuments(JsonValue& value, std::string_view parameter, InputPathCheck& check) {
  JsonValue parsed = value;
  if (value.IsString() && FAILED(JsonValue::Parse(value.Text(), parsed))) {
    ClearErrorInfo();
    return S_OK;
  }
  JsonValue inlined = parsed;
  if (std::optional<JsonObject> task = parsed.AsObject()) {
    RETURN_IF_FAILED(InlineTaskDocuments(*task, parameter, check));
    inlined = std::move(*task);
  } else if (const std::optional<JsonArray> tasks = parsed.AsArray()) {
    JsonArray elements;
    for (const JsonValue& element : *tasks) {
      std::optional<JsonObject> listed = element.AsObject();
      if (listed) RETURN_IF_FAILED(InlineTaskDocuments(*listed, parameter, check));
      elements.Add(listed ? JsonValue(*listed) : element);
    }
    inlined = std::move(elements);
  } else {
    return S_OK;
  }
  value = value.IsString() ? JsonValue(inlined.ToString()) : std::move(inlined);
  return S_OK;
}

// The document input as it will reach the tool: its file's text, and the files that its tasks name as their texts.
HRESULT InlineDocumentInput(JsonValue& value, std::string_view parameter, InputPathCheck& check) {
  RETURN_IF_FAILED(InlineDocument(value, parameter, check));
  return InlineTaskListDocuments(value, parameter, check);
}

// A default of the toolbox that the caller overrides neither by name nor by position.
bool IsDefaultOnly(const JobOrder& order, const DocumentInput& input) {
  if (!order.toolbox_defaults.Has(input.name) || input.position < order.inputs.Size()) return false;
  return std::ranges::none_of(order.named_inputs,
                              [&](const JsonMember& member) { return EqualsNoCase(member.name, input.name); });
}

HRESULT InlineDocuments(JobOrder& order, InputPathCheck& check) {
  const std::string_view tool = order.toolbox.empty() ? order.task.name : std::string_view(order.toolbox_stock_tool);
  for (const DocumentInput& input : kDocumentInputs) {
    if (!EqualsNoCase(input.tool, tool)) continue;
    // A task list that the toolbox gives by default is the caller's input as much as one that the caller gives: named,
    // it goes to the tool after the toolbox's own defaults, and takes the place of that one.
    if (IsDefaultOnly(order, input)) order.named_inputs.Set(input.name, order.toolbox_defaults[input.name]);
    JsonObject named;
    for (const JsonMember& member : order.named_inputs) {
      JsonValue value = member.value;
      if (EqualsNoCase(member.name, input.name)) RETURN_IF_FAILED(InlineDocumentInput(value, member.name, check));
      named.Set(member.name, std::move(value));
    }
    order.named_inputs = std::move(named);
    if (input.position < order.inputs.Size()) {
      JsonArray inputs;
      for (size_t index = 0; index < order.inputs.Size(); ++index) {
        JsonValue value = order.inputs[index];
        if (index == input.position) RETURN_IF_FAILED(InlineDocumentInput(value, input.name, check));
        inputs.Add(std::move(value));
      }
      order.inputs = std::move(inputs);
    }
  }
  return S_OK;
}

}  // namespace

HRESULT CheckInputPaths(JobOrder& order, const UserDataFolders& folders) {
  InputPathCheck check(folders);
  RETURN_IF_FAILED(InlineDocuments(order, check));
  for (const JsonMember& member : order.named_inputs) {
    if (!check.ValueIsAllowed(member.value)) return check.Refuse(member.name);
  }
  for (size_t index = 0; index < order.inputs.Size(); ++index) {
    if (!check.ValueIsAllowed(order.inputs[index])) return check.Refuse(fmt::format("input {}", index + 1));
  }
  // The toolbox is its publisher's, whose defaults the tool reads as it reads the caller's inputs. What a default
  // names is the caller's to read, or the default of the service's own folder that the caller may use.
  for (const JsonMember& member : order.toolbox_defaults) {
    if (!check.ValueIsAllowed(member.value)) return check.Refuse(fmt::format("default {} of the task", member.name));
  }
  return S_OK;
}

}  // namespace zandrel::server
