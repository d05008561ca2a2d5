#include "server/services/service.h"

#include "server/http/request.h"

namespace zandrel::server {

const ServiceKind* FindServiceKind(std::string_view name) {
  static constexpr ServiceKind kTypes[] = {
      {ServiceType::kMapServer, "Map Service", "filePath", "Corvane11", "Map,Query,Data"},
      {ServiceType::kImageServer, "Image Service", "path", "CorvaneRasterRendering", "Image,Metadata"},
      {ServiceType::kFeatureServer, "Feature Service", "", "Zds", "Query"},
      {ServiceType::kVectorTileServer, "Vector Tile Service", "", "Tiles", "TilesOnly"},
      {kSceneServer, "Scene Service", "", "Tiles", "View"},
      {ServiceType::kGPServer, "Geoprocessing Service", "", "Corvane11", "", /*item_only_when_named=*/true},
      {kGeoDataServer, "Geodata Service", "", "Corvane11", "Query,Extraction"},
      {kGeocodeServer, "Geocoding Service", "", "Corvane11", "Geocode"},
  };
  for (const ServiceKind& type : kTypes) {
    if (EqualsNoCase(type.name, name)) return &type;
  }
  return nullptr;
}

ServiceId ServiceId::Parse(std::string_view path) {
  ServiceId id;
  if (const size_t at = path.find_last_of("./"); at != std::string_view::npos) {
    id.type = path.substr(at + 1);
    path = path.substr(0, at);
  }
  if (const size_t at = path.rfind('/'); at != std::string_view::npos) {
    id.folder = path.substr(0, at);
    path.remove_prefix(at + 1);
  }
  id.name = path;
  return id;
}

PropertySet Service::Properties() const {
  PropertySet properties = PropertySet::FromJson(configuration["properties"].Members());
  for (const std::string_view name : {"minScale", "maxScale"}) {
    if (properties[name].AsDouble().value_or(0) < 0) properties.Set(name, Variant(0));
  }
  return properties;
}

std::optional<JsonObject> Service::FeatureExtension() const {
  if (Type() != ServiceType::kMapServer) return std::nullopt;
  for (const JsonValue& extension : configuration["extensions"].Elements()) {
    if (EqualsNoCase(extension["typeName"].Text(), ServiceType::kFeatureServer) &&
        extension["enabled"].AsBool().value_or(false)) {
      return extension.Members();
    }
  }
  return std::nullopt;
}

HRESULT Service::RequireStarted() const {
  return IsStarted() ? S_OK : Fail(kServiceStopped, "The service '{}' is stopped.", Id().AdminPath());
}

HRESULT CheckMayUse(const Service& service, const Caller& caller) {
  return service.IsPublic() ? S_OK : caller.RequireRightsOf(service.owner);
}

}  // namespace zandrel::server
