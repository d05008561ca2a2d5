#include <algorithm>
#include <array>

#include "platform/framework/clock.h"
#include "platform/framework/diagnostics/server_logger.h"
#include "platform/framework/text/text.h"
#include "server/jobs/system_services.h"
#include "server/portal/publish_service_item.h"
#include "server/routes.h"
#include "server/server_context.h"

// The roads by which a user's item becomes features or a hosted feature service: the portal runs the tools of the
// hosting server as jobs of the caller. Analyze and generate wait for theirs; publish answers at once.
namespace zandrel::server {
namespace {

constexpr std::string_view kPublishingTools = "PublishingTools";

// The file types that the tools take, as callers spell them in any case.
constexpr std::array<std::string_view, 16> kFileTypes{"serviceDefinition",
                                                      "sd",
                                                      "csv",
                                                      "shapefile",
                                                      "featureCollection",
                                                      "featureService",
                                                      "mapService",
                                                      "fileGeodatabase",
                                                      "sqliteGeodatabase",
                                                      "scenePackage",
                                                      "geoPackage",
                                                      "geojson",
                                                      "tilePackage",
                                                      "vectorTilePackage",
                                                      "excel",
                                                      "compactTilePackage"};

bool TakesGeocoding(std::string_view file_type) {
  return EqualsNoCase(file_type, "csv") || EqualsNoCase(file_type, "excel");
}

// The geocode services that the publish parameters name, at any depth.
void CollectGeocodeServices(const JsonValue& value, std::vector<std::string>& urls) {
  if (const std::optional<JsonObject> object = value.AsObject()) {
    for (const JsonMember& member : *object) {
      if (member.name == "geocodeServiceUrl" && member.value.IsString()) {
        urls.push_back(member.value.Text());
      } else {
        CollectGeocodeServices(member.value, urls);
      }
    }
  } else if (const std::optional<JsonArray> array = value.AsArray()) {
    for (const JsonValue& element : *array) CollectGeocodeServices(element, urls);
  }
}

// The caller's token goes with the rows only to geocode services of this server: a service on any other host, which
// the caller may name, would be given the caller's sign-in.
bool GeocodesOnlyHere(const ServerContext& server, const JsonObject& parameters) {
  std::vector<std::string> urls;
  for (const JsonMember& member : parameters) {
    if (member.name == "geocodeServiceUrl" && member.value.IsString()) {
      urls.push_back(member.value.Text());
    } else {
      CollectGeocodeServices(member.value, urls);
    }
  }
  const std::string here = server.site.Url("/");
  return !urls.empty() && std::all_of(urls.begin(), urls.end(), [&](const std::string& url) {
    return url.size() > here.size() && EqualsNoCase(std::string_view(url).substr(0, here.size()), here);
  });
}

HRESULT RequireFileType(const Request& request, bool gpx_too, std::string& file_type) {
  RETURN_IF_FAILED(request.Require("filetype", file_type));
  const bool known = std::any_of(kFileTypes.begin(), kFileTypes.end(),
                                 [&](std::string_view type) { return EqualsNoCase(type, file_type); });
  if (known || (gpx_too && EqualsNoCase(file_type, "gpx"))) return S_OK;
  return Fail(E_INVALIDARG, "The file type '{}' is not one that items are published from.", file_type);
}

std::string ItemDataUrl(const ServerContext& server, std::string_view item_id) {
  return server.site.Url(fmt::format("/portal/sharing/rest/content/items/{}/data", item_id));
}

// The name under which the tool keeps an item's data: the file's own, when it tells the kind of file by its extension,
// or else one with the extension of the file type, which the handlers look for.
std::string DataFileName(const JsonObject& item, std::string_view file_type) {
  const std::string name = item["name"].Text();
  if (!FileSystemPath(name).Extension().empty()) return name;
  static constexpr std::pair<std::string_view, std::string_view> kExtensions[] = {{"csv", ".csv"},
                                                                                  {"shapefile", ".zip"},
                                                                                  {"featureCollection", ".txt"},
                                                                                  {"fileGeodatabase", ".zip"},
                                                                                  {"geoPackage", ".gpkg"},
                                                                                  {"geojson", ".geojson"},
                                                                                  {"gpx", ".gpx"},
                                                                                  {"excel", ".xlsx"},
                                                                                  {"sqliteGeodatabase", ".geodatabase"},
                                                                                  {"serviceDefinition", ".sd"},
                                                                                  {"sd", ".sd"}};
  for (const auto& [type, extension] : kExtensions) {
    if (EqualsNoCase(type, file_type)) return "data" + std::string(extension);
  }
  return {};
}

// Where the tool finds the item's data: an item of the caller's, a file sent with the request, which waits among the
// uploads until the job ends, or the text itself. The upload ID is "-1" unless the data is an upload.
struct ItemSource {
  std::string upload_id = "-1";
  JsonObject options;
};

HRESULT ReadItemSource(ServerContext& server, const Request& request, std::string_view file_type, ItemSource& source) {
  if (const std::string id = request.Parameter("itemid"); !id.empty()) {
    JsonObject item;
    RETURN_IF_FAILED(server.items.Get(id, item));
    RETURN_IF_FAILED(CheckMayRead(item, request.caller));
    source.options.Set("sourceUrl", ItemDataUrl(server, id));
    if (const std::string name = DataFileName(item, file_type); !name.empty()) source.options.Set("fileName", name);
    return S_OK;
  }
  if (const auto file = request.files.find("file"); file != request.files.end()) {
    Upload upload;
    RETURN_IF_FAILED(server.uploads.Add(file->second, upload));
    source.upload_id = upload.id;
    source.options.Set("fileName", file->second.name);
    return S_OK;
  }
  if (request.parameters.contains("text")) {
    // The tools write a text to a CSV file: any other kind of item comes as a file.
    if (!EqualsNoCase(file_type, "csv")) {
      return Fail(E_INVALIDARG, "Only a CSV file can be given as 'text'; send the {} file as 'file' or 'itemid'.",
                  file_type);
    }
    source.options.Set("textData", request.Parameter("text"));
    return S_OK;
  }
  return Fail(E_INVALIDARG, "Give the data as 'itemid', 'file' or 'text'.");
}

// A JSON parameter that may be left out.
HRESULT ReadOptionalObject(const Request& request, std::string_view name, JsonObject& object) {
  if (request.Parameter(name).empty()) return S_OK;
  return request.Require(name, object);
}

std::string ResultText(const Job& job, std::string_view name) {
  for (const JsonValue& result : job.results) {
    if (EqualsNoCase(result["paramName"].Text(), name)) return result["value"].Text();
  }
  return {};
}

// The request was taken, and the tool refused what it was given: the item's data or the parameters. That is the
// caller's to mend, so it is answered as a bad request with the tool's own first error.
HRESULT JobFailure(const ServerContext& server, const Job& job) {
  return Fail(E_INVALIDARG, "{}", ForTheCaller(server, FirstError(job)));
}

// Runs a task of the publishing tools as the caller and waits for its end. The job is cancelled once its caller has
// gone, who would read no answer, or once it has run for the server's `portalTaskSeconds`: either would otherwise
// keep a worker busy for nobody, for as long as a hostile file makes it work.
HRESULT RunTask(ServerContext& server, const Request& request, std::string_view task, JsonArray inputs, Job& job) {
  const SystemService* tools = FindSystemService(kPublishingTools);
  JobOrder order{.service = tools->name, .inputs = std::move(inputs), .caller = request.caller};
  RETURN_IF_FAILED(tools->FindTask(task, order.task));
  std::string id;
  RETURN_IF_FAILED(server.jobs.Submit(std::move(order), id));
  const Duration deadline = SteadyNow() + ScaledWait(std::chrono::seconds(server.site.settings.portal_task_seconds));
  bool timed_out = false;
  RETURN_IF_FAILED(server.jobs.WaitFor(id, job, [&] {
    timed_out = SteadyNow() >= deadline;
    return timed_out || request.caller_gone();
  }));
  if (job.state == JobState::kCancelled && timed_out) {
    return Fail(E_FAIL,
                "The {} job ran for longer than the {} seconds that the server's portalTaskSeconds allow, and "
                "was cancelled.",
                task, server.site.settings.portal_task_seconds);
  }
  return S_OK;
}

HRESULT SendResult(const ServerContext& server, const Job& job, std::string_view name, Response& response) {
  if (job.state != JobState::kSucceeded) return JobFailure(server, job);
  JsonObject answer;
  if (FAILED(JsonObject::Parse(ResultText(job, name), answer))) return Fail(E_FAIL, "The job gave no result.");
  return response.Send(std::move(answer));
}

HRESULT Analyze(ServerContext& server, const Request& request, Response& response) {
  std::string file_type;
  JsonObject parameters;
  ItemSource source;
  RETURN_IF_FAILED(RequireFileType(request, false, file_type));
  RETURN_IF_FAILED(ReadOptionalObject(request, "analyzeParameters", parameters));
  RETURN_IF_FAILED(ReadItemSource(server, request, file_type, source));
  Job job;
  const HRESULT hr = RunTask(server, request, "AnalyzeFeaturesForPortal",
                             {source.upload_id, file_type, source.options.ToString(), parameters.ToString()}, job);
  if (source.upload_id != "-1") IgnoreFailure(server.uploads.Delete(source.upload_id));
  RETURN_IF_FAILED(hr);
  return SendResult(server, job, "analyzeResult", response);
}

HRESULT Generate(ServerContext& server, const Request& request, Response& response) {
  std::string file_type;
  JsonObject parameters;
  ItemSource source;
  RETURN_IF_FAILED(RequireFileType(request, true, file_type));
  RETURN_IF_FAILED(request.Require("publishParameters", parameters));
  RETURN_IF_FAILED(ReadItemSource(server, request, file_type, source));
  Job job;
  const HRESULT hr = RunTask(server, request, "GenerateFeaturesForPortal",
                             {source.upload_id, file_type, parameters.ToString(), source.options.ToString()}, job);
  if (source.upload_id != "-1") IgnoreFailure(server.uploads.Delete(source.upload_id));
  RETURN_IF_FAILED(hr);
  return SendResult(server, job, "generateResult", response);
}

// What a caller asks a publish of: the source item, its file type and the service's publish parameters.
struct PublishAsk {
  std::string user;
  std::string source_id;
  std::string file_type;
  JsonObject parameters;
  JsonObject source;
  std::string name;
  bool overwrite = false;
};

HRESULT ReadPublishAsk(ServerContext& server, const Request& request, PublishAsk& ask) {
  ask.user = request.Capture("user");
  RETURN_IF_FAILED(request.caller.RequireRightsOf(ask.user));
  RETURN_IF_FAILED(request.Require("itemId", ask.source_id));
  RETURN_IF_FAILED(RequireFileType(request, false, ask.file_type));
  RETURN_IF_FAILED(request.Require("publishParameters", ask.parameters));
  RETURN_IF_FAILED(server.items.Get(ask.source_id, ask.source));
  RETURN_IF_FAILED(CheckMayRead(ask.source, request.caller));
  ask.name = ask.parameters["name"].Text();
  if (ask.name.empty()) return Fail(E_INVALIDARG, "The publish parameters name no service: 'name' is missing.");
  ask.overwrite = request.Flag("overwrite");
  return S_OK;
}

// The options of the publishing job that do not depend on the service item.
JsonObject PublishOptions(ServerContext& server, const Request& request, const PublishAsk& ask) {
  JsonObject options{
      {"sourceUrl", ItemDataUrl(server, ask.source_id)}, {"publishedThroughPortal", true}, {"targetFolder", ""}};
  if (const std::string file_name = DataFileName(ask.source, ask.file_type); !file_name.empty())
    options.Set("fileName", file_name);
  if (const std::string output_type = request.Parameter("outputType"); !output_type.empty()) {
    options.Set("outputType", output_type);
  }
  if (TakesGeocoding(ask.file_type) && GeocodesOnlyHere(server, ask.parameters)) {
    options.Set("geocodeServiceToken", request.caller.token);
  }
  return options;
}

HRESULT FindItemToOverwrite(ServerContext& server, const Request& request, const PublishAsk& ask, JsonObject& options,
                            JsonObject& item) {
  RETURN_IF_FAILED(FindOverwrittenItem(server, request.caller, ask.source_id, ask.name, item));
  RETURN_IF_FAILED(CheckOverwrittenService(server, request.caller, item, ask.name));
  options.Set("overwrite", true);
  options.Set("serviceItemId", item["id"]);
  // The service is overwritten where the first publish put it: "<folder>/<name>/<type>".
  if (const std::vector<std::string> path = Split(item["service"].Text(), '/'); path.size() == 3) {
    options.Set("targetFolder", path[0]);
  }
  return S_OK;
}

// A new service item, which takes the service's name; `service_url` is the address that the service will have, which
// a sync replica of the published data is pointed at.
HRESULT NewServiceItem(ServerContext& server, const PublishAsk& ask, JsonObject& options, JsonObject& item,
                       std::string& service_url) {
  item = ItemStore::NewItem(ask.user, ask.name, kFeatureServiceItem);
  item.Set("serviceName", ask.name);
  item.Set("sourceItemId", ask.source_id);
  item.Set("typeKeywords", JsonArray{"Service", "Hosted Service"});
  item.Set("ownerFolder", ask.source["ownerFolder"]);
  RETURN_IF_FAILED(TakeServiceName(server, ask.name, item));
  service_url = fmt::format("{}/services/{}/{}/{}", server.site.Url(kRestPath), kHostedFolder, ask.name,
                            ServiceType::kFeatureServer);
  options.Set("servicesPortalInfo", JsonArray{JsonObject{
                                        {"type", ServiceType::kFeatureServer},
                                        {"itemId", item["id"]},
                                        {"serviceUrl", service_url},
                                    }});
  return S_OK;
}

// Keeps the parameters beside the item, marks it "processing" and submits the job that makes its service. A new item
// goes again when any of that fails.
HRESULT SubmitPublishJob(ServerContext& server, const Request& request, const PublishAsk& ask,
                         const JsonObject& options, const JsonObject& item, std::string& job_id) {
  const std::string item_id = item["id"].Text();
  const auto abandon = [&](HRESULT hr) {
    const PreservedErrorInfo preserved;
    if (!ask.overwrite) IgnoreFailure(server.items.Delete(item));
    return hr;
  };
  const FileSystemPath info = server.items.InfoFolder(item);
  if (const HRESULT hr = info.CreateDirectories(); FAILED(hr)) return abandon(hr);
  if (const HRESULT hr = (info / "publishParameters.json").Write(WithoutTokens(ask.parameters.Clone()).ToString());
      FAILED(hr)) {
    return abandon(hr);
  }
  // An overwrite's item keeps which service it replaces, for a settling after a restart of the server too.
  const std::string replaced = ask.overwrite ? ServiceIdOfItem(server, item) : std::string();
  if (const HRESULT hr = SetStatus(server, item_id, "processing", "", "", replaced); FAILED(hr)) return abandon(hr);

  const SystemService* tools = FindSystemService(kPublishingTools);
  JobOrder order{.service = tools->name,
                 .inputs = {"-1", ask.file_type, ask.parameters.ToString(), options.ToString()},
                 .caller = request.caller,
                 .on_end = [&server, item, overwrite = ask.overwrite, replaced](const Job& job) {
                   SettlePublish(server, item, overwrite, job, replaced);
                 }};
  if (const HRESULT hr = tools->FindTask("PublishPortalService", order.task); FAILED(hr)) return abandon(hr);
  if (const HRESULT hr = server.jobs.Submit(std::move(order), job_id); FAILED(hr)) return abandon(hr);
  // The job may have ended already, and set the status: only its ID is added here.
  IgnoreFailure(server.items.Update(item_id, [&](JsonObject& stored) {
    if (stored["jobId"].Text().empty()) stored.Set("jobId", job_id);
    return S_OK;
  }));
  return S_OK;
}

// Answers at once: the service item and the job that makes its service, which the caller follows by the item's status.
HRESULT PublishItem(ServerContext& server, const Request& request, Response& response) {
  PublishAsk ask;
  RETURN_IF_FAILED(ReadPublishAsk(server, request, ask));
  JsonObject options = PublishOptions(server, request, ask);
  JsonObject item;
  std::string service_url;
  if (ask.overwrite) {
    RETURN_IF_FAILED(FindItemToOverwrite(server, request, ask, options, item));
  } else {
    RETURN_IF_FAILED(NewServiceItem(server, ask, options, item, service_url));
  }
  std::string job_id;
  RETURN_IF_FAILED(SubmitPublishJob(server, request, ask, options, item, job_id));
  if (ask.overwrite) service_url = server.items.Describe(item)["url"].Text();
  return response.Send({{"services", JsonArray{JsonObject{{"serviceItemId", item["id"].Text()},
                                                          {"serviceurl", service_url},
                                                          {"jobId", job_id},
                                                          {"type", kFeatureServiceItem}}}}});
}

}  // namespace

void AddItemPublishingRoutes(Router& router) {
  using enum Method;
  using enum Access;
  router.Add(fmt::format("{}/content/features", kSharingPattern), {
                                                                      {kPost, kUser, "analyze", Analyze},
                                                                      {kPost, kUser, "generate", Generate},
                                                                  });
  router.Add(fmt::format("{}/content/users/{{user}}", kSharingPattern), {
                                                                            {kPost, kUser, "publish", PublishItem},
                                                                        });
}

}  // namespace zandrel::server
