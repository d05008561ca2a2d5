/*
 * Maps the REST addresses of published services to handlers. Most handlers run inside
 * `WithService`, which finds the service by folder, name and type, checks that the caller may use
 * it and that it is started, and only then calls the handler. The handler reads its captures and
 * parameters, opens the map, cache, table or package that suits the service's type, and sends an
 * answer or fills `response.json`. `ListFolder` and `GetHostedAdministration` are registered
 * without the wrapper and make their own checks.
 */
#include <algorithm>
#include <iterator>
#include <string_view>
#include <utility>

#include "platform/framework/diagnostics/server_logger.h"
#include "platform/framework/diagnostics/track_cancel.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/cursor.h"
#include "platform/geodatabase/query_filter.h"
#include "platform/geodatabase/table.h"
#include "platform/geometry/geometry_json.h"
#include "platform/mapping/services/map_server_json.h"
#include "platform/tiles/packages/vector_cache.h"
#include "platform/tiles/storage/cache_layout.h"
#include "server/http/http_server.h"
#include "server/rest/hosted_features.h"
#include "server/rest/identify.h"
#include "server/rest/image_export.h"
#include "server/rest/layer_query.h"
#include "server/rest/map_description.h"
#include "server/rest/map_export.h"
#include "server/rest/map_layer_rows.h"
#include "server/rest/service_description.h"
#include "server/routes.h"
#include "server/server_context.h"
#include "server/services/cache_reader.h"
#include "server/services/configuration_defaults.h"
#include "server/services/geocode_service.h"
#include "server/services/published_services.h"
#include "server/services/scene_package.h"
#include "server/services/scene_store_cache.h"
#include "server/services/vector_tile_cache.h"

namespace zandrel::server {
namespace {

constexpr ServerLogger kLog("ServiceRoutes");
// Stands in for the real reason in the answer to a server fault; `WithService` writes the reason
// itself to the log.
constexpr std::string_view kServerFault = "The server could not complete the request. Its log says why.";

// For handlers that need a started service which the caller may read.
template <HRESULT (*Handler)(ServerContext&, const Service&, const Request&, Response&)>
HRESULT WithService(ServerContext& server, const Request& request, Response& response) {
  Service service;
  const ServiceId id{request.Capture("folder"), request.Capture("name"), request.Capture("type")};
  // The lookup also accepts the type of a feature extension, so `service.Type()` can differ from
  // the "type" in the address. GetService and GetReplicas tell the two apart by that difference.
  RETURN_IF_FAILED(server.services.GetWithExtension(id, service));
  // Access is checked before the state, so a caller who may not use the service is not told
  // whether it is started.
  RETURN_IF_FAILED(CheckMayUse(service, request.caller));
  RETURN_IF_FAILED(service.RequireStarted());
  const HRESULT hr = Handler(server, service, request, response);
  // A failure with any other HTTP status keeps its own description, which tells the caller what
  // was wrong with the request.
  if (SUCCEEDED(hr) || HttpStatusOf(hr) != kInternalServerError) return hr;
  // A fault of the server's own, whose description can name the server's files, is told only to the log.
  kLog.LogErrorInfo(fmt::format("A request to the service {} failed.", id.AdminPath()), hr);
  // The log must have the description before this call sets the general text in its place. The
  // code stays `hr`, so the status does not change.
  return Fail(hr, "{}", kServerFault);
}

// Reads a part of the path, not a query parameter. "12" gives 12; "abc" is E_INVALIDARG with the
// capture's name in the reason, and `number` keeps its value.
HRESULT ReadNumber(const Request& request, std::string_view name, int& number) {
  const std::optional<int> value = JsonValue(request.Capture(name)).AsInt();
  if (!value) return Fail(E_INVALIDARG, "The {} must be a whole number.", name);
  number = *value;
  return S_OK;
}

// The cache reader hands over bytes without a type, so the type is told from the signature they
// start with. The escape `\x89` ends before the P, which is no hexadecimal digit. Bytes with
// neither signature are sent as plain binary data.
std::string ContentTypeOfTile(std::string_view bytes) {
  if (bytes.starts_with("\x89PNG")) return "image/png";
  return bytes.starts_with("\xFF\xD8") ? "image/jpeg" : "application/octet-stream";
}

HRESULT ListFolder(ServerContext& server, const Request& request, Response& response) {
  JsonArray folders;
  std::vector<Service> services;
  RETURN_IF_FAILED(server.services.List(request.Capture("folder"), folders, services));
  JsonArray entries;
  for (const Service& service : services) {
    // This route has no `WithService` around it, so the state and the access are checked here. A
    // service that fails either test is left out, and the rest of the list is still sent.
    if (!service.IsStarted() || FAILED(CheckMayUse(service, request.caller))) continue;
    const std::string name = service.Id().FullName();
    entries.Add(JsonObject{{"name", name}, {"type", service.Type()}});
    // A service with feature access is listed twice under one name: a map service "Roads" appears
    // once with its own type and once as a FeatureServer, since each has its own address.
    if (service.FeatureExtension()) entries.Add(JsonObject{{"name", name}, {"type", ServiceType::kFeatureServer}});
  }
  return response.Send({{"currentVersion", kServerVersion}, {"folders", folders}, {"services", entries}});
}

HRESULT GetService(ServerContext& server, const Service& service, const Request& request, Response& response) {
  // The lookup has already matched the address, so a type other than the service's own, in any
  // letter case, is that of its feature extension. This must be settled first, because the tests
  // below look only at the service's own type.
  const bool is_extension = !EqualsNoCase(request.Capture("type"), service.Type());
  if (is_extension) return DescribeFeatureExtension(service, response.json);
  const FileSystemPath input_folder = InputFolder(server.site, service);
  if (service.Type() == kGeoDataServer) {
    return DescribeGeodataService(input_folder, service, response.json);
  }
  if (service.Type() == kGeocodeServer) {
    return DescribeGeocodeService(input_folder, service, response.json);
  }
  if (service.Type() == ServiceType::kGPServer) {
    FileSystemPath path;
    Toolbox toolbox;
    RETURN_IF_FAILED(OpenServiceToolbox(input_folder, service, path, toolbox));
    return DescribeToolboxService(toolbox, response.json);
  }
  return DescribeService(server.data_stores, service, response.json);
}

HRESULT GetTile(ServerContext& server, const Service& service, const Request& request, Response& response) {
  int level = 0;
  int row = 0;
  int column = 0;
  // All three numbers are read before the cache is opened, so a malformed address fails without
  // touching the cache.
  RETURN_IF_FAILED(ReadNumber(request, "level", level));
  RETURN_IF_FAILED(ReadNumber(request, "row", row));
  RETURN_IF_FAILED(ReadNumber(request, "column", column));
  CacheReader cache;
  std::string bytes;
  RETURN_IF_FAILED(cache.Open(server.data_stores, service));
  RETURN_IF_FAILED(cache.ReadTile(level, row, column, bytes));
  // ReadTile can succeed and still leave `bytes` empty, which is how a tile that is not in the
  // cache shows itself.
  if (bytes.empty()) return Fail(E_FILENOTFOUND, "There is no such tile.");
  return response.SendBytes(bytes, ContentTypeOfTile(bytes));
}

HRESULT GetVectorTile(ServerContext& server, const Service& service, const Request& request, Response& response) {
  int level = 0;
  int row = 0;
  RETURN_IF_FAILED(ReadNumber(request, "level", level));
  RETURN_IF_FAILED(ReadNumber(request, "row", row));
  // The last part of the address is a file name: "17.pbf" has the base name "17" and gives column
  // 17. "x.pbf" gives no column, so nothing is read and the answer is E_FILENOTFOUND, where a
  // malformed level or row is E_INVALIDARG.
  const std::optional<int> column = JsonValue(FileSystemPath(request.Capture("file")).BaseName()).AsInt();
  std::string bytes;
  VectorCacheFiles cache;
  RETURN_IF_FAILED(cache.Open(server.data_stores, service));
  if (column) RETURN_IF_FAILED(cache.ReadTile(level, row, *column, bytes));
  if (bytes.empty()) return Fail(E_FILENOTFOUND, "There is no such tile.");
  // The bytes go out as the cache holds them, and this header tells the client to unzip them.
  response.content_encoding = "gzip";
  return response.SendBytes(bytes, "application/x-protobuf");
}

// The style and the tile map are files of the same name, `CacheUtils::kRootFile`, in different
// folders of the cache, so the callers differ only in `subfolder`.
HRESULT SendVectorCacheDocument(ServerContext& server, const Service& service, const FileSystemPath& subfolder,
                                Response& response) {
  VectorCacheFiles cache;
  RETURN_IF_FAILED(cache.Open(server.data_stores, service));
  return cache.ReadDocument((subfolder / CacheUtils::kRootFile).Text(), response.json);
}

HRESULT GetVectorStyle(ServerContext& server, const Service& service, const Request&, Response& response) {
  return SendVectorCacheDocument(server, service, FileSystemPath(kVectorResourcesFolder) / "styles", response);
}

HRESULT GetTileMap(ServerContext& server, const Service& service, const Request&, Response& response) {
  return SendVectorCacheDocument(server, service, kTileMapFolder, response);
}

HRESULT GetLayers(ServerContext&, const Service& service, const Request&, Response& response) {
  MapDescription map;
  // LoadMap returns S_OK with an empty map for a service that serves only its cache, so such a
  // service answers with empty lists and not with an error. GetLegend relies on the same.
  RETURN_IF_FAILED(LoadMap(service, map));
  return response.Send(map.Layers());
}

HRESULT GetLegend(ServerContext&, const Service& service, const Request&, Response& response) {
  MapDescription map;
  RETURN_IF_FAILED(LoadMap(service, map));
  return response.Send(map.Legend());
}

HRESULT GetLayer(ServerContext& server, const Service& service, const Request& request, Response& response) {
  int id = 0;
  RETURN_IF_FAILED(ReadNumber(request, "layer", id));
  // This tests the service's own type. A map service reached through its feature extension is
  // still a map service here, and its layer is described from the map below.
  if (service.Type() == ServiceType::kFeatureServer) {
    HostedFeatures features;
    RETURN_IF_FAILED(features.Open(server.data_stores, service));
    return features.DescribeLayer(id, response.json);
  }
  MapDescription map;
  // Points to a layer that `map` owns, so `map` has to live until the answer is built.
  const LayerInfo* layer = nullptr;
  RETURN_IF_FAILED(LoadMap(service, map));
  RETURN_IF_FAILED(map.FindLayer(id, layer));
  return response.Send(LayerJson(*layer));
}

// S_OK with an empty `xml` means that the layer has no metadata; GetMetadata turns that into
// E_FILENOTFOUND. A caller must therefore pass in an empty string.
HRESULT ReadMetadata(ServerContext& server, const Service& service, int id, std::string& xml) {
  if (service.Type() == ServiceType::kFeatureServer) {
    // What publishing took from the layer in the service's map wins over what its table holds.
    const FileSystemPath published =
        ItemInfoFolder(server.site, service) / "metadata/layers" / std::to_string(id) / "metadata.xml";
    if (published.Exists()) return published.Read(xml);
    HostedFeatures features;
    RETURN_IF_FAILED(features.Open(server.data_stores, service));
    return features.GetMetadata(id, xml);
  }
  MapDescription map;
  const LayerInfo* layer = nullptr;
  RETURN_IF_FAILED(LoadMap(service, map));
  RETURN_IF_FAILED(map.FindLayer(id, layer));
  // Other kinds of layer have no table to ask, so `xml` stays empty, which is no failure here.
  if (layer->type != LayerType::kFeature && layer->type != LayerType::kTable) return S_OK;
  DataSources sources;
  TablePtr table;
  RETURN_IF_FAILED(sources.OpenTable(layer->data, table));
  return table->GetMetadata(xml);
}

// The rows of a layer or table that meet `where` and the layer's own query, a page at a time.
HRESULT QueryLayer(ServerContext& server, const Service& service, const Request& request, Response& response) {
  // A long query ends with its client.
  const AbandonScope abandon(request.caller_gone);
  int id = 0;
  LayerQuery query;
  RETURN_IF_FAILED(ReadNumber(request, "layer", id));
  // The whole query is read before any data is opened, so a parameter that cannot be read fails
  // early, whatever the type of the service.
  RETURN_IF_FAILED(LayerQuery::Read(request, query));
  JsonObject answer;
  if (service.Type() == ServiceType::kFeatureServer) {
    HostedFeatures features;
    RETURN_IF_FAILED(features.Open(server.data_stores, service));
    RETURN_IF_FAILED(features.Query(id, query, answer));
    return response.Send(std::move(answer));
  }
  // LoadMap would let an image service through, so it is turned away here, along with the other
  // types that have no layers to query.
  if (service.Type() != ServiceType::kMapServer) return Fail(E_FILENOTFOUND, "There is no such resource.");
  MapDescription map;
  const LayerInfo* layer = nullptr;
  RETURN_IF_FAILED(LoadMap(service, map));
  RETURN_IF_FAILED(map.FindLayer(id, layer));
  // Tested before the table is opened, so that the caller learns that the layer has no rows and
  // does not get a failure from opening its data.
  if (layer->type != LayerType::kFeature && layer->type != LayerType::kTable) {
    return Fail(E_INVALIDARG, "Layer {} has no rows.", id);
  }
  RETURN_IF_FAILED(QueryMapLayer(service, *layer, query, answer));
  return response.Send(std::move(answer));
}

HRESULT GetMetadata(ServerContext& server, const Service& service, const Request& request, Response& response) {
  int id = 0;
  std::string xml;
  RETURN_IF_FAILED(ReadNumber(request, "layer", id));
  RETURN_IF_FAILED(ReadMetadata(server, service, id, xml));
  return xml.empty() ? Fail(E_FILENOTFOUND, "Layer {} has no metadata.", id) : response.SendBytes(xml, "text/xml");
}

// The replicas of a feature service, or of the feature access of a map service, which are kept with its data.
HRESULT GetReplicas(ServerContext& server, const Service& service, const Request& request, Response& response) {
  JsonArray replicas;
  if (service.Type() == ServiceType::kFeatureServer) {
    HostedFeatures features;
    RETURN_IF_FAILED(features.Open(server.data_stores, service));
    RETURN_IF_FAILED(features.ListReplicas(replicas));
    // The answer is a bare JSON array, while `response.json` holds an object, so the text is sent
    // as bytes with its type named.
    return response.SendBytes(replicas.ToString(), "application/json");
  }
  // Under its own type, as in "Roads/MapServer/replicas", a service has no such resource. Only the
  // address of the feature extension goes on to the map.
  if (EqualsNoCase(request.Capture("type"), service.Type())) return Fail(E_FILENOTFOUND, "There is no such resource.");
  MapDescription map;
  RETURN_IF_FAILED(LoadMap(service, map));
  DataSources sources;
  std::vector<const Workspace*> seen;
  for (const std::string_view list : {"layers", "tables"}) {
    for (const JsonValue& entry : map.Root()[list].Elements()) {
      const LayerInfo* layer = nullptr;
      RETURN_IF_FAILED(map.FindLayer(entry["id"].AsInt().value_or(kNoLayerId), layer));
      if (layer->type != LayerType::kFeature && layer->type != LayerType::kTable) continue;
      TablePtr table;
      RETURN_IF_FAILED(sources.OpenTable(layer->data, table));
      // Replicas belong to a workspace, not to a layer, so each workspace is asked once. Three
      // layers in two workspaces lead to two calls of AppendReplicasOf; without this test the
      // replicas of the shared one would be listed twice. Workspaces are compared by address.
      if (std::ranges::find(seen, &table->GetWorkspace()) != seen.end()) continue;
      seen.push_back(&table->GetWorkspace());
      RETURN_IF_FAILED(AppendReplicasOf(table->GetWorkspace(), service, replicas));
    }
  }
  return response.SendBytes(replicas.ToString(), "application/json");
}

HRESULT GetSceneResource(ServerContext& server, const Service& service, const Request& request, Response& response) {
  int id = 0;
  RETURN_IF_FAILED(ReadNumber(request, "layer", id));
  if (service.Type() != kSceneServer) return Fail(E_FILENOTFOUND, "There is no such resource.");
  // A cache in the document store or in an object tree serves its nodes from there.
  SceneStoreCache stored;
  // S_OK means that the scene is in the store. Another success code means that it is not, and the
  // folder or the package below is tried.
  const HRESULT in_store = stored.Open(server.data_stores, service);
  RETURN_IF_FAILED(in_store);
  // A request for the layer itself, with an empty path, goes to the store only when the service
  // names a `cacheStoreId`. Without one, the folder or the package describes the layer, and the
  // store serves just the paths under it.
  if (in_store == S_OK && (!request.Capture("path").empty() || !service.Property("cacheStoreId").empty())) {
    return stored.SendResource(id, request.Capture("path"), response);
  }
  FileSystemPath cache;
  const HRESULT found = FindSceneCache(service, cache);
  RETURN_IF_FAILED(found);
  if (found == S_OK) {
    // The folder is used here only to describe a layer. A path that gets this far was not taken by
    // the store above, so there is nothing to send for it.
    if (!request.Capture("path").empty()) return Fail(E_FILENOTFOUND, "There is no such resource.");
    return DescribeSceneCacheLayer(cache, id, response.json);
  }
  ScenePackage package;
  RETURN_IF_FAILED(package.Open(service));
  return package.SendResource(id, request.Capture("path"), response);
}

HRESULT ExportImage(ServerContext&, const Service& service, const Request& request, Response& response) {
  // The route takes any type that ends in "Server", so each handler has to turn away the services
  // that it cannot answer for.
  if (service.Type() != ServiceType::kImageServer) return Fail(E_FILENOTFOUND, "There is no such resource.");
  ImageServer image;
  RETURN_IF_FAILED(image.Construct(service.Properties()));
  return ExportImageCells(image, request, response);
}

// The best reference address of each record, with its point in "outSR" (the reference table's without it).
HRESULT GeocodeAddresses(ServerContext& server, const Service& service, const Request& request, Response& response) {
  if (service.Type() != kGeocodeServer) return Fail(E_FILENOTFOUND, "There is no such resource.");
  JsonObject addresses;
  RETURN_IF_FAILED(JsonObject::Parse(request.Parameter("addresses"), addresses));
  SpatialReference out_sr;
  // This is the function from layer_query.h, which takes no fallback: a missing "outSR" leaves
  // `out_sr` unknown, and the points stay in the reference table's own.
  RETURN_IF_FAILED(ReadSpatialReference(request, "outSR", out_sr));
  ReferenceAddresses reference;
  RETURN_IF_FAILED(reference.Open(InputFolder(server.site, service), service));
  return reference.GeocodeAddresses(addresses, out_sr, response.json);
}

// Only fits the signature: `WithService` needs a handler that takes the server context, which
// ExportMapImage does without.
HRESULT ExportMap(ServerContext&, const Service& service, const Request& request, Response& response) {
  return ExportMapImage(service, request, response);
}

// The route captures no type, so the type is fixed here. Without `WithService` there is no test
// that the service is started, so a stopped one is described too. In place of leave to use the
// service, the caller needs the rights of its owner.
HRESULT GetHostedAdministration(ServerContext& server, const Request& request, Response& response) {
  Service service;
  const ServiceId id{request.Capture("folder"), request.Capture("name"), std::string(ServiceType::kFeatureServer)};
  RETURN_IF_FAILED(server.services.Get(id, service));
  RETURN_IF_FAILED(request.caller.RequireRightsOf(service.owner));
  HostedFeatures features;
  RETURN_IF_FAILED(features.Open(server.data_stores, service));
  return features.DescribeForAdministration(response.json);
}

}  // namespace

void AddServiceRoutes(Router& router) {
  using enum Method;
  using enum Access;
  // `kAnyone` lets a request reach the wrapper, and `WithService` then decides for each service
  // whether this caller may use it. A handler added here without the wrapper would skip that
  // check. The address "layers/3" leads to a scene layer, while plain "3" is a layer of a map or
  // feature service.
  router.Add("/tolvar/[rest]/services/{folder?}/{name}/{type=*Server}",
             {
                 {kGetOrPost, kAnyone, "", WithService<GetService>},
                 {kGetOrPost, kAnyone, "tile/{level}/{row}/{file=*.pbf}", WithService<GetVectorTile>},
                 {kGetOrPost, kAnyone, "tile/{level}/{row}/{column}", WithService<GetTile>},
                 {kGetOrPost, kAnyone, "resources/styles/[root.json]", WithService<GetVectorStyle>},
                 {kGetOrPost, kAnyone, "tilemap/[root.json]", WithService<GetTileMap>},
                 {kGetOrPost, kAnyone, "layers", WithService<GetLayers>},
                 {kGetOrPost, kAnyone, "layers/{layer=[0-9]*}", WithService<GetSceneResource>},
                 {kGetOrPost, kAnyone, "layers/{layer=[0-9]*}/{path...}", WithService<GetSceneResource>},
                 {kGetOrPost, kAnyone, "legend", WithService<GetLegend>},
                 {kGetOrPost, kAnyone, "export", WithService<ExportMap>},
                 {kGetOrPost, kAnyone, "identify", WithService<Identify>},
                 {kGetOrPost, kAnyone, "replicas", WithService<GetReplicas>},
                 {kGetOrPost, kAnyone, "{layer=[0-9]*}", WithService<GetLayer>},
                 {kGetOrPost, kAnyone, "{layer=[0-9]*}/metadata", WithService<GetMetadata>},
                 {kGetOrPost, kAnyone, "{layer=[0-9]*}/query", WithService<QueryLayer>},
                 {kGetOrPost, kAnyone, "geocodeAddresses", WithService<GeocodeAddresses>},
                 {kGetOrPost, kAnyone, "exportImage", WithService<ExportImage>},
             });
  // The folder list has no single service to look up, so it checks each entry itself. The
  // administration route asks for `kUser`, and its handler then asks for the owner's rights.
  router.Add(kRestPath,
             {
                 {kGetOrPost, kAnyone, "services/{folder?}", ListFolder},
                 {kGetOrPost, kUser, "admin/services/{folder?}/{name}/FeatureServer", GetHostedAdministration},
             });
}

}  // namespace zandrel::server
