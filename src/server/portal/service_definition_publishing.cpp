#include "server/portal/service_definition_publishing.h"

#include "platform/framework/text/text.h"
#include "server/jobs/system_services.h"
#include "server/rest/service_description.h"

namespace zandrel::server {
namespace {

// What the job of a publish made, by the REST URL that it answers: each portal item of the service, with its type, URL
// and the service's layers and tables.
HRESULT DescribePublished(ServerContext& server, const Job& job, JsonArray& published) {
  std::string rest_url;
  for (const JsonValue& result : job.results) {
    if (result["paramName"].Text() == "out_rest_svc_url") rest_url = result["value"].Text();
  }
  const size_t found = FindNoCase(rest_url, "/rest/services/");
  if (found == std::string::npos) return Fail(E_FAIL, "The publishing job names no service that it made.");
  Service service;
  JsonObject description;
  RETURN_IF_FAILED(server.services.Get(ServiceId::Parse(rest_url.substr(found + 15)), service));
  RETURN_IF_FAILED(DescribeService(server.data_stores, service, description));
  for (const JsonValue& link : service.PortalItems()) {
    JsonObject item;
    RETURN_IF_FAILED(server.items.Get(link["itemID"].Text(), item));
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
  const SystemService* tools = FindSystemService("PublishingTools");
  JobOrder order{.service = tools->name, .caller = request.caller};
  if (FAILED(tools->FindTask("PublishServiceDefinition", order.task))) {
    return Fail(E_NOTIMPL,
                "The hosting server has no task PublishServiceDefinition yet, so the item cannot be published.");
  }
  // The service goes into the root folder. As a portal does, this one names the items of the service before it is
  // made, for each kind of service that the definition may hold, so that the publisher can find and update them; the
  // server makes those of the service's kinds under these IDs, and leaves the others unmade.
  JsonArray portal_items;
  for (const std::string_view type : {ServiceType::kMapServer, ServiceType::kFeatureServer}) {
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
  if (job.state != JobState::kSucceeded) return Fail(E_FAIL, "{}", Join(job.Errors(), "\n"));
  JsonArray published;
  RETURN_IF_FAILED(DescribePublished(server, job, published));
  // The items made take the title that the publisher asked for.
  JsonObject parameters;
  if (!request.Parameter("publishParameters").empty()) {
    RETURN_IF_FAILED(request.Require("publishParameters", parameters));
  }
  if (const std::string title = parameters["title"].Text(); !title.empty()) {
    for (const JsonValue& made : published) {
      RETURN_IF_FAILED(server.items.Update(made["serviceItemId"].Text(), [&](JsonObject& current) {
        current.Set("title", title);
        return S_OK;
      }));
    }
  }
  return response.Send({{"services", published}});
}

}  // namespace zandrel::server
