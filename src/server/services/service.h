#pragma once

#include <optional>
#include <string>

#include "platform/client/admin/server_connection.h"
#include "platform/framework/data/property_set.h"
#include "platform/framework/text/text.h"

namespace zandrel::server {

struct Caller;

inline constexpr std::string_view kSceneServer = "SceneServer";
inline constexpr std::string_view kGeoDataServer = "GeoDataServer";
inline constexpr std::string_view kGeocodeServer = "GeocodeServer";

struct ServiceKind {
  std::string_view name;
  std::string_view item_type;        // Of its portal item; empty when it gets none.
  std::string_view source_property;  // The property that names its data; empty when it needs none.
  std::string_view provider;
  std::string_view capabilities;
  // A service of the kind gets its item only when its publisher names one in its configuration, as the portal does.
  bool item_only_when_named = false;
};

// In any case; null for a type that this server does not know.
const ServiceKind* FindServiceKind(std::string_view name);

struct ServiceId {
  std::string folder;
  std::string name;
  std::string type;

  // From "City/Roads.MapServer" or "City/Roads/MapServer".
  static ServiceId Parse(std::string_view path);

  std::string FullName() const { return folder.empty() ? name : folder + '/' + name; }
  std::string AdminPath() const { return FullName() + '.' + type; }
  std::string RestPath() const { return FullName() + '/' + type; }
};

// A service as the server keeps it. Copies share their configuration.
struct Service {
  std::string folder;
  JsonObject configuration;
  std::string owner;
  std::string input_upload;  // The ID of the upload that its input folder was unpacked from, if any.

  ServiceId Id() const { return {folder, configuration["serviceName"].Text(), Type()}; }
  std::string Type() const { return configuration["type"].Text(); }
  std::string Capabilities() const { return configuration["capabilities"].Text(); }
  bool IsMapOrImage() const { return Type() == ServiceType::kMapServer || Type() == ServiceType::kImageServer; }
  bool IsStarted() const { return configuration["configuredState"].Text() == "STARTED"; }
  void SetStarted(bool started) { configuration.Set("configuredState", started ? "STARTED" : "STOPPED"); }
  bool IsHosted() const { return configuration["portalProperties"]["isHosted"].AsBool().value_or(false); }
  // A service over a cache that lies unpacked in a data store, where it is read.
  bool IsExtractedCache() const { return EqualsNoCase(Property("byRefToExtractedCache"), "true"); }
  // A map or image service over an extracted cache, or a hosted one that serves only its cache: a map without a
  // document ("filePath"), or an image without a raster ("path"), whose "filePath" names the cache folder.
  bool IsCacheOnly() const {
    if (IsExtractedCache()) return IsMapOrImage();
    if (!IsHosted() || !EqualsNoCase(Property("isCached"), "true")) return false;
    if (Type() == ServiceType::kMapServer) return Property("filePath").empty();
    return Type() == ServiceType::kImageServer && Property("path").empty();
  }
  // Whether anybody may read it, with or without a token.
  bool IsPublic() const { return !IsHosted() && !configuration["private"].AsBool().value_or(false); }

  // A "minScale" or "maxScale" below 0 is read as 0, no limit: a tiled service that was given no scale range is
  // configured with -1 for either, and shows every level.
  PropertySet Properties() const;
  std::string Property(std::string_view name) const { return configuration["properties"][name].Text(); }
  // [{"itemID", "type"}]
  JsonArray PortalItems() const { return configuration["portalProperties"]["portalItems"].Elements(); }
  // The "FeatureServer" extension of a map service, while it is enabled.
  std::optional<JsonObject> FeatureExtension() const;

  // kServiceStopped unless it is started.
  HRESULT RequireStarted() const;
};

// Whether `caller` may read `service`, and so its cache and exports: anybody a public one, and a private or hosted one
// only its owner and administrators. E_ACCESSDENIED, or kNotSignedIn, otherwise.
HRESULT CheckMayUse(const Service& service, const Caller& caller);

}  // namespace zandrel::server
