/*
 * Records which data stores the portal's layers and services came from, and lists the items
 * published from one store. A layer's item keeps its origin as `dataset`, a service's as
 * `datastoreIds`. LayerPublished writes the first, and GetLayers finds it again by going through
 * the items; the second is written here but plays no part in that list. The three handlers pass
 * their store IDs through CheckDataStore before using them.
 */
#include "server/routes.h"
#include "server/server_context.h"

// The portal's record of what was published from each data store. It is kept in the published items.
namespace zandrel::server {
namespace {

// `id` goes in as the caller wrote it and comes out as the item's own ID, so that stored and
// compared IDs have one form. The right to read is checked before the type, so a caller without it
// is not told what kind of item this is.
HRESULT CheckDataStore(ServerContext& server, const Caller& caller, std::string& id) {
  JsonObject item;
  RETURN_IF_FAILED(server.items.Get(id, item));
  RETURN_IF_FAILED(CheckMayRead(item, caller));
  id = item["id"].Text();
  return item["type"].Text() == "Data Store" ? S_OK : Fail(E_INVALIDARG, "The item '{}' is no data store.", id);
}

HRESULT GetLayers(ServerContext& server, const Request& request, Response& response) {
  std::string store;
  RETURN_IF_FAILED(request.Require("datastoreId", store));
  RETURN_IF_FAILED(CheckDataStore(server, request.caller, store));
  std::vector<JsonObject> items;
  RETURN_IF_FAILED(server.items.List(items));
  JsonArray layers;
  for (const JsonObject& item : items) {
    if (item["dataset"]["datastoreId"].Text() != store || FAILED(CheckMayRead(item, request.caller))) continue;
    layers.Add(JsonObject{{"layer", server.items.Describe(item)}, {"dataset", item["dataset"]}});
  }
  return response.Send({{"layerAndDatasets", layers}});
}

HRESULT LayerPublished(ServerContext& server, const Request& request, Response&) {
  std::string store;
  std::string layer;
  JsonObject dataset;
  RETURN_IF_FAILED(request.Require("datastoreId", store));
  RETURN_IF_FAILED(request.Require("layerId", layer));
  RETURN_IF_FAILED(request.Require("dataset", dataset));
  RETURN_IF_FAILED(CheckDataStore(server, request.caller, store));
  // The checked store wins over a datastoreId inside the caller's dataset: with datastoreId=a, a
  // dataset that names b is still kept under a.
  dataset.Set("datastoreId", store);
  return server.items.Update(layer, [&](JsonObject& item) {
    item.Set("dataset", dataset);
    return CheckMayChange(item, request.caller);
  });
}

HRESULT ServicePublished(ServerContext& server, const Request& request, Response&) {
  std::string store_ids;
  std::string service_ids;
  RETURN_IF_FAILED(request.Require("datastoreIds", store_ids));
  RETURN_IF_FAILED(request.Require("serviceIds", service_ids));
  JsonArray stores;
  for (std::string& id : DelimitedList(store_ids, ',')) {
    RETURN_IF_FAILED(CheckDataStore(server, request.caller, id));
    stores.Add(id);
  }
  // For "s1,s2", a refusal at s2 fails the whole transaction, so s1 does not keep the new list
  // either.
  return server.records.Transaction([&] {
    for (const std::string& id : DelimitedList(service_ids, ',')) {
      RETURN_IF_FAILED(server.items.Update(id, [&](JsonObject& item) {
        item.Set("datastoreIds", stores);
        return CheckMayChange(item, request.caller);
      }));
    }
    return S_OK;
  });
}

}  // namespace

void AddPublishedLayerRoutes(Router& router) {
  using enum Method;
  using enum Access;
  router.Add(fmt::format("{}/portals/self/datastores", kSharingPattern),
             {
                 {kGetOrPost, kUser, "allDatasets/getLayers", GetLayers},
                 {kPost, kUser, "allDatasets/layerPublished", LayerPublished},
                 {kPost, kUser, "servicePublished", ServicePublished},
             });
}

}  // namespace zandrel::server
