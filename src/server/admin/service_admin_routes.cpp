#include <algorithm>
#include <functional>
#include <string>

#include "platform/client/admin/registered_database.h"
#include "platform/com/error_info.h"
#include "platform/framework/diagnostics/server_logger.h"
#include "platform/framework/text/text.h"
#include "platform/mapping/document/definition_queries.h"
#include "platform/mapping/document/map_document.h"
#include "platform/tiles/scheme/estimates.h"
#include "server/admin/data_store_registry.h"
#include "server/admin/hosted_tiles.h"
#include "server/admin/replaced_services.h"
#include "server/admin/service_deletion.h"
#include "server/admin/service_marks.h"
#include "server/rest/hosted_features.h"
#include "server/rest/map_description.h"
#include "server/routes.h"
#include "server/server_context.h"
#include "server/services/cache_reader.h"
#include "server/services/configuration_defaults.h"
#include "server/state/names.h"

namespace zandrel::server {
namespace {

constexpr std::string_view kItemInfoFile = "iteminfo.json";

HRESULT ListFolder(ServerContext& server, const Request& request, Response& response) {
  JsonArray folders;
  std::vector<Service> services;
  RETURN_IF_FAILED(server.services.List(request.Capture("folder"), folders, services));
  JsonArray entries;
  for (const Service& service : services) {
    const ServiceId id = service.Id();
    entries.Add(JsonObject{{"folderName", id.folder}, {"serviceName", id.name}, {"type", id.type}});
  }
  return response.Send({{"folders", folders}, {"services", entries}});
}

HRESULT CreateFolder(ServerContext& server, const Request& request, Response&) {
  return server.services.CreateFolder(request.Parameter("folderName"));
}

HRESULT ServiceExists(ServerContext& server, const Request& request, Response& response) {
  ServiceId id;
  RETURN_IF_FAILED(request.Require("serviceName", id.name));
  RETURN_IF_FAILED(request.Require("type", id.type));
  return response.Send({{"exists", server.services.Exists(id)}});
}

// Why a service of this configuration could not be made; empty when it could.
std::string ReasonNotToCreate(ServerContext& server, std::string_view folder, const JsonObject& configuration,
                              bool replaces) {
  const std::string name = configuration["serviceName"].Text();
  const std::string type = configuration["type"].Text();
  const auto leaves_its_place = [](std::string_view text) {
    return text == "." || text == ".." || text.find_first_of("/\\") != std::string_view::npos ||
           text.find("..") != std::string_view::npos;
  };
  if (name.empty()) return "The configuration names no service.";
  if (leaves_its_place(name)) return fmt::format("The service name '{}' is not allowed.", name);
  if (leaves_its_place(folder)) return fmt::format("The folder name '{}' is not allowed.", folder);
  if (EqualsNoCase(type, "QXServer")) return "Services of type 'QXServer' cannot be created on this server.";
  if (!FindServiceKind(type)) return fmt::format("There is no service type '{}'.", type);
  if (FAILED(CheckName("service", name))) {
    ClearErrorInfo();
    return fmt::format("The service name '{}' is not allowed.", name);
  }
  const ServiceId id{std::string(folder), name, std::string(FindServiceKind(type)->name)};
  if (!replaces && server.services.Exists(id)) {
    return fmt::format("The service '{}' exists already.", id.AdminPath());
  }
  return {};
}

HRESULT CanCreateService(ServerContext& server, const Request& request, Response& response) {
  JsonObject configuration;
  RETURN_IF_FAILED(request.Require("service", configuration));
  JsonObject options;
  if (const std::string text = request.Parameter("options"); !text.empty()) {
    RETURN_IF_FAILED(JsonObject::Parse(text, options));
  }
  const std::string folder =
      request.Parameter("folderName").empty() ? configuration["folderName"].Text() : request.Parameter("folderName");
  const bool replaces = options["overwrite"].AsBool().value_or(false);
  const std::string reason = ReasonNotToCreate(server, folder == "/" ? "" : folder, configuration, replaces);
  return response.Send({{"canCreate", reason.empty()}, {"reason", reason}});
}

std::string OwnerOfOpenJob(ServerContext& server, const std::string& job_id) {
  Job job;
  if (job_id.empty() || !server.jobs.IsOpen(job_id) || FAILED(server.jobs.GetWithoutResults(job_id, job))) {
    ClearErrorInfo();
    return {};
  }
  return job.owner;
}

// A map service whose document holds a definition query that cannot be used on its layer's data is refused, naming the
// layer: it would fail every query and identify of that layer. A document that cannot be read yet, such as one that
// the service's input brings, is checked where it is published.
HRESULT CheckMapDocument(const JsonObject& configuration) {
  if (!EqualsNoCase(configuration["type"].Text(), ServiceType::kMapServer)) return S_OK;
  const FileSystemPath file(configuration["properties"]["filePath"].Text());
  MapDocument document;
  if (!EqualsNoCase(file.Extension(), ".msd") || !file.IsFile() || FAILED(MapDocument::Load(file, document))) {
    ClearErrorInfo();
    return S_OK;
  }
  return CheckDefinitionQueries(document);
}

HRESULT CreateService(ServerContext& server, const Request& request, Response& response) {
  Service service{.folder = request.Capture("folder"),
                  .owner = request.Parameter("owner"),
                  .input_upload = request.Parameter("uploadId")};
  RETURN_IF_FAILED(request.Require("service", service.configuration));
  RETURN_IF_FAILED(CheckMapDocument(service.configuration));
  const std::string job = request.Parameter("jobId");
  if (service.owner.empty()) service.owner = server.services.OwnerOfItsItem(service);
  // A service that a job makes is made for whoever submitted the job, though the job's tool asks as administrator.
  if (service.owner.empty()) service.owner = OwnerOfOpenJob(server, job);
  if (service.owner.empty()) service.owner = request.caller.name;
  RETURN_IF_FAILED(server.accounts.FindUser(service.owner));
  RETURN_IF_FAILED(server.jobs.RefuseIfLostInClient(job));
  RETURN_IF_FAILED(server.services.Create(service));
  // Until its job ends: a job that is lost then leaves no half-made service behind. A replaced service that its job
  // put back is whole.
  if (!job.empty() && server.jobs.IsOpen(job) && !IsReplacedServicePutBack(server, job, service)) {
    const ServiceId id = service.Id();
    RETURN_IF_FAILED(
        server.records.Put(kServiceInMaking, id.AdminPath(),
                           {{"job", job}, {"folder", id.folder}, {"serviceName", id.name}, {"type", id.type}}));
  }
  return response.Send(service.configuration);
}

// The owner of a hosted tile service sees its state, but not where its files are.
HRESULT GetConfiguration(ServerContext& server, const Request& request, Response& response) {
  Service service;
  RETURN_IF_FAILED(server.services.Get(AdminServiceId(request), service));
  RETURN_IF_FAILED(request.caller.RequireRightsOf(IsHostedTileService(service) ? service.owner : ""));
  JsonObject answer = request.caller.is_administrator ? service.configuration.Clone() : JsonObject();
  if (IsHostedTileService(service)) AddHostedTileStatus(server, service, answer);

  // The configuration must be readable, and so mendable, also when the service's data is not.
  MapDescription description;
  if (server.site.settings.containerised && service.IsMapOrImage() && SUCCEEDED(description.Load(service))) {
    answer.Set("fullExtent", description.Root()["fullExtent"]);
  }
  return response.Send(answer);
}

HRESULT Edit(ServerContext& server, const Request& request, Response& response) {
  JsonObject configuration;
  Service service;
  RETURN_IF_FAILED(request.Require("service", configuration));
  RETURN_IF_FAILED(CheckMapDocument(configuration));
  RETURN_IF_FAILED(server.services.Edit(AdminServiceId(request), configuration, service));
  return response.Send(service.configuration);
}

HRESULT Rename(ServerContext& server, const Request& request, Response&) {
  return server.services.Rename(AdminServiceId(request), request.Parameter("serviceNewName"));
}

HRESULT Start(ServerContext& server, const Request& request, Response&) {
  const ServiceId id = AdminServiceId(request);
  RETURN_IF_FAILED(server.services.SetStarted(id, true));
  return server.records.Erase(kServiceStoppedForJob, id.AdminPath());
}

// With the ID of a job that runs, the service is stopped only while the job changes it: a job that is lost before it
// starts the service again leaves it to the server, which starts it.
HRESULT Stop(ServerContext& server, const Request& request, Response&) {
  const ServiceId id = AdminServiceId(request);
  const std::string job = request.Parameter("jobId");
  // Nobody would start it again: the server has settled that job already.
  RETURN_IF_FAILED(server.jobs.RefuseIfLostInClient(job));
  RETURN_IF_FAILED(server.services.SetStarted(id, false));
  if (job.empty() || !server.jobs.IsOpen(job)) return S_OK;
  return server.records.Put(kServiceStoppedForJob, id.AdminPath(),
                            {{"job", job}, {"folder", id.folder}, {"serviceName", id.name}, {"type", id.type}});
}

// The job that made the service says that it is whole, before the job ends: a job that makes many services keeps
// those that it finished when it is lost later.
HRESULT Made(ServerContext& server, const Request& request, Response&) {
  std::string job;
  RETURN_IF_FAILED(request.Require("jobId", job));
  const std::string key = AdminServiceId(request).AdminPath();
  JsonObject record;
  RETURN_IF_FAILED(MarkReplacementMade(server, job, key));
  if (FAILED(server.records.Get(kServiceInMaking, key, record)) || record["job"].Text() != job) {
    ClearErrorInfo();
    return S_OK;
  }
  return server.records.Erase(kServiceInMaking, key);
}

// What the job that replaces a service tells of its backup, or that it has done with it.
HRESULT Replacement(ServerContext& server, const Request& request, Response&) {
  std::string job;
  RETURN_IF_FAILED(request.Require("jobId", job));
  RETURN_IF_FAILED(server.jobs.RefuseIfLostInClient(job));
  if (!server.jobs.IsOpen(job)) return S_OK;
  if (request.Flag("forget")) return ForgetReplacedService(server, job, AdminServiceId(request));
  JsonObject backup;
  RETURN_IF_FAILED(request.Require("backup", backup));
  return RecordReplacedService(server, job, AdminServiceId(request), backup);
}

HRESULT Delete(ServerContext& server, const Request& request, Response&) {
  return DeleteService(server, AdminServiceId(request), request.Flag("keepPortalItems"),
                       request.Flag("keepManagedTables"));
}

// What a relational feature service that was deleted with its tables kept alone used: its tables that no service's
// definition lists, and their replicas.
HRESULT DropManagedTables(ServerContext& server, const Request& request, Response&) {
  Service service;
  RETURN_IF_FAILED(request.Require("service", service.configuration));
  service.folder = request.Parameter("folderName") == "/" ? "" : request.Parameter("folderName");
  // Nothing is to be put back: the item information that the deletion kept goes too.
  RETURN_IF_FAILED(server.services.DropKeptItemInfo(service));
  return DropManagedTablesOf(server, service, std::nullopt, {});
}

// For the handlers below, which only need the service found.
template <HRESULT (*Handler)(ServerContext&, const Service&, const Request&, Response&)>
HRESULT WithService(ServerContext& server, const Request& request, Response& response) {
  Service service;
  RETURN_IF_FAILED(server.services.Get(AdminServiceId(request), service));
  return Handler(server, service, request, response);
}

HRESULT GetStatus(ServerContext&, const Service& service, const Request&, Response& response) {
  const JsonValue& state = service.configuration["configuredState"];
  return response.Send({{"configuredState", state}, {"realTimeState", state}});
}

HRESULT GetStatistics(ServerContext& server, const Service& service, const Request&, Response& response) {
  int max = service.configuration["maxInstancesPerNode"].AsInt().value_or(0);
  int busy = 0;
  if (const SystemService* system = FindSystemService(service.Id().name); system && service.folder == kSystemFolder) {
    max = service.IsStarted() ? server.jobs.Capacity(system->lane) : -1;
    busy = server.jobs.Busy(system->lane);
  }
  const int free = service.IsStarted() ? max - busy : 0;
  return response.Send({{"summary", JsonObject{{"max", max}, {"busy", busy}, {"free", free}}}});
}

HRESULT GetCacheSizes(ServerContext& server, const Service& service, const Request&, Response& response) {
  JsonArray levels;
  CacheReader cache;
  RETURN_IF_FAILED(cache.Open(server.data_stores, service));
  if (cache.Exists()) {
    MapDescription description;
    RETURN_IF_FAILED(description.Load(service));
    for (const LODInfo& lod : cache.Info().tiling.lods) {
      const double size =
          CacheUtils::GetApproxCacheSizeInMB(cache.Info().image.format, cache.TilesUnder(description.Extent(), lod));
      levels.Add(JsonObject{{"level", lod.level}, {"scale", lod.scale}, {"sizeMB", size}});
    }
  }
  return response.Send({{"levels", levels}});
}

// Descriptions and tiles are always read afresh, so there is nothing more to take up.
HRESULT Refresh(ServerContext&, const Service&, const Request&, Response&) { return S_OK; }

HRESULT RefreshAll(ServerContext&, const Request&, Response&) { return S_OK; }

HRESULT GetItemInfo(ServerContext& server, const Service& service, const Request&, Response& response) {
  const FileSystemPath file = ItemInfoFolder(server.site, service) / kItemInfoFile;
  return file.Exists() ? JsonObject::ReadFile(file, response.json) : response.Send({});
}

// The portal items of a service show what its item information says of it: a text or tag list that an item lacks is
// taken from there, and a title that is still the service's name gives way to the information's title. What the owner
// wrote on an item stays.
HRESULT FillPortalItemsFromItemInfo(ServerContext& server, const Service& service, const JsonObject& info) {
  static constexpr std::string_view kTexts[] = {"snippet", "description", "accessInformation", "licenseInfo"};
  for (const JsonValue& link : service.PortalItems()) {
    const std::string item_id = link["itemID"].Text();
    if (item_id.empty()) continue;
    JsonObject item;
    if (FAILED(server.items.Get(item_id, item))) {
      ClearErrorInfo();
      continue;
    }
    RETURN_IF_FAILED(server.items.Update(item_id, [&](JsonObject& current) {
      for (const std::string_view name : kTexts) {
        if (current[name].Text().empty() && !info[name].Text().empty()) current.Set(name, info[name]);
      }
      if (current["tags"].Elements().IsEmpty() && !info["tags"].Elements().IsEmpty()) {
        current.Set("tags", info["tags"]);
      }
      const std::string title = current["title"].Text();
      if (!info["title"].Text().empty() && (title.empty() || title == service.Id().name)) {
        current.Set("title", info["title"]);
      }
      return S_OK;
    }));
  }
  return S_OK;
}

HRESULT EditItemInfo(ServerContext& server, const Service& service, const Request& request, Response&) {
  JsonObject info;
  RETURN_IF_FAILED(request.Require("serviceItemInfo", info));
  const FileSystemPath folder = ItemInfoFolder(server.site, service);
  RETURN_IF_FAILED(folder.CreateDirectories());
  // A new thumbnail takes the place of the one that was there.
  if (const auto thumbnail = request.files.find("thumbnail"); thumbnail != request.files.end()) {
    const FileSystemPath thumbnails = folder / "thumbnail";
    RETURN_IF_FAILED(thumbnails.DeleteTree());
    RETURN_IF_FAILED(KeepUploadedFile(thumbnail->second, folder, "thumbnail"));
    info.Set("thumbnail", "thumbnail/" + thumbnail->second.name);
  }
  RETURN_IF_FAILED((folder / kItemInfoFile).Write(info.ToString()));
  return FillPortalItemsFromItemInfo(server, service, info);
}

HRESULT UploadItemInfoFile(ServerContext& server, const Service& service, const Request& request, Response&) {
  UploadedFile file;
  RETURN_IF_FAILED(request.Require("file", file));
  return KeepUploadedFile(file, ItemInfoFolder(server.site, service), request.Parameter("folder"));
}

HRESULT GetItemInfoFile(ServerContext& server, const Service& service, const Request& request, Response& response) {
  return response.SendFileBelow(ItemInfoFolder(server.site, service), request.Capture("path"));
}

// With an `uploadId` in a POST, the upload replaces the service's input folder, and a `service` given beside it the
// configuration. Either way the answer lists the input that the service then has.
HRESULT Inputs(ServerContext& server, const Service& found, const Request& request, Response& response) {
  Service service = found;
  if (const std::string upload_id = request.Parameter("uploadId"); !upload_id.empty()) {
    if (!request.is_post) return Fail(E_INVALIDARG, "The input of a service is replaced by a POST.");
    JsonObject configuration;
    const bool configures = !request.Parameter("service").empty();
    if (configures) RETURN_IF_FAILED(request.Require("service", configuration));
    RETURN_IF_FAILED(
        server.services.ReplaceInput(found.Id(), upload_id, configures ? &configuration : nullptr, service));
  }
  JsonArray inputs;
  if (!service.input_upload.empty()) inputs.Add(service.input_upload);
  return response.Send({{"inputs", inputs}});
}

HRESULT DownloadInput(ServerContext& server, const Service& service, const Request& request, Response& response) {
  if (!EqualsNoCase(request.Capture("id"), service.input_upload)) {
    return Fail(E_FILENOTFOUND, "The service has no such input.");
  }
  Upload upload;
  RETURN_IF_FAILED(server.uploads.Find(service.input_upload, upload));
  return response.SendFile(upload.file);
}

// The kinds of service that the server runs, with the capabilities that each may be given.
HRESULT ListServiceTypes(ServerContext&, const Request&, Response& response) {
  JsonArray types;
  for (const std::string_view name :
       {ServiceType::kMapServer, ServiceType::kFeatureServer, ServiceType::kImageServer, ServiceType::kVectorTileServer,
        kSceneServer, ServiceType::kGPServer, kGeoDataServer, kGeocodeServer}) {
    const ServiceKind* kind = FindServiceKind(name);
    if (!kind) continue;
    // A hosted feature service is edited, synchronised and extracted as well as queried.
    const std::string_view capabilities = name == ServiceType::kFeatureServer
                                              ? "ChangeTracking,Create,Delete,Editing,Extract,Query,Sync,Update,Uploads"
                                              : kind->capabilities;
    types.Add(JsonObject{{"name", name}, {"properties", JsonObject{{"AllWebCapabilities", capabilities}}}});
  }
  return response.Send({{"types", types}});
}

}  // namespace

void AddServiceAdminRoutes(Router& router) {
  using enum Method;
  using enum Access;
  router.Add(kAdminServicePattern, {
                                       {kGetOrPost, kUser, "", GetConfiguration},
                                       {kPost, kAdministrator, "edit", Edit},
                                       {kPost, kAdministrator, "rename", Rename},
                                       {kPost, kAdministrator, "start", Start},
                                       {kPost, kAdministrator, "stop", Stop},
                                       {kPost, kAdministrator, "delete", Delete},
                                       {kPost, kAdministrator, "made", Made},
                                       {kPost, kAdministrator, "replacement", Replacement},
                                       {kGetOrPost, kAdministrator, "status", WithService<GetStatus>},
                                       {kGetOrPost, kAdministrator, "statistics", WithService<GetStatistics>},
                                       {kGetOrPost, kAdministrator, "cacheSizes", WithService<GetCacheSizes>},
                                       {kPost, kAdministrator, "refresh", WithService<Refresh>},
                                       {kGetOrPost, kAdministrator, "iteminfo", WithService<GetItemInfo>},
                                       {kPost, kAdministrator, "iteminfo/edit", WithService<EditItemInfo>},
                                       {kPost, kAdministrator, "iteminfo/upload", WithService<UploadItemInfoFile>},
                                       {kGetOrPost, kAdministrator, "iteminfo/{path...}", WithService<GetItemInfoFile>},
                                       {kGetOrPost, kAdministrator, "input", WithService<Inputs>},
                                       {kGetOrPost, kAdministrator, "input/{id}/download", WithService<DownloadInput>},
                                   });
  router.Add(kAdminPath, {
                             {kPost, kAdministrator, "services/createFolder", CreateFolder},
                             {kGetOrPost, kAdministrator, "services/exists", ServiceExists},
                             {kPost, kAdministrator, "services/refresh", RefreshAll},
                             {kGetOrPost, kAdministrator, "services/types", ListServiceTypes},
                             {kPost, kAdministrator, "services/canCreateService", CanCreateService},
                             {kPost, kAdministrator, "services/dropManagedTables", DropManagedTables},
                             {kPost, kAdministrator, "services/{folder?}/createService", CreateService},
                             {kGetOrPost, kAdministrator, "services/{folder?}", ListFolder},
                         });
}

}  // namespace zandrel::server
