#include "server/portal/service_definition_publishing.h"

#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "server/admin/service_deletion.h"
#include "server/jobs/system_services.h"
#include "server/portal/publish_service_item.h"
#include "server/rest/service_description.h"

namespace zandrel::server {
namespace {

// The service that the job of a publish made, by the REST URL that it answers.
HRESULT FindMadeService(const Job& job, ServiceId& id) {
  std::string rest_url;
  for (const JsonValue& result : job.results) {
    if (result["paramName"].Text() == "out_rest_svc_url") rest_url = result["value"].Text();
  }
  const size_t found = FindNoCase(rest_url, "/rest/services/");
  if (found == std::string::npos) return Fail(E_FAIL, "The publishing job names no service that it made.");
  id = ServiceId::Parse(rest_url.substr(found + 15));
  return S_OK;
}

// Each portal item of the service, with its type, URL and the service's layers and tables, under the title that the
// publisher asked for when there is one.
HRESULT DescribePublished(ServerContext& server, const ServiceId& id, const std::string& title, JsonArray& published) {
  Service service;
  JsonObject description;
  RETURN_IF_FAILED(server.services.Get(id, service));
  // A service of a kind that serves no layers, such as a geoprocessing service, is listed without them.
  if (const HRESULT hr = DescribeService(server.data_stores, service, description); hr == E_NOTIMPL) {
    ClearErrorInfo();
  } else {
    RETURN_IF_FAILED(hr);
  }
  for (const JsonValue& link : service.PortalItems()) {
    const std::string item_id = link["itemID"].Text();
    if (!title.empty()) {
      RETURN_IF_FAILED(server.items.Update(item_id, [&](JsonObject& current) {
        current.Set("title", title);
        return S_OK;
      }));
    }
    JsonObject item;
    RETURN_IF_FAILED(server.items.Get(item_id, item));
    item = server.items.Describe(item);
    published.Add(JsonObject{{"type", item["type"]},
                             {"serviceItemId", item["id"]},
                             {"serviceurl", item["url"]},
                             {"layers", description["layers"]},
                             {"tables", description["tables"]}});
  }
  return S_OK;
}

}  // namespace

HRESULT Publish(ServerContext& server, const JsonObject& item, const Request& request, Response& response) {
  if (!EqualsNoCase(item["type"].Text(), "Service Definition")) {
    return Fail(E_INVALIDARG, "Only a \"Service Definition\" item is published; this one is a \"{}\".",
                item["type"].Text());
  }
  JsonObject parameters;
  if (!request.Parameter("publishParameters").empty()) {
    RETURN_IF_FAILED(request.Require("publishParameters", parameters));
  }
  const SystemService* tools = FindSystemService("PublishingTools");
  JobOrder order{.service = tools->name, .caller = request.caller};
  if (FAILED(tools->FindTask("PublishServiceDefinition", order.task))) {
    return Fail(E_NOTIMPL,
                "The hosting server has no task PublishServiceDefinition yet, so the item cannot be published.");
  }
  // The service goes into the folder that the definition names, the root when it names none. As a portal does, this
  // one names the items of the service before it is made, for each kind of service that the definition may hold, so
  // that the publisher can find and update them; the server makes those of the service's kinds under these IDs, and
  // leaves the others unmade.
  JsonArray portal_items;
  for (const std::string_view type : {ServiceType::kMapServer, ServiceType::kFeatureServer, ServiceType::kGPServer}) {
    portal_items.Add(JsonObject{{"type", type}, {"itemId", NewRecordId()}});
  }
  const JsonObject options{{"sdFullPath", server.items.DataFile(item).Text()},
                           {"publishedThroughPortal", true},
                           {"targetFolder", ""},
                           {"servicesPortalInfo", portal_items},
                           {"returnServiceUrls", true}};
  order.inputs = {"-1", "", options.ToString()};
  std::string id;
  Job job;
  RETURN_IF_FAILED(server.jobs.Submit(std::move(order), id));
  RETURN_IF_FAILED(server.jobs.WaitFor(id, job));
  // The definition, or what it asks for, was refused: the caller's to mend, and told as the caller named it.
  if (job.state != JobState::kSucceeded) {
    return Fail(E_INVALIDARG, "{}", ForTheCaller(server, Join(job.Errors(), "\n"), &item));
  }
  ServiceId made;
  RETURN_IF_FAILED(FindMadeService(job, made));
  JsonArray published;
  // A publish that fails leaves no service: one without its items would answer nobody's requests as its owner's.
  if (const HRESULT hr = DescribePublished(server, made, parameters["title"].Text(), published); FAILED(hr)) {
    const PreservedErrorInfo preserved;
    IgnoreFailure(DeleteService(server, made, /*keep_portal_items=*/false, /*keep_tables=*/false));
    return hr;
  }
  return response.Send({{"services", published}});
}

}  // namespace zandrel::server
