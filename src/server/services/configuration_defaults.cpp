/*
 * Turns the configuration that a caller sent for a service into the one that the server keeps, and
 * names the folders that belong to a service. CompleteConfiguration works on the service in place:
 * it checks the shape, settles name, type and state, fills in defaults, and puts the properties in
 * order on a separate object that it sets back before the source path is resolved. A null
 * `previous` means a new service; otherwise it is an edit, which keeps the identity and state of
 * the former one. The "serviceId" given here names the input and item info folders, so it must be
 * set before those are asked for.
 */
#include "server/services/configuration_defaults.h"

#include "platform/framework/text/text.h"
#include "platform/geodatabase/connection_string.h"
#include "server/state/names.h"
#include "server/state/record_store.h"

namespace zandrel::server {
namespace {

// The slash belongs to it, so that what follows is a path relative to the service's input folder.
constexpr std::string_view kInputPlaceholder = "${tolvarinput}/";

// Worked out for each answer. They come back with an edited configuration, and are not stored.
constexpr std::string_view kDerivedMembers[] = {"status", "url", "minScale", "maxScale", "lodInfos", "fullExtent"};

// Callers spell property names in any case, and readers of the JSON expect these.
constexpr std::string_view kKnownProperties[] = {"cacheDir",    "cacheStoreId",     "exportTilesAllowed",
                                                 "filePath",    "isCached",         "maxExportTilesCount",
                                                 "maxLOD",      "maxScale",         "minLOD",
                                                 "minScale",    "outputDir",        "path",
                                                 "provider",    "serviceId",        "pathInCachedStore",
                                                 "SOMCacheDir", "useLocalCacheDir", "virtualOutputDir"};

// A member that is null counts as missing and gets the default; an empty text or a false stays as
// it was given.
void AddMissing(const JsonObject& defaults, JsonObject& object) {
  for (const JsonMember& member : defaults) {
    if (object[member.name].IsNull()) object.Set(member.name, member.value);
  }
}

// The values read are thrown away; only whether they have the right type matters. This must run
// first, because the later steps use these members as objects and lists without asking again.
HRESULT CheckShape(const JsonObject& configuration) {
  std::optional<JsonObject> object;
  std::optional<JsonArray> array;
  std::optional<bool> flag;
  if (!configuration["serviceName"].IsString()) return Fail(E_INVALIDARG, "'serviceName' must be a text.");
  RETURN_IF_FAILED(configuration.Read("properties", object));
  RETURN_IF_FAILED(configuration.Read("jsonProperties", object));
  RETURN_IF_FAILED(configuration.Read("portalProperties", object));
  RETURN_IF_FAILED(configuration.Read("extensions", array));
  RETURN_IF_FAILED(configuration.Read("private", flag));
  RETURN_IF_FAILED(configuration["portalProperties"].Members().Read("isHosted", flag));
  return configuration["portalProperties"].Members().Read("portalItems", array);
}

// Names that are not in the list keep their spelling. If a caller sends both "cachedir" and
// "CACHEDIR", both become "cacheDir" and the later one wins.
JsonObject WithKnownSpellings(const JsonObject& given) {
  JsonObject properties;
  for (const auto& [name, value] : given) {
    std::string_view spelling = name;
    for (const std::string_view known : kKnownProperties) {
      if (EqualsNoCase(known, name)) spelling = known;
    }
    properties.Set(spelling, value.AsString() ? JsonValue(value.Text()) : value);
  }
  return properties;
}

// A password that a connection string of the configuration gives plainly is kept encrypted, as a data store's is.
HRESULT EncryptPasswords(JsonObject& properties) {
  // Collected first and set after the loop, so that the object does not change while it is walked
  // through.
  std::vector<std::pair<std::string, std::string>> encrypted;
  for (const auto& [name, value] : properties) {
    PropertySet connection;
    // The value is parsed only when the name fits. One that is no connection string is left as it
    // is, and the error that parsing may have recorded is cleared, as this is no failure of the
    // request.
    if (!EndsWithNoCase(name, "ConnectionString") || FAILED(ParseConnectString(value.Text(), connection))) {
      ClearErrorInfo();
      continue;
    }
    // Without a password there is nothing to encrypt, and the text stays exactly as the caller
    // wrote it.
    if (!connection.Has(ConnectionProperty::kPassword)) continue;
    std::string text;
    RETURN_IF_FAILED(BuildConnectString(connection, text));
    encrypted.emplace_back(name, std::move(text));
  }
  for (const auto& [name, text] : encrypted) properties.Set(name, text);
  return S_OK;
}

// The two name one folder, so the one that has changed decides.
void AlignCacheDirectories(const Service* previous, JsonObject& properties) {
  const std::string configured = properties["SOMCacheDir"].Text();
  // In an edit "SOMCacheDir" wins if it differs from the stored one. With "/a" stored for both,
  // sending "/b" there and "/a" as "cacheDir" gives "/b" for both; sending "/b" only as "cacheDir"
  // does so too, by the last line. For a new service it counts only when "cacheDir" is absent.
  const bool decides = previous ? configured != previous->Property("SOMCacheDir") : !properties.Has("cacheDir");
  // An edit that leaves "SOMCacheDir" out also differs from the stored value, but an empty text
  // must not wipe out "cacheDir".
  if (decides && !configured.empty()) properties.Set("cacheDir", configured);
  if (properties.Has("cacheDir")) properties.Set("SOMCacheDir", properties["cacheDir"].Text());
}

// The folders that the server writes into for a service. A relative path would be taken from wherever the server
// runs, and one with ".." could lead anywhere.
HRESULT CheckFolders(const JsonObject& properties) {
  for (const std::string_view name : {"cacheDir", "SOMCacheDir", "outputDir"}) {
    const FileSystemPath folder(properties[name].Text());
    // An absent or empty property passes: a new service gets the server's own folder later, and an
    // edit stays without one.
    if (!folder.IsEmpty() && !folder.IsFullPath()) {
      return Fail(E_INVALIDARG, "The property '{}' must name a folder by its full path without \"..\", not '{}'.", name,
                  folder.Text());
    }
  }
  return S_OK;
}

// Callers send the flag as a JSON boolean or as a text in any case; anything else, null included,
// means no.
bool ExportsTiles(const JsonValue& allowed) {
  return allowed.AsBool().value_or(false) || (allowed.IsString() && EqualsNoCase(allowed.Text(), "true"));
}

// A map or image service that exports no tiles has no limit to them, so that those who read its configuration or
// its description do not take one for granted; a vector tile service always states its limit.
JsonObject DefaultProperties(const ServerSite& site, const Service& service, const JsonObject& given) {
  // The provider is taken from the configuration, which must have its own default by now.
  JsonObject defaults{{"provider", service.configuration["provider"]},
                      {"outputDir", site.Folder(kOutputDirectory).Text()},
                      {"virtualOutputDir", kOutputDirectory.VirtualPath()}};
  const bool vector_tiles = service.Type() == ServiceType::kVectorTileServer;
  if (!service.IsMapOrImage() && !vector_tiles) return defaults;
  // Flags and numbers are given as texts here.
  AddMissing({{"cacheDir", site.Folder(kCacheDirectory).Text()},
              {"SOMCacheDir", site.Folder(kCacheDirectory).Text()},
              {"isCached", "false"},
              {"useLocalCacheDir", "true"},
              {"exportTilesAllowed", "false"}},
             defaults);
  // Asks what the caller gave, not the default just added. A new map service sent with
  // "exportTilesAllowed" true gets the limit of 100000; one sent without it gets none.
  if (vector_tiles || ExportsTiles(given["exportTilesAllowed"]))
    AddMissing({{"maxExportTilesCount", "100000"}}, defaults);
  return defaults;
}

// Reads and writes the properties inside the service's configuration, so they must have been set
// back there, with the "serviceId" that InputFolder needs.
HRESULT ResolveSource(const ServerSite& site, std::string_view property, const Service& service) {
  const std::string source = service.Property(property);
  if (source.empty()) return Fail(E_INVALIDARG, "A {} needs the property '{}'.", service.Type(), property);
  if (!source.starts_with(kInputPlaceholder)) return S_OK;
  FileSystemPath path;
  // For example, "${tolvarinput}/maps/roads.mapx" becomes maps/roads.mapx below the service's
  // input folder. A rest that Descendant refuses fails the whole request.
  RETURN_IF_FAILED(InputFolder(site, service).Descendant(source.substr(kInputPlaceholder.size()), path));
  service.configuration["properties"].Members().Set(property, path.Text());
  return S_OK;
}

HRESULT SettleIdentity(const Service* previous, Service& service) {
  JsonObject& configuration = service.configuration;
  if (previous) {
    const std::string path = previous->Id().AdminPath();
    // Compared without regard to case, as callers may spell the path differently; the stored
    // spelling of the name is then put back, so an edit cannot change even that.
    if (!EqualsNoCase(service.Id().AdminPath(), path)) {
      return Fail(E_INVALIDARG, "The configuration is not that of '{}'.", path);
    }
    configuration.Set("serviceName", previous->Id().name);
    // Cloned, so that later changes to this service do not reach the previous one.
    AddMissing({{"portalProperties", previous->configuration["portalProperties"].Clone()}}, configuration);
    // An empty list counts as not sent: an edit cannot detach a service from its portal items this
    // way.
    if (service.PortalItems().IsEmpty()) {
      configuration["portalProperties"].Members().Set("portalItems", previous->PortalItems().Clone());
    }
  }
  RETURN_IF_FAILED(CheckName("service", service.Id().name));
  const ServiceKind* type = FindServiceKind(service.Type());
  if (!type) return Fail(E_INVALIDARG, "There is no service type '{}'.", service.Type());
  // The caller's spelling of the type is replaced by the one of the table.
  configuration.Set("type", type->name);
  // An edit does not start or stop a service, whatever state it sends. A new one is started unless
  // it asks for "STOPPED", so also when it names no state.
  service.SetStarted(previous ? previous->IsStarted()
                              : !EqualsNoCase(configuration["configuredState"].Text(), "STOPPED"));
  return S_OK;
}

}  // namespace

// A failure on the way leaves `service` partly changed, so the caller should not keep it then.
HRESULT CompleteConfiguration(const ServerSite& site, const Service* previous, Service& service) {
  JsonObject& configuration = service.configuration;
  RETURN_IF_FAILED(CheckShape(configuration));
  RETURN_IF_FAILED(SettleIdentity(previous, service));
  // Only members at the top are removed; properties of the same name, such as "minScale", stay.
  for (const std::string_view member : kDerivedMembers) configuration.Remove(member);

  // Can be dereferenced because SettleIdentity has refused unknown types.
  const ServiceKind& type = *FindServiceKind(service.Type());
  JsonObject properties = WithKnownSpellings(configuration["properties"].Members());
  // A provider at the top stands; otherwise the one among the properties is taken, and only then
  // that of the service type.
  AddMissing({{"description", ""},
              {"capabilities", type.capabilities},
              {"provider", properties["provider"].AsString().value_or(std::string(type.provider))},
              {"clusterName", "default"},
              {"private", false},
              {"minInstancesPerNode", 0},
              {"maxInstancesPerNode", site.settings.instances},
              {"maxUsageTime", 600},
              {"extensions", JsonArray()},
              {"portalProperties", JsonObject()}},
             configuration);
  JsonObject portal_properties = configuration["portalProperties"].Members();
  // Only a feature service counts as hosted when the caller does not say.
  AddMissing({{"isHosted", type.name == ServiceType::kFeatureServer}, {"portalItems", JsonArray()}}, portal_properties);

  RETURN_IF_FAILED(EncryptPasswords(properties));
  // Must come before the defaults: a default "cacheDir" would make a new service's "SOMCacheDir"
  // lose. It also comes before the check, so that the folders checked are those that will be kept.
  AlignCacheDirectories(previous, properties);
  RETURN_IF_FAILED(CheckFolders(properties));
  // An edit keeps what it sends, so that a tool can be shown a service that lacks what it looks for.
  if (!previous) AddMissing(DefaultProperties(site, service, properties), properties);
  // Overwrites what the caller sent. An edit keeps its ID, and with it the folders named by it; a
  // new service cannot claim the ID, and so the folders, of another.
  properties.Set("serviceId", previous ? previous->Property("serviceId") : "a" + NewRecordId());
  configuration.Set("properties", properties);
  // A service that serves only its cache needs no source, nor does a type that names no source
  // property.
  if (type.source_property.empty() || service.IsCacheOnly()) return S_OK;
  return ResolveSource(site, type.source_property, service);
}

FileSystemPath InputFolder(const ServerSite& site, const Service& service) {
  return site.Folder(kInputDirectory) / service.Property("serviceId");
}

FileSystemPath ItemInfoFolder(const ServerSite& site, const Service& service) {
  return site.ItemInfoFolder() / service.Property("serviceId");
}

// Named by the service's name and type rather than by "serviceId", so it can be worked out from
// the ID alone. Folder "water", name "pipes" and type "MapServer" give water/pipes.MapServer below
// the input directory; without a folder that step is left out.
FileSystemPath NamedInputFolder(const ServerSite& site, const ServiceId& id) {
  FileSystemPath folder = site.Folder(kInputDirectory);
  if (!id.folder.empty()) folder = folder / id.folder;
  return folder / (id.name + '.' + id.type);
}

// Empty when the service has no "outputDir", which can happen after an edit that left it out;
// callers must check for that before they use the path.
FileSystemPath OutputFolder(const Service& service) {
  const FileSystemPath directory = service.Property("outputDir");
  return directory.IsEmpty() ? directory : directory / fmt::format("{}_{}", service.Id().FullName(), service.Type());
}

}  // namespace zandrel::server
