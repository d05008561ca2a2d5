/*
 * Turns the tool's text inputs into one published service and a JSON list of what was made. The
 * inputs are parsed into a Request, whose "type" picks a row of a publisher table. That row's
 * publisher creates the service through a server connection, which must be made first.
 * PublishResults carries the outcome onward: the publisher fills it, the portal is told its store
 * and service IDs, and its service records become the output. A failure up to the publish ends the
 * run without an output, while a failure to tell the portal is only logged.
 */
#include "datastores/extracted/publish_datasets_in_data_stores.h"

#include <algorithm>
#include <memory>

#include "datastores/cdw/publishing/feature_service_publisher.h"
#include "datastores/extracted/scene_cache_publisher.h"
#include "datastores/extracted/tiled_cache_publishers.h"
#include "datastores/extracted/vector_cache_publisher.h"
#include "module/hosting/admin_connection.h"
#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "portal/client/portal_client.h"

namespace zandrel {
namespace {

constexpr ParameterPosition kServiceConfiguration{0, "serviceConfiguration"};
constexpr ParameterPosition kServerFolder{1, "serverFolder"};
constexpr ParameterPosition kOptions{2, "options"};
constexpr ParameterPosition kCreatedService{3, "createdSvcInfo"};

constexpr ServerLogger kLog{"GPPublishDatasetsInDataStores.Execute"};
constexpr ServerLogger kPublishLog{"GPPublishDatasetsInDataStores::PublishService"};
constexpr ServerLogger kPostLog{"GPPublishDatasetsInDataStores::PostProcess"};

// Gives every publisher class the same plain function signature, so that its address can stand in
// the constant table below.
template <class Publisher>
std::unique_ptr<DataStorePublisher> Make(const PublisherContext& context) {
  return std::make_unique<Publisher>(context);
}

// A feature service over the tables, views and queries of a cloud data warehouse, always in the folder that such
// services share.
class CdwFeatureServicePublisher final : public DataStorePublisher {
 public:
  explicit CdwFeatureServicePublisher(const PublisherContext& context) : context_(context) {}

  // The server folder and the options are unnamed here because they have no effect on this kind of
  // service: a request with the folder "abc" publishes just as one without.
  HRESULT PublishService(const JsonObject& configuration, std::string_view, const JsonObject*,
                         PublishResults& results) override {
    // The warehouse publisher works on a clone, as the request's configuration is const here.
    JsonObject service = configuration.Clone();
    CdwFSPublisher publisher(&context_.messages, context_.admin, context_.scratch_folder);
    return publisher.PublishService(service, results.services, results.datastore_ids, results.service_ids);
  }

 private:
  // Held by reference, so the context must outlive the publisher. Run builds it as a temporary
  // that lasts for the whole PublishService call, and the publisher is destroyed inside that call.
  const PublisherContext& context_;
};

// The publisher of each service type, which the request's "type" names in any case. Each makes its service from a
// `PublisherContext`; a publisher of another folder has a row here as much as these.
struct PublisherRow {
  std::string_view type;
  std::unique_ptr<DataStorePublisher> (*make)(const PublisherContext& context);
};
// A type without a row here is refused before any publisher is made, so a new kind of service
// needs its row as well as its class.
constexpr PublisherRow kPublishers[] = {
    {"MapServer", Make<DSExtractedCacheTiledMapServicePublisher>},
    {"ImageServer", Make<DSExtractedCacheTiledImageServicePublisher>},
    {"VectorTileServer", Make<DSExtractedCacheTiledVectorServicePublisher>},
    {"SceneServer", Make<DSExtractedCacheSceneServicePublisher>},
    {"FeatureServer", Make<CdwFeatureServicePublisher>},
};

struct Request {
  JsonObject configuration;
  std::string server_folder;
  std::optional<JsonObject> options;
};

// Tells the user which argument was refused and hands back the code to return. Parse failures pass
// their own code on, the other refusals take E_FAIL.
HRESULT Refuse(IGPMessages& messages, std::string_view argument, HRESULT hr = E_FAIL) {
  messages.AddError(Message::kInvalidValue, argument);
  return hr;
}

HRESULT GetParameters(IArray& values, IGPMessages& messages, Request& request) {
  const std::string text = GetTextValue(values, kServiceConfiguration);
  if (text.empty()) return Refuse(messages, "service configuration (empty)");
  request.server_folder = GetTextValue(values, kServerFolder);
  // Only a lone "/" becomes the empty folder; "/tiles/" goes on to the publisher as it was typed.
  if (EqualsNoCase(request.server_folder, "/")) request.server_folder.clear();
  if (const HRESULT hr = JsonObject::Parse(text, request.configuration); FAILED(hr)) {
    return Refuse(messages, "service configuration (invalid json)", hr);
  }
  // An empty options text is no options.
  if (const std::string options = GetTextValue(values, kOptions); !options.empty()) {
    // The emplace engages the optional before the text is parsed. After a failed parse it
    // therefore holds a value, which does no harm only because the failure ends the run.
    if (const HRESULT hr = JsonObject::Parse(options, request.options.emplace()); FAILED(hr)) {
      return Refuse(messages, "options (invalid json)", hr);
    }
  }
  // The template must name its service and its type; no name is made up for it.
  if (request.configuration["serviceName"].Text().empty() || request.configuration["type"].Text().empty()) {
    return Refuse(messages, "service configuration (failed to deserialize)");
  }
  return S_OK;
}

HRESULT PublishService(const Request& request, const PublisherContext& context, PublishResults& results) {
  kPublishLog.Log(LogLevel::kScope, LogCode::kBegin, "{} starting.", kPublishLog.Tag());
  const std::string type = request.configuration["type"].Text();
  // The comparison ignores case, so "mapserver" finds the "MapServer" row. The configuration
  // itself is passed on with the type as the request spelled it.
  const auto row =
      std::ranges::find_if(kPublishers, [&](const PublisherRow& each) { return EqualsNoCase(each.type, type); });
  if (row == std::end(kPublishers))
    return Fail(E_FAIL, "Services of the type '{}' are not published from data stores.", type);
  const std::unique_ptr<DataStorePublisher> publisher = row->make(context);
  // The options go in as a pointer into the request, null when there are none. A failure returns
  // from here, so the log then has the starting line without the ending one.
  RETURN_IF_FAILED(publisher->PublishService(request.configuration, request.server_folder,
                                             request.options ? &*request.options : nullptr, results));
  kPublishLog.Log(LogLevel::kScope, LogCode::kEnd, "{} ending successfully.", kPublishLog.Tag());
  return S_OK;
}

// Tells the portal which stores now stand behind which service items. The publish stands whatever it answers.
void PostProcess(const PublishResults& results) {
  PortalClient portal;
  HRESULT hr = portal.Initialize();
  // Skipped when the portal client could not be initialised; hr then still holds that first
  // failure for the log.
  if (SUCCEEDED(hr)) hr = portal.SetServicePublished(results.datastore_ids, results.service_ids);
  if (FAILED(hr)) {
    kPostLog.LogErrorInfo("Post processing failed.", hr);
    ClearErrorInfo();
  }
}

}  // namespace

std::vector<ParameterDeclaration> GPPublishDatasetsInDataStores::Parameters() const {
  return {
      {.at = kServiceConfiguration, .display_name = StringId::kDataStoreServiceConfiguration},
      {.at = kServerFolder, .display_name = StringId::kServerFolder, .use = kOptionalInput},
      {.at = kOptions, .display_name = StringId::kOptions, .use = kOptionalInput},
      {.at = kCreatedService, .display_name = StringId::kCreatedService, .use = kDerivedOutput},
  };
}

HRESULT GPPublishDatasetsInDataStores::Run(IArray& values, ITrackCancel* cancel, IGPEnvironmentManager& env,
                                           IGPMessages& messages) {
  const ServerMsgMgr manager(&messages, cancel);
  ServerMsgMgr::LogGPJobId(kLog);
  Request request;
  if (const HRESULT hr = GetParameters(values, messages, request); FAILED(hr)) {
    kLog.LogErrorInfo("GetParameters", hr);
    return hr;
  }
  // The one cancel check in this function, made after the inputs are known to be good and before
  // the server is contacted.
  RETURN_IF_FAILED(manager.CheckTrackCancel());
  kLog.Detail("Inputs");
  kLog.Detail("templateConfig: {}", request.configuration.ToString());
  kLog.Detail("serverFolder: {}", request.server_folder);
  if (request.options) kLog.Detail("options: {}", request.options->ToString());

  ServerAdmin admin;
  FileSystemPath scratch;
  // Fills both admin and scratch, which the publisher's context is built from, so it has to come
  // before the publish.
  RETURN_IF_FAILED(ZandrelHelper::ConnectInServer(env, kLog, admin, scratch, "SelfConnect"));

  PublishResults results;
  if (const HRESULT hr = PublishService(request, {manager, scratch, admin}, results); FAILED(hr)) {
    kLog.LogErrorInfo("PublishService", hr);
    return hr;
  }
  PostProcess(results);

  JsonArray created;
  for (const CreatedServiceRecord& record : results.services) created.Add(record.ToJson());
  SetValue(values, kCreatedService, JsonObject{{"createdServices", created}}.ToString());
  // Drops any error information that a tolerated failure left behind, so that none accompanies the
  // S_OK.
  ClearErrorInfo();
  return S_OK;
}

}  // namespace zandrel
