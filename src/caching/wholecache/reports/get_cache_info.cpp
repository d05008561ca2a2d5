/*
 * Finds the cache of a named service in a registered server cache folder and returns its
 * configuration as XML or JSON, with flags that tell whether the cache and its status folder are
 * there. Run connects to the server, turns the folder parameter into a directory and hands that to
 * DescribeCache. For a cloud store, the configuration is first brought to a temporary location, so
 * that both kinds of store are then read as folders on disk. The outputs are set at the very end
 * of DescribeCache, so a run that fails before that leaves them as they were.
 */
#include "caching/wholecache/reports/get_cache_info.h"

#include <algorithm>

#include "caching/jobs/service/service_name.h"
#include "module/hosting/admin_connection.h"
#include "module/hosting/cloud_connection.h"
#include "module/hosting/data_store_calls.h"
#include "platform/client/cloud/cloud_cache.h"
#include "platform/client/cloud/cloud_storage_helper.h"
#include "platform/com/error_info.h"
#include "platform/framework/diagnostics/server_msg_mgr.h"
#include "platform/framework/text/text.h"
#include "platform/geoprocessing/parameter_values.h"
#include "platform/tiles/scheme/cache_info_json.h"
#include "platform/tiles/scheme/cache_info_xml.h"
#include "platform/tiles/storage/cache_layout.h"

namespace zandrel {
namespace {

// The same constants declare the parameters in Parameters() and address their values when the tool
// runs, so a position is changed in one place.
constexpr ParameterPosition kServerCacheFolder{0, "in_serverCacheFolder"};
constexpr ParameterPosition kName{1, "in_serviceName"};
constexpr ParameterPosition kType{2, "in_serviceType"};
constexpr ParameterPosition kFolder{3, "in_serviceFolder"};
constexpr ParameterPosition kResultFormat{4, "in_resultFormat"};
constexpr ParameterPosition kCacheFound{5, "out_cacheFound"};
constexpr ParameterPosition kCacheInfo{6, "out_cacheInfo"};
constexpr ParameterPosition kHasStatusDb{7, "out_hasStatusDB"};

constexpr LogCode kErrorCode{24502};
constexpr LogCode kStartCode{24504};
constexpr LogCode kEndCode{24505};
constexpr ServerLogger kLog("GPGetCacheInfo::Execute", {.error = kErrorCode, .detail = LogCode{24500}});

void LogStart(const ServerLogger& log) { log.Log(LogLevel::kScope, kStartCode, "{} starting.", log.Tag()); }
void LogEnd(const ServerLogger& log) { log.Log(LogLevel::kScope, kEndCode, "{} ending successfully.", log.Tag()); }

// Failures are logged here under a tag of this function's own. The message for the user is left to
// Run, which gives the same one for both steps.
HRESULT SelfConnect(ServerAdmin& admin) {
  constexpr ServerLogger log("GPGetCacheInfo::SelfConnect");
  LogStart(log);
  ServerConnectionName name;
  if (const HRESULT hr = ZandrelHelper::GetInServerConnection(name); FAILED(hr)) {
    log.LogMessage(LogLevel::kError, kErrorCode, DescribeFailure(hr));
    log.Error("Failed to get in-server connection name object.");
    return hr;
  }
  if (const HRESULT hr = ZandrelHelper::ConnectAsAdminWithRetry(name, admin); FAILED(hr)) {
    log.Error("Failed to establish in-server connection.");
    return hr;
  }
  LogEnd(log);
  return S_OK;
}

// Turns the path of a data store item into the directory that holds its caches. A registered cloud
// store path is kept as it is, and any other path gets the root folder for caches appended.
HRESULT FindDataStore(const ServerAdmin& admin, std::string_view path, std::string& directory) {
  std::optional<DataStoreItem> item;
  if (const HRESULT hr = admin.FindDataStoreItem(path, item); FAILED(hr) || !item) {
    kLog.Error("No data store found with the provided data store path: {}", path);
    // A search can succeed and still find no item. Its S_OK must not be passed on, or the caller
    // would go on with an empty directory.
    return FAILED(hr) ? hr : E_INVALIDARG;
  }
  RETURN_IF_FAILED(CacheUtils::GetCacheRegistrationPath(*item, directory));
  if (!CacheUtils::IsCloudStorePath(directory)) directory += CacheUtils::kCloudCacheRoot;
  return S_OK;
}

// Only a folder that is registered with the server may be read. `directory` holds its caches.
HRESULT ValidateServerFolder(const ServerAdmin& admin, std::string_view folder, std::string& directory) {
  if (folder.empty()) return E_INVALIDARG;
  // On such a server the parameter is the path of a data store item, which is looked up instead of
  // being compared with the list of cache directories below.
  if (admin.Connection().IsTarrowind()) return FindDataStore(admin, folder, directory);

  std::vector<std::string> directories;
  RETURN_IF_FAILED(ZandrelHelper::GetCacheDirectoryPath(admin.Connection(), directories));
  // The whole text has to match, apart from upper and lower case. A folder below a registered one
  // is therefore refused, just like an unknown one.
  const auto found = std::ranges::find_if(directories, [&](const auto& path) { return EqualsNoCase(path, folder); });
  if (found == directories.end()) {
    kLog.Error("No server cache folder found with the provided server cache folder parameter: {}", folder);
    return E_INVALIDARG;
  }
  // From here on the server's own spelling of the path is used, not the caller's.
  directory = *found;
  return S_OK;
}

// Builds the service's full name from its parts: "Roads" in the folder "Base" becomes
// "Base/Roads". An empty folder and "/" both stand for the root, where the name stays "Roads".
HRESULT ReadService(IArray& values, ServiceName& service) {
  const std::string name = GetTextValue(values, kName);
  const std::string type = GetTextValue(values, kType);
  std::string folder = GetTextValue(values, kFolder);
  if (folder == "/") folder.clear();
  kLog.Detail("Server cache folder: {}", GetTextValue(values, kServerCacheFolder));
  kLog.Detail("Service name: {}", name);
  kLog.Detail("Service type: {}", type);
  kLog.Detail("Service folder: {}", folder);

  service = {folder.empty() ? name : folder + '/' + name, type};
  // The two parts are checked one by one because the joined name has a slash of its own. The cache
  // is looked for under a folder named after the service, so neither part may be more than a plain
  // name. `service` is already filled in at this point, but the caller drops it on a failure.
  if (!FileSystemPath::IsPlainName(name) || !(folder.empty() || FileSystemPath::IsPlainName(folder))) {
    return Fail(E_INVALIDARG, "'{}' is not the name of a service.", service.name);
  }
  if (service.IsImageService() || EqualsNoCase(type, ServiceType::kMapServer)) return S_OK;
  return Fail(E_INVALIDARG, "A service of the type '{}' has no cache of this kind.", type);
}

// Brings the configuration, as far as the store has one, below the default location of `cloud`. An empty folder stands
// for the status tables.
HRESULT DownloadCacheInfo(std::string_view directory, const ServiceName& service,
                          CacheUtils::CloudStorageHelper& cloud) {
  kLog.Detail("It is a cloud store. Connecting to it.");
  std::shared_ptr<CloudStore> store;
  RETURN_IF_FAILED(ZandrelHelper::ConnectToCloudStore(directory, /*managed_in_tarrowind=*/false, kLog, store));
  cloud.PutCloudStore(store);
  RETURN_IF_FAILED(cloud.CreateTempLocation());
  kLog.Detail("Downloading cache info from cloud store.");

  // The name stays empty for an image service, whose cache lies directly in the service's folder.
  // A map service has one more level, named after its map.
  std::string map_name;
  if (!service.IsImageService()) {
    const HRESULT hr = cloud.DeduceDataFrameName(service.CacheFolderName(), map_name);
    // A store without a map folder is no failure. Nothing is downloaded then, and DescribeCache
    // goes on to look in the temporary location and can report that no cache was found.
    if (FAILED(hr)) return hr == E_FILENOTFOUND ? S_OK : hr;
  }
  RETURN_IF_FAILED(cloud.EnterCache(service.CacheFolderName(), map_name));
  kLog.Detail("Cache info will be downloaded to this path {}.", cloud.GetWorkingLocation().Text());
  // Any result but S_OK, failure codes included, is taken as nothing downloaded and does not end
  // the tool with an error.
  if (cloud.DownloadFiles(CacheUtils::CloudStorageHelper::WithStatus::kNo) != S_OK) {
    kLog.Detail("Cache info was not downloaded.");
    return S_OK;
  }
  kLog.Detail("Cache info was downloaded.");

  if (!cloud.CloudDirectoryExists(CacheUtils::kStatusFolder)) {
    kLog.Detail("Status geodatabase was not downloaded.");
    return S_OK;
  }
  const FileSystemPath status = cloud.GetWorkingLocation() / CacheUtils::kStatusFolder;
  kLog.Detail("Status geodatabase was downloaded: {}.", status.Text());
  // DescribeCache asks only whether this folder exists, so creating it is enough to set
  // out_hasStatusDB.
  return status.CreateDirectories();
}

// No document is at hand to name a map service's map, so its cache is the first visible folder. Empty when there is
// none.
FileSystemPath FindCacheFolder(const FileSystemPath& directory, const ServiceName& service) {
  FileSystemPath folder = directory / service.CacheFolderName();
  // This path is returned without a look at the disk. DescribeCache tests whether it is a
  // directory.
  if (service.IsImageService()) return folder;
  std::vector<FileSystemPath> entries;
  // A folder that is missing or cannot be listed is not an error here. Without entries the search
  // below ends with an empty path, which DescribeCache reports as a cache that was not found.
  IgnoreFailure(folder.List(entries));
  const auto map_folder = std::ranges::find_if(
      entries, [](const FileSystemPath& entry) { return entry.IsDirectory() && !entry.FileName().starts_with('.'); });
  return map_folder == entries.end() ? FileSystemPath() : *map_folder;
}

// Reads, parses and converts in turn, and each step runs only if the one before it succeeded. The
// log tells which one failed, while the caller gets a plain false and makes one message of it.
// `cache` is to be used only after true.
bool ReadConfiguration(const FileSystemPath& conf_xml, CacheInfo& cache) {
  std::string text;
  XmlElement xml;
  if (FAILED(conf_xml.Read(text))) {
    kLog.Error("Creating xml reader failed.");
  } else if (FAILED(XmlElement::Parse(text, xml))) {
    kLog.Error("Failed to determine if cache has storage format.");
  } else if (FAILED(FromXml(xml, cache))) {
    kLog.Error("Failed to deserialize cache info.");
  } else {
    // A configuration that says nothing of storage is that of an exploded cache, which has no bundles.
    if (!xml.Find("CacheStorageInfo")) cache.storage = {StorageFormat::kExploded, 0};
    return true;
  }
  return false;
}

}  // namespace

// The three derived outputs are filled by DescribeCache. The format may be left out, in which case
// DescribeCache takes "XML".
std::vector<ParameterDeclaration> GPGetCacheInfo::Parameters() const {
  return {
      {.at = kServerCacheFolder, .display_name = StringId::kServerCacheFolder},
      {.at = kName, .display_name = StringId::kServiceName},
      {.at = kType, .display_name = StringId::kServiceType, .domain = MakeValueListDomain("MAPSERVER, IMAGESERVER")},
      {.at = kFolder, .display_name = StringId::kServiceFolder, .use = kOptionalInput},
      {.at = kResultFormat,
       .display_name = StringId::kResultFormat,
       .use = kOptionalInput,
       .domain = MakeValueListDomain("XML, JSON")},
      {.at = kCacheFound, .display_name = StringId::kCacheFound, .use = kDerivedOutput, .type = GPDataType::kBoolean},
      {.at = kCacheInfo, .display_name = StringId::kCacheInfo, .use = kDerivedOutput},
      {.at = kHasStatusDb,
       .display_name = StringId::kCacheStatusDbFound,
       .use = kDerivedOutput,
       .type = GPDataType::kBoolean},
  };
}

HRESULT GPGetCacheInfo::Run(IArray& values, ITrackCancel* cancel, IGPEnvironmentManager&, IGPMessages& messages) {
  LogStart(kLog);
  ServerMsgMgr::LogGPJobId(kLog);

  ServerAdmin admin;
  if (const HRESULT hr = SelfConnect(admin); FAILED(hr)) {
    return ServerMsgMgr(&messages, cancel).ReportError(hr, kLog, Message::kCannotConnectToOwnServer);
  }

  kLog.Detail("Validating inputs.");
  std::string directory;
  // Whatever made the folder unusable, be it empty, unregistered or a failed call, the user sees
  // one and the same message. The log holds the details.
  if (const HRESULT hr = ValidateServerFolder(admin, GetTextValue(values, kServerCacheFolder), directory); FAILED(hr)) {
    kLog.Error("{}", LoadString(StringId::kInvalidServerCacheFolder));
    return ReportFailure(hr, StringId::kInvalidServerCacheFolder, messages);
  }
  RETURN_IF_FAILED(CheckForErrors(DescribeCache(directory, values, messages), messages));

  // Steps that were allowed to fail on the way, such as the listing in FindCacheFolder, may have
  // left error info that does not belong to a successful run.
  ClearErrorInfo();
  LogEnd(kLog);
  return S_OK;
}

HRESULT GPGetCacheInfo::DescribeCache(const std::string& directory, IArray& values, IGPMessages& messages) const {
  ServiceName service;
  RETURN_IF_FAILED(ReadService(values, service));
  const std::string format = HasValue(values, kResultFormat) ? GetTextValue(values, kResultFormat) : "XML";
  kLog.Detail("Result format: {}", format);

  // For a directory on disk this helper never gets a store, and IsCloudStore() below then selects
  // `directory` itself. For a cloud store the search starts at the helper's default location,
  // below which DownloadCacheInfo has put the files.
  CacheUtils::CloudStorageHelper cloud;
  if (CacheUtils::IsCloudStorePath(directory)) RETURN_IF_FAILED(DownloadCacheInfo(directory, service, cloud));
  kLog.Detail("Start reading the cache info. Compute service cache folder path.");
  const FileSystemPath folder = FindCacheFolder(cloud.IsCloudStore() ? cloud.GetDefaultLocation() : directory, service);
  kLog.Detail("Computed service cache path: {}.", folder.Text());

  // The test for an empty path comes first, since FindCacheFolder gives one when a map service has
  // no map folder.
  const bool found = !folder.IsEmpty() && folder.IsDirectory();
  std::string text;
  if (found) {
    // A folder that exists but has no readable configuration is a failure and sets no outputs,
    // unlike a folder that does not exist.
    RETURN_IF_FAILED(ReadCacheInfo(folder, format, messages, text));
  } else {
    kLog.Detail("Computed service cache path is not a directory: {}.", folder.Text());
  }

  kLog.Detail("Packaging result parameters.");
  // A cache that was not found sets all three outputs too: false, an empty text and false. The
  // caller can thus tell "no cache" from a failed run.
  SetValue(values, kCacheFound, found);
  SetValue(values, kCacheInfo, text);
  SetValue(values, kHasStatusDb, found && (folder / CacheUtils::kStatusFolder).IsDirectory());
  return S_OK;
}

// Assigns `text` only on success. Its two failures have separate messages: the configuration file
// is missing, or it is there and cannot be read.
HRESULT GPGetCacheInfo::ReadCacheInfo(const FileSystemPath& folder, std::string_view format, IGPMessages& messages,
                                      std::string& text) const {
  kLog.Detail("Reading info from service cache path.");
  const FileSystemPath conf_xml = folder / CacheUtils::kConfigurationFile;
  if (!conf_xml.IsFile()) return ReportFailure(E_FAIL, StringId::kCacheInfoMissing, messages);
  CacheInfo cache;
  if (!ReadConfiguration(conf_xml, cache)) {
    return ReportFailure(E_FAIL, StringId::kCacheInfoDeserializationFailed, messages);
  }
  // Only "XML", in upper or lower case, gives XML. Any other text gives JSON.
  text =
      EqualsNoCase(format, "XML") ? ToXml(cache).ToString() : JSONSerializerCarto::QueryJSONCacheInfo(cache).ToString();
  kLog.Detail("Finished reading info from service cache path.");
  return S_OK;
}

// Passes the reason on in two ways, as a message of the tool and through ReportError, whose result
// becomes that of the caller.
HRESULT GPGetCacheInfo::ReportFailure(HRESULT hr, StringId reason, IGPMessages& messages) const {
  messages.AddError(Message::kExecutionFailed, LoadString(reason));
  return ReportError(hr, reason, IGPFunction::kIid);
}

}  // namespace zandrel
