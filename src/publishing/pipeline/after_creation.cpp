#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>

#include "module/display_texts.h"
#include "platform/client/admin/swizzle_helper.h"
#include "platform/com/error_info.h"
#include "platform/framework/scope_exit.h"
#include "platform/framework/settings/registry.h"
#include "platform/geodatabase/connection_string.h"
#include "platform/mapping/definitions/data_store_helper.h"
#include "platform/mapping/definitions/definition_files.h"
#include "platform/tiles/packages/item_info_file.h"
#include "publishing/pipeline/internal/pipeline_log.h"
#include "publishing/pipeline/sd_publisher.h"

// What follows the creation of a service, and only warns when it fails: its item information and manifest on the
// server, and the result document with its URLs.
namespace zandrel {

using namespace pipeline;

namespace {

constexpr std::string_view kAfterTag = "SDPublisher.AfterServiceCreation";

// The first file of a folder, in the order of its names.
FileSystemPath FirstFile(const FileSystemPath& folder) {
  std::vector<FileSystemPath> entries;
  if (!folder.IsDirectory() || FAILED(folder.List(entries))) {
    ClearErrorInfo();
    return {};
  }
  std::ranges::sort(entries, [](const FileSystemPath& a, const FileSystemPath& b) { return a.Text() < b.Text(); });
  for (const FileSystemPath& entry : entries) {
    if (entry.IsFile()) return entry;
  }
  return {};
}

bool IsDrivePath(std::string_view path) {
  return path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
         (path[2] == '/' || path[2] == '\\');
}

std::string WithSeparator(std::string path) {
  if (!path.ends_with('\\') && !path.ends_with('/')) path += '\\';
  std::ranges::replace(path, '\\', '/');
  return path;
}

// Whether two connection strings reach one database: the same file, or the same instance and database.
bool SameDatabase(std::string_view a, std::string_view b) {
  PropertySet first, second;
  if (FAILED(ParseConnectString(a, first)) || FAILED(ParseConnectString(b, second))) {
    ClearErrorInfo();
    return EqualsNoCase(a, b);
  }
  for (const std::string_view key : {ConnectionProperty::kInstance, ConnectionProperty::kDatabase}) {
    if (!EqualsNoCase(first[key].Text(), second[key].Text())) return false;
  }
  return true;
}

}  // namespace

HRESULT SDPublisher::AfterServiceCreation() {
  const ServerLogger log(kAfterTag);
  const ScopedMethodLogger scope = TimedScope(log, 23790, StringId::kBeginPostServiceCreation, 23791,
                                              StringId::kEndPostServiceCreation, LogLevel::kStep);
  if (FAILED(PushItemInfo())) ServerMsgMgr::LogStepErrorAsWarning(log, "PushItemInfo");
  if (FAILED(DoUpdatePortalServiceItem())) ServerMsgMgr::LogStepErrorAsWarning(log, "DoUpdatePortalServiceItem");
  HRESULT hr = SwizzleManifestFilesAndFolders();
  if (SUCCEEDED(hr)) hr = SwizzleManifestDatabases();
  if (SUCCEEDED(hr)) hr = SaveManifest();
  if (SUCCEEDED(hr)) hr = PushManifest();
  if (FAILED(hr)) ServerMsgMgr::LogStepErrorAsWarning(log, "SwizzleManifest");
  ComPtr<ISDMappingImpl> impl;
  if (sd_mapping_ && SUCCEEDED(sd_mapping_->QueryInterface(ISDMappingImpl::kIid, impl.Receive())) && impl &&
      FAILED(impl->DeleteByValueGdbs())) {
    ServerMsgMgr::LogStepErrorAsWarning(log, "DeleteByValueFgdbs");
  }
  if (FAILED(DoAfterCreateService())) ServerMsgMgr::LogStepErrorAsWarning(log, "DoAfterCreateService");
  return S_OK;
}

void SDPublisher::GetItemTypeAndKeywords(std::string_view service_type, std::string& item_type,
                                         TypeKeywordSet& keywords) {
  static constexpr struct {
    std::string_view type;
    std::string_view item_type;
    std::string_view keywords;
  } kTypes[] = {
      {"MapServer", "Map Service", "Data, Service, Map Service, Tolvar Server"},
      {"FeatureServer", "Feature Service", "Data, Service, Feature Service, Tolvar Server, Feature Access"},
      {"GeocodeServer", "Geocoding Service", "Tool, Service, Geocoding Service, Locator Service, Tolvar Server"},
      {"NAServer", "Network Analysis Service", "Tool, Service, Network Analysis Service, Tolvar Server"},
      {"GlobeServer", "Globe Service", "Data, Service, Globe Service, Tolvar Server"},
      {"GPServer", "Geoprocessing Service", "Tool, Service, Geoprocessing Service, Web Tool, Tolvar Server"},
      {"GeoDataServer", "Geodata Service", "Data, Service, Geodata Service, Tolvar Server"},
      {"ImageServer", "Image Service", "Data, Service, Image Service, Tolvar Server"},
  };
  item_type.clear();
  for (const auto& entry : kTypes) {
    if (!EqualsNoCase(entry.type, service_type)) continue;
    item_type = entry.item_type;
    for (const std::string& keyword : Split(entry.keywords, ',')) keywords.insert(Trim(keyword));
  }
}

void SDPublisher::FixItemInfoExtent(JsonObject& item) {
  const JsonValue& extent = item["extent"];
  const JsonArray corners = extent.Elements();
  if (corners.Size() < 2 || !corners[0].AsArray() || !corners[1].AsArray()) return;
  bool has_nan = false;
  for (int corner = 0; corner < 2; ++corner) {
    const JsonArray numbers = corners[corner].Elements();
    for (size_t i = 0; i < 2; ++i) {
      // A coordinate that is not a number comes as null in JSON.
      const std::optional<double> value = i < numbers.Size() ? numbers[i].AsDouble() : std::nullopt;
      if (!value || std::isnan(*value)) has_nan = true;
    }
  }
  if (has_nan) item.Set("extent", JsonArray{JsonArray{1, 1}, JsonArray{1, 1}});
}

HRESULT SDPublisher::PushItemInfo() {
  const ServerLogger log("SDPublisher.PushItemInfo");
  const ScopedMethodLogger scope =
      TimedScope(log, 23792, StringId::kBeginUpdateItemInfo, 23793, StringId::kEndUpdateItemInfo);
  if (!sd_mapping_) return Fail(E_UNEXPECTED, "The service definition has not been mapped.");
  const FileSystemPath folder = sd_mapping_->ExtractedFolder() / kItemInfoFolder;
  if (!folder.IsDirectory()) return S_FALSE;

  std::vector<FileSystemPath> metadata;
  if ((folder / "metadata").IsDirectory()) RETURN_IF_FAILED((folder / "metadata").List(metadata));
  std::ranges::sort(metadata, [](const FileSystemPath& a, const FileSystemPath& b) { return a.Text() < b.Text(); });
  for (const FileSystemPath& file : metadata) {
    if (file.IsFile()) RETURN_IF_FAILED(DoAdminUpload(file, "metadata"));
  }

  ItemInfo info;
  RETURN_IF_FAILED(ReadItemInfoFile(sd_mapping_->ExtractedFolder() / kItemInfoFile, info));
  TypeKeywordSet keywords(info.type_keywords.begin(), info.type_keywords.end());
  keywords.erase("Service Definition");
  keywords.erase(".sd");
  std::string item_type;
  GetItemTypeAndKeywords(service_.type, item_type, keywords);
  RETURN_IF_FAILED(DoUpdateItemInfo(keywords));

  JsonObject item = ToJson(info);
  item.Set("type", item_type);
  JsonArray keyword_array;
  for (const std::string& keyword : keywords) keyword_array.Add(keyword);
  item.Set("typeKeywords", keyword_array);
  FixItemInfoExtent(item);
  const FileSystemPath thumbnail =
      Options().publishedThroughPortal ? FileSystemPath() : FirstFile(folder / "thumbnail");
  return DoAdminUpdateItemInfo(item.ToString(), thumbnail);
}

HRESULT SDPublisher::DoAdminUpload(const FileSystemPath& file, std::string_view folder) const {
  if (!file.IsFile() || folder.empty()) return Fail(E_FAIL, "There is no file '{}' to upload.", file.FileName());
  const ServerLogger log("SDPublisher.DoAdminUpload");
  const ScopedMethodLogger scope(log, std::nullopt,
                                 {static_cast<LogCode>(23807), LoadString(StringId::kEndAdminUpload)});
  if (!quellmere_admin_) return Fail(E_UNEXPECTED, "The publisher has no connection to the server.");
  return quellmere_admin_->UploadItemInfoFile(service_.full_name, service_.type, file, folder);
}

HRESULT SDPublisher::DoAdminUpdateItemInfo(const std::string& item_json, const FileSystemPath& thumbnail) const {
  if (item_json.empty()) return E_FAIL;
  const ServerLogger log("SDPublisher.DoAdminUpdateItemInfo");
  const ScopedMethodLogger scope(log, std::nullopt,
                                 {static_cast<LogCode>(23794), LoadString(StringId::kEndAdminUpdateItemInfo)});
  return quellmere_admin_->EditItemInfo(service_.full_name, service_.type, item_json, thumbnail);
}

// The manifest, pointed at where the server has the data.

HRESULT SDPublisher::SwizzleManifestFilesAndFolders() {
  if (!manifest_ || !sd_mapping_) return S_OK;
  const ServerLogger log("SDPublisher.SwizzleManifestFilesAndFolders");
  const ScopedMethodLogger scope =
      TimedScope(log, 23797, StringId::kBeginSwizzleManifestFiles, 23798, StringId::kEndSwizzleManifestFiles);
  const FileSystemPath extracted = sd_mapping_->ExtractedFolder();
  for (std::vector<FileElement>* list : {&manifest_->files, &manifest_->folders}) {
    for (FileElement& entry : *list) {
      if (FAILED(SwizzleManifestPathItem(entry, extracted))) {
        log.Warning("The manifest entry '{}' keeps its path: {}", entry.name, GetErrorDescription());
        ClearErrorInfo();
      }
    }
  }
  return S_OK;
}

HRESULT SDPublisher::SwizzleManifestPathItem(FileElement& entry, const FileSystemPath& extracted) {
  if (!entry.not_staged) {
    if (entry.relative_path.empty()) return S_FALSE;
    // A path of the uploaded definition: it must stay inside the folder that it was extracted into.
    FileSystemPath path;
    if (FAILED(extracted.Descendant(entry.relative_path, path))) {
      return Fail(E_INVALIDARG, "The path '{}' of the service definition leaves its folder.", entry.relative_path);
    }
    entry.on_server_path = path.Text();
    return S_OK;
  }
  if (entry.catalog_path.empty()) return S_FALSE;
  const ReplicatedFileStore* store = nullptr;
  if (FAILED(FindDataStoreForPath(entry.catalog_path, store)) || !store) {
    ClearErrorInfo();
    return S_FALSE;
  }
  const JsonObject info = store->item.Info();
  const std::string client = info["clientPath"].Text().empty() ? store->path : info["clientPath"].Text();
  const std::string rest = WithSeparator(entry.catalog_path).substr(WithSeparator(client).size());
  FileSystemPath server = store->path;
  if (!rest.empty() && FAILED(server.Descendant(Trim(rest, "/"), server))) {
    ClearErrorInfo();
    return S_FALSE;
  }
  entry.on_server_path = server.Text();
  return S_OK;
}

HRESULT SDPublisher::FindDataStoreForPath(std::string_view path, const ReplicatedFileStore*& store) const {
  store = nullptr;
  const bool drive = IsDrivePath(path);
  if (drive && service_.manifest_host_name.empty()) return Fail(E_FAIL, "The publisher's machine is not known.");
  const std::string wanted = WithSeparator(std::string(path));
  for (const ReplicatedFileStore& candidate : replicated_file_stores_) {
    const JsonObject info = candidate.item.Info();
    const std::string client = info["clientPath"].Text().empty() ? candidate.path : info["clientPath"].Text();
    if (!StartsWithNoCase(wanted, WithSeparator(client))) continue;
    if (drive && !(info["hostName"].IsString() && EqualsNoCase(info["hostName"].Text(), service_.manifest_host_name))) {
      continue;
    }
    store = &candidate;
    return S_OK;
  }
  return S_OK;
}

namespace {

// The kind of connection text of a database that the server reads where it is; none for other factories.
std::optional<SwizzleHelper::ConnStringKind> SourceConnectionKind(std::string_view factory) {
  if (ContainsNoCase(factory, "GvxWorkspaceFactory")) return SwizzleHelper::ConnStringKind::kConnectionString;
  if (ContainsNoCase(factory, "OleDBWorkspaceFactory")) return SwizzleHelper::ConnStringKind::kOleDb;
  if (ContainsNoCase(factory, "FileGDBWorkspaceFactory")) return SwizzleHelper::ConnStringKind::kFilePath;
  return std::nullopt;
}

// How the server reaches a database of the publisher's.
enum class ServerReach {
  kUnregistered,  // Through no registered store: the entry stays as it is.
  kSameDatabase,  // Through a store that names the publisher's own database.
  kOwnDatabase,   // Through a store that registers a database of the server's own in its place.
};

// A copied database is read from the extracted definition.
void PointCopiedDatabaseAtExtractedFolder(DatabaseElement& database, const FileSystemPath& extracted,
                                          const ServerLogger& log) {
  if (ContainsNoCase(database.target_factory, "GvxWorkspaceFactory") || database.relative_path.empty()) return;
  FileSystemPath path;
  if (extracted.IsEmpty() || FAILED(extracted.Descendant(database.relative_path, path))) {
    log.Warning("The database '{}' of the service definition leaves its folder, and keeps its connection.",
                database.name);
    ClearErrorInfo();
    return;
  }
  database.target_connection_string = "DATABASE=" + path.Text();
}

// A database that the server reads where it is gets the connection of the store that the server reaches it through.
void PointReferencedDatabaseAtStore(DatabaseElement& database, const SwizzleHelper& helper) {
  const std::optional<SwizzleHelper::ConnStringKind> kind = SourceConnectionKind(database.source_factory);
  if (!kind || database.source_connection_string.empty()) return;
  std::string swizzled;
  SwizzleHelper::DataStoreConnType type = SwizzleHelper::DataStoreConnType::kNone;
  const HRESULT hr = helper.GetSwizzledConnString(database.source_connection_string, *kind, swizzled, &type);
  if (hr != S_OK || swizzled.empty()) {
    ClearErrorInfo();
    return;
  }
  const bool gvx = kind == SwizzleHelper::ConnStringKind::kConnectionString;
  ServerReach reach = ServerReach::kOwnDatabase;
  if (gvx && SameDatabase(database.source_connection_string, swizzled)) reach = ServerReach::kSameDatabase;
  if (!gvx && type == SwizzleHelper::DataStoreConnType::kNone) reach = ServerReach::kUnregistered;
  if (reach == ServerReach::kOwnDatabase) {
    database.target_connection_string = swizzled;
    database.target_factory = database.source_factory;
    std::string display;
    if (ZandrelHelper::GetWorkspaceDisplayPath(swizzled, display) && !display.empty())
      database.on_server_name = display;
  } else if (reach == ServerReach::kSameDatabase) {
    // Only a gvx connection reaches the same database: it keeps its own connection.
    database.target_connection_string = database.source_connection_string;
    if (database.target_factory.empty()) database.target_factory = database.source_factory;
  }
}

}  // namespace

HRESULT SDPublisher::SwizzleManifestDatabases() {
  if (!manifest_ || manifest_->databases.empty()) return S_OK;
  const ServerLogger log("SDPublisher.SwizzleManifestDatabases");
  const ScopedMethodLogger scope =
      TimedScope(log, 23799, StringId::kBeginSwizzleManifestDatabases, 23800, StringId::kEndSwizzleManifestDatabases);
  RETURN_IF_FAILED(LoadRegisteredDataStores(*quellmere_admin_));
  // The helper forgets the run's settings on every way out.
  const ScopeExit reset([] { ResetDataStoreHelper(); });
  DataStoreHelper::Get().SetUseDSIDConnStrings(GetRegInt("UseDSIDConnStrings", 1) != 0);
  SwizzleHelper helper;
  RETURN_IF_FAILED(helper.InitForPublishing(*quellmere_admin_, sd_mapping_.Get()));
  if (Options().isBulkPublish && EqualsNoCase(Options().dataStoreConnectionType, "replicated") &&
      !Options().bulkPubDatastoreId.empty()) {
    helper.SetBulkPubDatastoreId(Options().bulkPubDatastoreId);
  }
  const FileSystemPath extracted = sd_mapping_ ? sd_mapping_->ExtractedFolder() : FileSystemPath();
  for (DatabaseElement& database : manifest_->databases) {
    if (database.by_reference) {
      PointReferencedDatabaseAtStore(database, helper);
    } else {
      PointCopiedDatabaseAtExtractedFolder(database, extracted, log);
    }
  }
  return S_OK;
}

HRESULT SDPublisher::SaveManifest() {
  const ServerLogger log("SDPublisher.SaveManifest");
  const ScopedMethodLogger scope =
      TimedScope(log, 23801, StringId::kBeginSaveManifest, 23802, StringId::kEndSaveManifest);
  if (!sd_mapping_) return Fail(E_UNEXPECTED, "The service definition has not been mapped.");
  return WriteManifestFiles(sd_mapping_->ExtractedFolder(), *manifest_);
}

HRESULT SDPublisher::PushManifest() {
  const ServerLogger log("SDPublisher.PushManifest");
  const ScopedMethodLogger scope =
      TimedScope(log, 23803, StringId::kBeginUpdateManifest, 23804, StringId::kEndUpdateManifest);
  const FileSystemPath folder = sd_mapping_->ExtractedFolder();
  RETURN_IF_FAILED(DoAdminUpload(folder / kManifestXmlFile, "manifest"));
  return DoAdminUpload(folder / kManifestJsonFile, "manifest");
}

// The result.

HRESULT SDPublisher::BuildServiceUrls() {
  std::string rest;
  std::string soap;
  if (!is_tarrowind_) {
    rest = server_connection_.ServiceRestUrl(service_.full_name, service_.type);
    soap = server_connection_.ServiceSoapUrl(service_.full_name, service_.type);
  } else if (std::string server; SUCCEEDED(quellmere_admin_->GetSelfServerUrl(server)) && !server.empty()) {
    // A containerised server is reached as its portal knows it.
    if (!server.ends_with('/')) server += '/';
    rest = fmt::format("{}rest/services/{}/{}", server, service_.full_name, service_.type);
    soap = fmt::format("{}services/{}/{}", server, service_.full_name, service_.type);
  } else {
    ClearErrorInfo();
  }
  result_.Set("svcUrls", JsonObject{{"SOAPUrl", soap}, {"RESTUrl", rest}});
  return S_OK;
}

HRESULT SDPublisher::PushAdminConfigInfoAsResult() {
  if (!sd_mapping_) return Fail(E_UNEXPECTED, "The service definition has not been mapped.");
  ComPtr<ISDConfigurationMapping> mapping;
  RETURN_IF_FAILED(sd_mapping_->get_ConfigurationMapping(mapping));
  ServiceConfiguration* configuration = nullptr;
  if (mapping) RETURN_IF_FAILED(mapping->get_Configuration(configuration));
  if (!configuration) return Fail(E_UNEXPECTED, "The service definition's mapping has no configuration.");
  result_.Set("svcConfigInfo", JsonObject{{"name", configuration->ServiceName()},
                                          {"type", configuration->Type()},
                                          {"folder", configuration->Folder()}});
  return S_OK;
}

}  // namespace zandrel
