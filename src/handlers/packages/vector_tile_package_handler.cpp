/*
 * Copies the entries of a vector tile package one byte range at a time into a new cache folder and
 * registers a tile service on it. Init comes first: it passes the range table through TakeEntry,
 * which fills the entry lists, the level range, the font stacks and the root.json range.
 * DoDeployPackage then makes the folders, copies the entries, edits root.json and adds the
 * service. These steps share cache_, which tells disk from object store, and root_document_, which
 * DownloadAndUpdateRootJSON leaves for CreateTileService.
 */
#include "handlers/packages/vector_tile_package_handler.h"

#include "handlers/hosted_service_document.h"
#include "handlers/packages/range_table_reader.h"
#include "module/hosting/server_objects.h"
#include "module/scoped_method_logger.h"
#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/tiles/storage/cache_layout.h"
#include "platform/tiles/storage/vector_cache_folder.h"
#include "portal/names.h"
#include "portal/publishing/json_files.h"

namespace zandrel {
namespace {

using PackageDeployment::ServerFolders;

constexpr std::string_view kPackageFolder = "p12";
constexpr std::string_view kRootJson = "root.json";
constexpr std::string_view kType = ServiceType::kVectorTileServer;

// Compares whole components and ignores case: "Tile/L00/x" has the word "tile", but "tilemap/x"
// does not, so tile map entries leave the level range alone.
bool HasWord(const std::vector<std::string>& components, std::string_view word) {
  return std::any_of(components.begin(), components.end(),
                     [&](const std::string& component) { return EqualsNoCase(component, word); });
}

}  // namespace

VectorTilePackageHandler::~VectorTilePackageHandler() = default;

HRESULT VectorTilePackageHandler::Init(const PortalHandlerInitParams& params) {
  static constexpr ServerLogger log("VectorTilePackageHandler::Init");
  RETURN_IF_FAILED(PortalFileHandler::Init(params));
  package_data_url_ = PackageDeployment::PackageDataUrl(params.sourceUrl, item_data_url_);
  // CreatePortalConnection succeeds without making a client on a stand-alone server, so a null
  // client is an expected state that has to be refused here, before the table is read.
  if (!portal_client_ || portal_client_->HttpRequest() == nullptr) return Fail(E_FAIL, "This needs a portal.");
  // Borrowed from portal_client_, not owned: it is usable only as long as that client stays in
  // place.
  http_client_ = portal_client_->HttpRequest();

  return PackageDeployment::ReadRangeTable([&](std::string& message) { return ParsePackageMetaDataFile(message); },
                                           log);
}

HRESULT VectorTilePackageHandler::ParsePackageMetaDataFile(std::string& message) {
  static constexpr ServerLogger log("VectorTilePackageHandler::ParsePackageMetaDataFile");
  log.Detail("This is to process the pkgmetadata.txt");
  // Comments and the package's own information say nothing; root.json is kept apart, and is not counted.
  constexpr RangeTableRules kRules{
      .comments = RangeTableComments::kHashAfterBlanks,
      .info_word = "kelminfo",
      .prefix_mark = kPackageFolder,
      .uncounted_name = kRootJson,
      .messages = {.unopenable = "Failed to open pkgmetadata.txt file",
                   .unreadable = "Error reading and parsing pkgmetadata.txt file",
                   .no_range = "Incorrect input 'p12/{record}' encountered with no range specified at input line: "
                               "{number}",
                   .bad_range = "Incorrect range in 'p12/{record}' at input line: {number}"}};
  // The reader knows nothing of tiles or fonts; this hands it TakeEntry as the judge of a record,
  // and a refusal's text goes back through `why`.
  const auto take = [&](const RangeRecord& record, size_t number, std::string& why) {
    return TakeEntry(record, number, why);
  };
  return RangeTableReader(kRules).Read(pkg_metadata_path_, take, message);
}

// Sorts a record by its path, testing "tile" before "fonts" before root.json. Tiles and fonts also
// update the levels or font stacks, and an entry of no known kind is still copied. The path check
// comes first, so a refused record changes no member.
HRESULT VectorTilePackageHandler::TakeEntry(const RangeRecord& record, size_t number, std::string& message) {
  const std::string& path = record.name;
  // Each entry is written at its path below the cache folder: one that would land outside it is refused.
  if (PackageDeployment::LeadsOutOfFolder(path)) {
    message = fmt::format("The entry '{}' at input line {} leads out of the cache folder.", record.written, number);
    return E_FAIL;
  }
  // The stored bytes follow the entry's name as the archive has it. A name built from the first components of its
  // kind would be shorter than that of an entry in a deeper folder, and its range would start inside the name.
  const int64_t data_offset = record.offset + kZipLocalHeaderSize + static_cast<int64_t>(record.written.size());
  const std::vector<std::string> components = Split(path, '/');
  if (HasWord(components, "tile")) {
    if (components.size() > 1) {
      // A second component that is no level gives no value; the entry is still listed for copying,
      // but the level range stays as it was.
      if (const std::optional<int> level = CacheUtils::GenerateLevel(components[1])) {
        // The range starts inverted, at 100 and -1, so the first level sets both ends: level 3
        // gives 3 to 3, and a following level 0 gives 0 to 3.
        min_level_ = std::min(min_level_, *level);
        max_level_ = std::max(max_level_, *level);
      }
    }
  } else if (HasWord(components, "fonts")) {
    // For "resources/fonts/Name/0-255.pbf" this is "Name". The set keeps one copy however many
    // glyph files a stack has, so CreateCacheSubFolders makes its folder once.
    if (components.size() > 2) font_stacks_.insert(components[2]);
  } else if (EqualsNoCase(path, kRootJson)) {
    // root.json stays out of the entry lists because it must not be copied as it is:
    // DownloadAndUpdateRootJSON fetches it by this range, edits it and writes the result.
    root_json_offset_ = data_offset;
    root_json_length_ = record.length;
    return S_OK;
  }
  // Names and ranges are paired by index in BatchDownloadItems, so both lists must grow together.
  // The map gives the download callback the name that belongs to a starting offset; if two records
  // had the same offset, the later name would replace the earlier one.
  entry_names_.push_back(path);
  entry_ranges_.push_back({data_offset, record.length});
  offset_map_[data_offset] = path;
  return S_OK;
}

// Checks the whole input before CreateNewCacheFolder, so a bad name or folder is refused before
// anything is written. The range table must already have been read by Init.
HRESULT VectorTilePackageHandler::DoDeployPackage(const JsonObject& publish_parameters,
                                                  const std::optional<PropertySet>&, JsonObject* publish_options,
                                                  std::string&) {
  static constexpr ServerLogger log("VectorTilePackageHandler::DoDeployPackage");
  static constexpr ServerLogger extract_log("VectorTilePackageHandler::ExtractCacheIntoCacheFolder");
  const ScopedMethodLogger scope(log);
  JsonObject portal_info;
  RETURN_IF_FAILED(PackageDeployment::ReadServicePortalInfo(publish_options, portal_info));
  const std::string item_id = portal_info["itemId"].Text();
  const JsonValue& folder_value = (*publish_options)["targetFolder"];
  // A missing "targetFolder" is accepted and a value of another type is refused. With an empty
  // folder name CreateTileService creates no service folder.
  if (!folder_value.IsNull() && !folder_value.IsString()) return Fail(E_INVALIDARG, "\"targetFolder\" is no text.");
  const std::string folder = folder_value.Text();
  if (!publish_parameters["name"].IsString()) return Fail(E_INVALIDARG, "The publish parameters give no \"name\".");
  const std::string name = publish_parameters["name"].Text();
  RETURN_IF_FAILED(PackageDeployment::CheckServiceNameAndFolder(name, folder));

  FileSystemPath cache_folder;
  RETURN_IF_FAILED(CreateNewCacheFolder(name, folder, cache_folder));
  // The steps after the folder exists sit in one lambda, so that RETURN_IF_FAILED leaves the
  // lambda and not the method, and every failure passes through the cleanup below. root.json has
  // to come before the service, whose capabilities and export limits are read from the edited
  // document.
  const auto fill = [&] {
    const ScopedMethodLogger extract_scope(extract_log);
    CreateCacheSubFolders(cache_folder);
    RETURN_IF_FAILED(BatchDownloadItems(cache_folder));
    RETURN_IF_FAILED(DownloadAndUpdateRootJSON(cache_folder));
    return CreateTileService(name, item_id, folder);
  };
  if (const HRESULT hr = fill(); FAILED(hr)) {
    // A folder in an object store has a new name for each run, and nothing else would ever delete one that holds no
    // service: it goes with what was written into it. On disk the cache folder stays for the next run of that name.
    cache_.DeleteCacheFolderItMade(log);
    return hr;
  }
  // The local table and data file go only after success; a failed run leaves them. A failed
  // deletion does not fail a finished deployment, and the error text it may have set is cleared so
  // that it isn't taken for the result of this call.
  IgnoreFailure(pkg_metadata_path_.Delete());
  if (!data_file_path_.IsEmpty()) IgnoreFailure(data_file_path_.Delete());
  ClearErrorInfo();
  return S_OK;
}

// Gives cache_ its connection to the server's settings. CreateNewCacheFolder therefore calls this
// before it asks cache_ for the kind of store or the cache directory.
HRESULT VectorTilePackageHandler::GetServerFolders(ServerFolders& folders) {
  static constexpr ServerLogger log("VectorTilePackageHandler::GetServerFolders");
  const ScopedMethodLogger scope(log);
  if (!server_object_admin_) return Fail(E_FAIL, "The handler has no connection to the server.");
  return cache_.GetServerFolders(*server_object_admin_, is_tarrowind_, log, folders);
}

// Returns the folder in `cache_folder` in both cases, but the two behave differently on a repeated
// run: on disk the path follows from the service name and is the same again, while an object store
// gets a folder with a new GUID.
HRESULT VectorTilePackageHandler::CreateNewCacheFolder(const std::string& service_name, const std::string& folder,
                                                       FileSystemPath& cache_folder) {
  static constexpr ServerLogger log("VectorTilePackageHandler::CreateNewCacheFolder");
  const ScopedMethodLogger scope(log);
  // DoDeployPackage has checked these already; this method is public and builds paths from them,
  // so it checks again for other callers.
  RETURN_IF_FAILED(PackageDeployment::CheckServiceNameAndFolder(service_name, folder));
  ServerFolders folders;
  // This also fails without a server connection, which is what allows server_object_admin_ to be
  // dereferenced below.
  RETURN_IF_FAILED(GetServerFolders(folders));
  // A running service keeps its cache: nothing is written under a name in use.
  RETURN_IF_FAILED(PackageDeployment::CheckServiceIsNew(
      *server_object_admin_, PackageDeployment::FullServiceName(folder, service_name), kType));
  if (!cache_.IsCloudStore()) {
    FileSystemPath service_folder;
    RETURN_IF_FAILED(GetVectorServiceFolder(FileSystemPath(cache_.CacheDirPath()),
                                            PackageDeployment::FullServiceName(folder, service_name), service_folder));
    cache_folder = service_folder / kLiveVectorCacheFolder;
    RETURN_IF_FAILED(cache_folder.CreateDirectories());
    log.Detail("cacheDir: {}", cache_folder.Text());
    return S_OK;
  }
  // From here on the store's current folder is the new cache folder. The later steps depend on
  // that, since they pass the store relative names such as "tile" or "root.json".
  RETURN_IF_FAILED(cache_.EnterNewCacheFolder(*server_object_admin_, is_tarrowind_, PortalUtils::NewGuidString(), log));
  cache_folder = FileSystemPath(cache_.Store()->CurrentPath());
  log.Detail("pathInCacheStore: {}, cacheStoreId: {}", cache_.PathInCacheStore(), cache_.CacheStoreId());
  return S_OK;
}

// Prepares the usual layout and reports no failure. On disk BatchDownloadItems makes the parent
// folder of each file again, so a folder missed here gets another chance there.
void VectorTilePackageHandler::CreateCacheSubFolders(const FileSystemPath& cache_folder) {
  std::vector<std::string> folders{
      "resources", "resources/fonts", "resources/info", "resources/sprites", "resources/styles", "tile", "tilemap"};
  for (const std::string& stack : font_stacks_) folders.push_back("resources/fonts/" + stack);
  // Covers the range without gaps: if the package has levels 0 and 3, folders for 1 and 2 are made
  // too. If no level was found, the range is still 100 to -1 and the loop does not run.
  for (int level = min_level_; level <= max_level_; ++level) {
    folders.push_back("tile/" + CacheUtils::GenerateLevelSubDirName(level));
  }
  for (const std::string& name : folders) {
    if (cache_.IsCloudStore()) {
      IgnoreFailure(cache_.Store()->MakeDirectory(name));
    } else {
      FileSystemPath path;
      // Font stack names come from the package, so a folder is made only where Descendant accepts
      // the name below the cache folder.
      if (SUCCEEDED(cache_folder.Descendant(name, path))) IgnoreFailure(path.CreateDirectories());
    }
  }
  ClearErrorInfo();
}

// Builds one request for each listed entry. On disk each request names its target file; for an
// object store no file is set, and the callback, which holds the store and the names by offset,
// does the writing.
HRESULT VectorTilePackageHandler::BatchDownloadItems(const FileSystemPath& cache_folder) {
  static constexpr ServerLogger log("VectorTilePackageHandler::BatchDownloadItems");
  static constexpr ServerLogger callback_log("VTDownloadCallback::Finish");
  const ScopedMethodLogger scope(log);
  if (http_client_ == nullptr) return Fail(E_FAIL, "This needs a portal.");
  PackageDeployment::EntryDownloadCallback callback(cache_.Store(), offset_map_, callback_log,
                                                    "Raster Cloud Storage Write failed for {}.");
  std::vector<RangeRequest> requests;
  for (size_t i = 0; i < entry_names_.size(); ++i) {
    RangeRequest request{package_data_url_, entry_ranges_[i]};
    if (!cache_.IsCloudStore()) {
      // The table's reading kept every path inside the cache folder. An entry in a folder deeper than its kind's has
      // that folder made for it.
      request.file = cache_folder / entry_names_[i];
      IgnoreFailure(request.file.Parent().CreateDirectories());
    }
    requests.push_back(std::move(request));
  }
  // Both tests are needed: the transfer can succeed while the callback has failed to write an
  // entry to the store.
  if (http_client_->DownloadMany(requests, callback) == 1 && !callback.Failed()) {
    log.Detail("BatchDownloadItems succeeded.");
    return S_OK;
  }
  log.Error("BatchDownloadItems failed.");
  return Fail(E_FAIL, "BatchDownloadItems failed.");
}

// Fetches root.json into memory, edits it and writes it to the cache folder. A document that can't
// be parsed ends the deployment before any root.json is written.
HRESULT VectorTilePackageHandler::DownloadAndUpdateRootJSON(const FileSystemPath& cache_folder) {
  static constexpr ServerLogger log("VectorTilePackageHandler::DownloadAndUpdateRootJSON");
  const ScopedMethodLogger scope(log);
  if (http_client_ == nullptr) return Fail(E_FAIL, "This needs a portal.");
  std::string bytes;
  if (const HRESULT hr = http_client_->GetRange(package_data_url_, {root_json_offset_, root_json_length_}, bytes);
      FAILED(hr)) {
    log.Error("Http GET failed: root.json for specified range {} - {}", root_json_offset_, root_json_length_);
    return hr;
  }
  JsonObject root;
  if (const HRESULT hr = JsonObject::Parse(bytes, root); FAILED(hr)) {
    log.Error("Failed to convert root.json to JSON");
    return hr;
  }

  root.Remove("currentVersion");
  // A negative version is written as 0: -1 gives 0, while 11.2 stays 11.2.
  root.Set("currentVersion", std::max(0.0, server_connection_.Version()));
  // "TilesOnly" and "TilesOnly," both become "TilesOnly,Tilemap". If the document names no
  // capabilities, root.json gets none; CreateTileService then uses its own default for the service
  // alone.
  if (std::string capabilities = root["capabilities"].Text(); !capabilities.empty()) {
    // Appended whatever the value names already: a package that lists the tile map keeps it listed twice.
    if (!capabilities.ends_with(',')) capabilities += ',';
    capabilities += "Tilemap";
    root.Remove("capabilities");
    root.Set("capabilities", capabilities);
  }
  // The package's own limits are replaced by the levels found in the range table. With no level
  // found, max_level_ is still -1 and "maxLOD" is left out.
  root.Remove("minLOD");
  root.Remove("maxLOD");
  if (min_level_ >= 0) root.Set("minLOD", min_level_);
  if (max_level_ >= 0) root.Set("maxLOD", max_level_);
  if (JsonObject storage = root["resourceInfo"]["cacheInfo"]["storageInfo"].Members();
      root["resourceInfo"]["cacheInfo"]["storageInfo"].AsObject()) {
    storage.Remove("storageFormat");
    storage.Set("storageFormat", "compactV2");
  }
  // Kept for CreateTileService, which reads the edited values and not those of the package.
  root_document_ = root;

  if (cache_.IsCloudStore()) return PackageDeployment::WriteJsonToStore(*cache_.Store(), "root.json", root, log);
  if (const HRESULT hr = PortalUtils::JsonToFile(root, cache_folder / "root.json"); FAILED(hr)) {
    log.Error("Failed to generate root.json");
    return hr;
  }
  return S_OK;
}

// Describes the service and adds it to the server. It relies on the earlier steps for the level
// range, the cache location and root_document_.
HRESULT VectorTilePackageHandler::CreateTileService(const std::string& service_name, const std::string& item_id,
                                                    const std::string& folder) {
  static constexpr ServerLogger log("VectorTilePackageHandler::CreateTileService");
  const ScopedMethodLogger scope(log);
  // Each value has a fallback, so a root.json without these members still gives a valid service:
  // no export, a limit of 100000 tiles, and tiles with a tile map.
  const bool export_allowed = root_document_["exportTilesAllowed"].AsBool().value_or(false);
  const int64_t export_limit = root_document_["maxExportTilesCount"].AsInt64().value_or(100000);
  std::string capabilities = root_document_["capabilities"].Text();
  if (capabilities.empty()) capabilities = "TilesOnly,Tilemap";
  ServerFolders folders;
  RETURN_IF_FAILED(GetServerFolders(folders));

  // Property values are passed as text, numbers and flags included: a lowest level of 0 becomes
  // "0", and the export flag below becomes "true" or "false".
  JsonObject properties{{"outputDir", folders.output_dir},
                        {"virtualOutputDir", folders.virtual_output_dir},
                        {"maxBufferCount", "100"},
                        {"minScale", "0"},
                        {"maxScale", "0"},
                        {"minLOD", std::to_string(min_level_)},
                        {"maxLOD", std::to_string(max_level_)},
                        {"maxRecordCount", "1000"},
                        {"virtualCacheDir", folders.virtual_cache_dir},
                        {"textAntialiasingMode", "Force"},
                        {"antialiasingMode", "None"},
                        {"clientCachingAllowed", "true"}};
  // "cacheDir" is given only when the cache is on disk and is_tarrowind_ is false. In the other
  // three combinations the service finds its cache by the path and id of the store.
  if (!cache_.IsCloudStore() && !is_tarrowind_) {
    properties.Set("cacheDir", folders.cache_dir);
  } else {
    properties.Set("pathInCachedStore", cache_.PathInCacheStore());
    properties.Set("cacheStoreId", cache_.CacheStoreId());
  }
  properties.Set("isCached", "true");
  properties.Set("exportTilesAllowed", export_allowed ? "true" : "false");
  properties.Set("maxExportTilesCount", std::to_string(export_limit));

  const JsonObject document = HostedServiceDocument({.service_name = service_name,
                                                     .type = kType,
                                                     .capabilities = capabilities,
                                                     .provider = is_tarrowind_ ? "Tiles" : "Corvane11",
                                                     .properties = properties,
                                                     .item_id = item_id});

  if (!server_object_admin_) return Fail(E_FAIL, "The handler has no connection to the server.");
  // The folder must exist before a configuration is added to it; an empty name needs no folder.
  if (!folder.empty()) {
    if (const HRESULT hr = ZandrelHelper::CreateFolderIfNotPresent(*server_object_admin_, folder); FAILED(hr)) {
      log.Error("Create Service Folder failed.");
      return hr;
    }
  }
  configuration_ = ServiceConfiguration(folder, document);
  // Here a service that was added but did not start gives a warning and S_OK, so DoDeployPackage
  // keeps the cache folder that the service needs. If adding it fails, on this path or the next,
  // the error goes back and the cleanup runs.
  if (is_tarrowind_) return AddServiceConfigurationAndStarting(&configuration_);
  if (const HRESULT hr = server_object_admin_->AddConfiguration(configuration_); FAILED(hr)) {
    log.Error("Create Service Configuration failed for quellmere server.");
    return hr;
  }
  return S_OK;
}

}  // namespace zandrel
