/*
 * Decides which data a service definition may refer to and which services a publish may replace or
 * stand beside. Load gathers the registered data stores and the managed tables behind the
 * publisher's own hosted services, and has to run before the data checks, which compare against
 * them. The checks of manifests, map and scene documents, toolboxes and data paths pull out the
 * places they name and hand them to CheckConnection, which resolves links, looks for the store and
 * refuses what has none. A file in a registered store goes on to CheckFormat, and a VRT from there
 * to CheckVrt, which sends its sources back to CheckConnection.
 */
#include "publishing/pipeline/publisher_rights.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "platform/client/admin/connection_file.h"
#include "platform/client/http/http.h"
#include "platform/client/http/identity.h"
#include "platform/client/http/rest_connection.h"
#include "platform/com/error_info.h"
#include "platform/framework/data/xml.h"
#include "platform/framework/settings/server_environment.h"
#include "platform/geodatabase/connection_string.h"
#include "platform/geoprocessing/toolbox_set.h"
#include "platform/raster/data_format.h"
#include "portal/names.h"

namespace zandrel {
namespace {

constexpr std::string_view kInputFolderPlaceholder = "${tolvarinput}/";
constexpr std::string_view kFeatureServiceItem = "Feature Service";
constexpr std::string_view kVrtFormat = "VRT";
constexpr std::string_view kOgrVrtFormat = "OGR_VRT";
// VRT files may name other VRT files, even themselves. With a limit of 8, the ninth file of a
// nested chain is refused by CheckFormat like a format that reads other places, which also ends a
// cycle.
constexpr int kMaxVrtDepth = 8;
// Where the server keeps its own services, which it makes as it starts.
constexpr std::string_view kServerFolders[] = {"System"};

// The data store helper of the process matches places against stores. It is set for one check, and forgets them
// after, as the swizzlers that use it later expect.
class StoreMatcher {
 public:
  // Replaces the stores of the process-wide helper, so an instance has to live exactly as long as
  // the lookup that needs it.
  StoreMatcher(std::vector<RegisteredDataStore> databases, std::vector<RegisteredDataStore> folders) {
    DataStoreHelper::Get().SetDataStores(std::move(databases), std::move(folders));
  }
  // A copy would reset the shared helper when destroyed, while the first instance still relied on
  // it.
  StoreMatcher(const StoreMatcher&) = delete;
  StoreMatcher& operator=(const StoreMatcher&) = delete;
  ~StoreMatcher() { ResetDataStoreHelper(); }
};

// A connection string of a file database is its path; any other stays a connection string.
WorkspaceLocation PlaceOf(const FileSystemPath& path, std::string_view connection_string) {
  // With a connection string present, the path argument is not used at all. A string counts as a
  // file database only when it is not PostgreSQL, names no data store id and has no instance; its
  // database value, such as /data/roads.gdb, then becomes the path and is matched like any other
  // file.
  if (connection_string.empty()) return {.path = path};
  PropertySet properties;
  if (SUCCEEDED(ParseConnectString(connection_string, properties)) && !IsPostgresConnection(properties) &&
      DataStoreIdOf(properties).empty() && properties[ConnectionProperty::kInstance].Text().empty()) {
    const std::string database = properties[ConnectionProperty::kDatabase].Text();
    if (!database.empty()) return {.path = FileSystemPath(database)};
  }
  // Clears the error a failed parse leaves, since an unreadable string is not a failure here: it
  // goes on whole and is matched as a connection string.
  ClearErrorInfo();
  return {.connection_string = std::string(connection_string)};
}

// How a place is shown in a refusal: its path, or its database without user or password.
std::string Describe(const WorkspaceLocation& place) {
  if (place.connection_string.empty()) return place.path.Text();
  PropertySet properties;
  // A string that cannot be parsed is not quoted, since a password in it could not be told apart
  // from the rest.
  if (FAILED(ParseConnectString(place.connection_string, properties))) {
    ClearErrorInfo();
    return "an enterprise database";
  }
  std::string shown;
  // Just these two properties are copied into the message, so other parts of the string stay out
  // of it. Empty ones are skipped, and a separator is added only once something has been written.
  for (const std::string_view key : {ConnectionProperty::kInstance, ConnectionProperty::kDatabase}) {
    if (const std::string value = properties[key].Text(); !value.empty()) {
      shown += fmt::format("{}{}={}", shown.empty() ? "" : ";", key, value);
    }
  }
  return shown.empty() ? "an enterprise database" : shown;
}

// Where a path leads, its links followed: a link in a registered folder leads no further than the folder.
FileSystemPath Resolved(const FileSystemPath& path) {
  FileSystemPath resolved;
  // A path that cannot be resolved, for instance because it does not exist, is still made absolute
  // so that it can be compared with folders.
  if (FAILED(path.Resolve(resolved))) {
    ClearErrorInfo();
    return path.Absolute();
  }
  return resolved;
}

// GDAL opens a name with a prefix ("/vsicurl/", "vrt://", "HDF5:") by its own rules, wherever it leads.
bool IsGdalName(std::string_view text) { return text.find(':') != std::string_view::npos || text.starts_with("/vsi"); }

HRESULT Refuse(const WorkspaceLocation& place) {
  return Fail(E_ACCESSDENIED,
              "The service definition names '{}', which lies in no data store registered with the server. Register "
              "its data store with the server, or publish the data by value, with a copy in the definition.",
              Describe(place));
}

HRESULT RefuseManaged(const WorkspaceLocation& place, std::string_view dataset) {
  return Fail(E_ACCESSDENIED,
              "The service definition names the table '{}' of the managed database ('{}'), which belongs to a hosted "
              "service that is not yours. Register its data store with the server, or publish the data by value, "
              "with a copy in the definition.",
              dataset.empty() ? "(all)" : dataset, Describe(place));
}

// Whether each of the service's portal items is the user's. A service without items is the server's, and no user's.
bool IsUsers(const ServerAdmin& admin, std::string_view user, const std::vector<ServicePortalItem>& items) {
  // Doubt counts against the user: no items, no portal address or a failed request gives false,
  // and one item with another owner is enough for the same answer. Errors are cleared because
  // callers treat false as an answer, not as a failure.
  std::string portal_url;
  if (items.empty() || FAILED(admin.GetPortalUrl(portal_url)) || portal_url.empty()) {
    ClearErrorInfo();
    return false;
  }
  for (const ServicePortalItem& item : items) {
    JsonObject found;
    if (FAILED(admin.Connection().Rest().Get(
            fmt::format("{}/sharing/rest/content/items/{}", portal_url, EncodeSegment(item.id)), found))) {
      ClearErrorInfo();
      return false;
    }
    if (!EqualsNoCase(found["owner"].Text(), user)) return false;
  }
  return true;
}

// The services of the folder, as the server lists them: {"serviceName", "type"}. None when there is no such folder.
HRESULT ListFolder(const ServerAdmin& admin, std::string_view folder, JsonArray& services) {
  services = {};
  bool exists = false;
  // Asking first keeps a folder that does not exist yet from turning into a failed request; the
  // caller then sees an empty list. An empty folder name stands for the root, whose address has no
  // further segment.
  RETURN_IF_FAILED(admin.FolderExists(folder, exists));
  if (!exists) return S_OK;
  const std::string url =
      admin.Connection().AdminUrl() + "/services" + (folder.empty() ? "" : "/" + EncodeSegment(folder));
  JsonObject reply;
  RETURN_IF_FAILED(admin.Connection().Rest().Get(url, reply));
  services = reply["services"].Elements();
  return S_OK;
}

// Keeps what follows the last dot, so "db.owner.roads" and "roads" compare equal whichever way a
// definition or a service writes the table.
std::string Unqualified(std::string_view name) {
  const size_t dot = name.rfind('.');
  return std::string(dot == std::string_view::npos ? name : name.substr(dot + 1));
}

}  // namespace

HRESULT Publisher::Identify(const ServerConnection& server, Publisher& publisher) {
  // The server's own administrator, whose account the server runs under, is known without asking.
  const std::optional<ServerEnvironment> environment = GetServerEnvironment();
  InternetConnectionInfo own;
  // The shortcut needs both a readable connection file and a matching account. An environment
  // without a user name matches too; a different name falls through to asking the server.
  if (environment && SUCCEEDED(InternetConnectionInfo::Read(environment->root, own)) &&
      (environment->user_name.empty() || EqualsNoCase(environment->user_name, own.username))) {
    publisher = {.name = own.username, .is_administrator = true};
    return S_OK;
  }
  ClearErrorInfo();
  // The request goes out under the identity of the current user, so the reply describes whoever
  // publishes. A reply without isAdministrator counts as no administrator.
  const RestConnection rest(CurrentUserIdentity());
  JsonObject info;
  RETURN_IF_FAILED(rest.Get(server.AdminUrl(), info));
  publisher.name = info["username"].Text();
  publisher.is_administrator = info["isAdministrator"].AsBool().value_or(false);
  return S_OK;
}

// Either part can fail the load, for example when the store list or a folder of the publisher's
// content cannot be fetched.
HRESULT PublisherRights::Load(const ServerAdmin& admin, const Publisher& publisher) {
  RETURN_IF_FAILED(LoadStores(admin));
  return LoadOwnManagedTables(admin, publisher);
}

// Each store by where the server has it, and again by where its publisher has it, which the swizzlers turn into the
// server's.
HRESULT PublisherRights::LoadStores(const ServerAdmin& admin) {
  std::vector<DataStoreItem> items;
  RETURN_IF_FAILED(admin.ListDataStoreItems("/", items));
  for (const DataStoreItem& item : items) {
    const JsonObject info = item.Info();
    const std::string type = item.json["type"].Text();
    // CheckConnection compares a matched store with this id to tell the managed database, where
    // the table decides, from registered databases, where the store alone is enough.
    if (item.IsManaged() && EqualsNoCase(type, "egdb")) managed_id_ = item.Id();
    if (EqualsNoCase(type, "egdb") && !item.ConnectionString().empty()) {
      for (const std::string& text : {item.ConnectionString(), info["clientConnectionString"].Text()}) {
        if (text.empty()) continue;
        databases_.push_back({.id = item.Id(), .connection_string = text});
        // A file database is entered a second time with its links followed. CheckConnection
        // resolves a place before matching it, so a store registered through a link would
        // otherwise not be recognised.
        if (const FileSystemPath file = PlaceOf({}, text).path; !file.IsEmpty()) {
          databases_.push_back(
              {.id = item.Id(),
               .connection_string = fmt::format("{}={}", ConnectionProperty::kDatabase, Resolved(file).Text())});
        }
      }
    } else if (EqualsNoCase(type, "folder") && !item.IsManaged()) {
      // Up to four entries come from one folder: the server's path and the client's, each as
      // written and with links followed. All carry the same id, so it does not matter which one
      // matches. Managed folders are left out, so a path inside one finds no store through them.
      for (const std::string& path : {info["path"].Text(), info["clientPath"].Text()}) {
        if (path.empty()) continue;
        folders_.push_back({.id = item.Id(), .path = path});
        folders_.push_back({.id = item.Id(), .path = Resolved(FileSystemPath(path)).Text()});
      }
    }
  }
  return S_OK;
}

// The tables that the publisher's hosted feature services list, found through the publisher's items in every folder.
HRESULT PublisherRights::LoadOwnManagedTables(const ServerAdmin& admin, const Publisher& publisher) {
  std::string portal_url;
  // Without a name or a portal there are no items to look through. That is no error: the set of
  // own tables gains nothing, and references into the managed database are refused later.
  if (publisher.name.empty() || FAILED(admin.GetPortalUrl(portal_url)) || portal_url.empty()) {
    ClearErrorInfo();
    return S_OK;
  }
  const std::string content =
      fmt::format("{}/sharing/rest/content/users/{}", portal_url, EncodeSegment(publisher.name));
  JsonObject root;
  RETURN_IF_FAILED(admin.Connection().Rest().Get(content, root));
  // The root listing holds the items outside folders and the names of the folders; each folder
  // then needs its own request. A failed request ends the load rather than leaving out some of the
  // publisher's tables.
  std::vector<JsonObject> listings{root};
  for (const JsonValue& folder : root["folders"].Elements()) {
    JsonObject listing;
    RETURN_IF_FAILED(admin.Connection().Rest().Get(content + "/" + EncodeSegment(folder["id"].Text()), listing));
    listings.push_back(std::move(listing));
  }
  for (const JsonObject& listing : listings) {
    for (const JsonValue& item : listing["items"].Elements()) AddOwnManagedTables(admin, item);
  }
  return S_OK;
}

void PublisherRights::AddOwnManagedTables(const ServerAdmin& admin, const JsonValue& item) {
  PortalUtils::ServiceUrlParts parts;
  ServiceConfiguration configuration;
  // An item of another type, or one whose address or service cannot be read, is passed over. This
  // can only shorten the list of own tables, so it withholds a right and does not grant one.
  if (item["type"].Text() != kFeatureServiceItem || FAILED(PortalUtils::SplitServiceUrl(item["url"].Text(), parts)) ||
      FAILED(admin.GetConfiguration(parts.folder_and_name, ServiceType::kFeatureServer, configuration))) {
    ClearErrorInfo();
    return;
  }
  const JsonObject definition = configuration.Json()["jsonProperties"].Members();
  for (const std::string_view list : {"layers", "tables"}) {
    for (const JsonValue& layer : definition[list].Elements()) {
      // The table name of the database is preferred; the layer's name stands in where the service
      // does not give one. Both are stored without qualifier, as CheckConnection looks them up.
      const std::string table = layer["adminLayerInfo"]["tableName"].Text();
      own_managed_tables_.insert(Unqualified(table.empty() ? layer["name"].Text() : table));
    }
  }
}

std::string PublisherRights::StoreOf(const WorkspaceLocation& place) const {
  // A string that carries a data store id is settled by that id alone. If the id is not registered
  // the answer is empty, and the rest of the string is not tried against the other stores.
  if (const std::string id = DataStoreIdOf(place.connection_string); !id.empty()) {
    for (const RegisteredDataStore& store : databases_) {
      if (EqualsNoCase(store.id, id)) return store.id;
    }
    return {};
  }
  // The matcher fills the shared helper until the function returns; the id is taken from the
  // result before its destructor empties the helper again.
  const StoreMatcher matcher(databases_, folders_);
  return DataStoreHelper::Get().FindDataStore(place).id;
}

HRESULT PublisherRights::CheckConnection(const FileSystemPath& path, std::string_view connection_string,
                                         std::string_view dataset, const FileSystemPath& brought) const {
  const WorkspaceLocation given = PlaceOf(path, connection_string);
  // Layers without data and documents without a connection end up here with both parts empty, and
  // there is nothing to check. That lets the callers pass on missing members without testing them.
  if (given.path.IsEmpty() && given.connection_string.empty()) return S_OK;
  // This has to come before the path is resolved, since a GDAL name is not a file path and would
  // be turned into a harmless-looking one below the working folder.
  if (connection_string.empty() && IsGdalName(path.Text())) return Refuse(given);
  // Matching uses the resolved path, while refusals quote the place as given, so that the
  // publisher recognises it in the definition.
  const WorkspaceLocation place{.path = given.path.IsEmpty() ? given.path : Resolved(given.path),
                                .connection_string = given.connection_string};
  // Data inside the folder that the definition brings needs no store. Both sides are resolved, so
  // a link in that folder which leads elsewhere does not count as inside.
  if (!brought.IsEmpty() && place.connection_string.empty() && place.path.IsWithin(Resolved(brought))) return S_OK;
  const std::string store = StoreOf(place);
  if (store.empty()) return Refuse(given);
  // In a store other than the managed one, the place is enough for databases and folders. A single
  // file must also pass CheckFormat, because it may name further files outside the store.
  if (!EqualsNoCase(store, managed_id_)) return place.path.IsFile() ? CheckFormat(place.path, brought) : S_OK;
  // The managed database is shared by hosted services, so being registered is not enough: the
  // dataset must be one of the publisher's own tables. An empty dataset means the whole database
  // and is refused.
  if (!dataset.empty() && own_managed_tables_.contains(Unqualified(dataset))) return S_OK;
  return RefuseManaged(given, dataset);
}

HRESULT PublisherRights::CheckManifest(const ServiceManifest& manifest) const {
  for (const DatabaseElement& database : manifest.databases) {
    // Databases that are not used by reference are skipped here, as the manifest does not point
    // the service at them.
    if (!database.by_reference) continue;
    for (const std::string& text : {database.source_connection_string, database.target_connection_string}) {
      if (text.empty()) continue;
      // Without a list of datasets the check runs once with an empty name. A registered database
      // accepts that, while the managed one refuses it, since no table was named.
      if (database.datasets.empty()) RETURN_IF_FAILED(CheckConnection({}, text, {}, {}));
      for (const DatasetElement& dataset : database.datasets) {
        RETURN_IF_FAILED(CheckConnection({}, text, dataset.name, {}));
      }
    }
  }
  for (const auto* files : {&manifest.files, &manifest.folders}) {
    for (const FileElement& file : *files) {
      // Files and folders that are staged travel with the definition; those marked not_staged stay
      // where they are and need a registered store.
      if (file.not_staged) RETURN_IF_FAILED(CheckConnection(FileSystemPath(file.catalog_path), {}, {}, {}));
    }
  }
  return S_OK;
}

HRESULT PublisherRights::CheckDocument(const MapDocument& document, const FileSystemPath& brought) const {
  // The lambda receives itself as an argument because a lambda held in auto cannot name itself,
  // and group layers nest to a depth not known beforehand.
  const auto check_layer = [&](const auto& self, const Layer& layer) -> HRESULT {
    RETURN_IF_FAILED(CheckConnection(layer.data.path, layer.data.connection_string, layer.data.dataset, brought));
    // A layer can draw on more connections than its main one, so each of its sources is checked
    // with its own dataset.
    for (const DataConnection& source : layer.sources) {
      RETURN_IF_FAILED(CheckConnection(source.path, source.connection_string, source.dataset, brought));
    }
    for (const Layer& member : layer.layers) RETURN_IF_FAILED(self(self, member));
    return S_OK;
  };
  for (const Map& map : document.maps) {
    // Tables stand beside the layers of a map and have data connections of their own, so both
    // lists go through the same check.
    for (const auto* layers : {&map.layers, &map.tables}) {
      for (const Layer& layer : *layers) RETURN_IF_FAILED(check_layer(check_layer, layer));
    }
  }
  return S_OK;
}

HRESULT PublisherRights::CheckSceneDocument(const FileSystemPath& file, const FileSystemPath& brought) const {
  std::string text;
  RETURN_IF_FAILED(file.Read(text));
  JsonObject document;
  RETURN_IF_FAILED(JsonObject::Parse(text, document));
  for (const JsonValue& layer : document["layers"].Elements()) {
    // A layer without dataConnection gives two empty texts, which CheckConnection accepts as
    // nothing to check.
    const JsonValue connection = layer["dataConnection"];
    RETURN_IF_FAILED(CheckConnection({}, connection["connectionString"].Text(), connection["dataset"].Text(), brought));
  }
  return S_OK;
}

HRESULT PublisherRights::CheckVrt(const FileSystemPath& file, const FileSystemPath& brought) const {
  XmlElement root;
  RETURN_IF_FAILED(XmlElement::ReadFile(file, root));
  const auto check = [&](const auto& self, const XmlElement& element) -> HRESULT {
    // These elements hold the names of a VRT's sources. The walk covers the whole tree, so they
    // are found at whatever depth they stand.
    if (element.name == "SourceFilename" || element.name == "SourceDataset" || element.name == "SrcDataSource") {
      // Names with a GDAL prefix are refused at once, before the text is treated as a path.
      if (IsGdalName(element.text)) return Refuse({.path = FileSystemPath(element.text)});
      const FileSystemPath source(element.text);
      if (source.IsAbsolute()) return CheckConnection(source, {}, {}, brought);
      // GDAL takes a relative name from the VRT's folder only when it says so, and otherwise from the working folder
      // of the process that opens it, which is no place that can be checked here.
      if (element.Attribute("relativeToVRT") != "1") return Refuse({.path = source});
      // For /data/a/mosaic.vrt the source "../b/x.tif" becomes /data/b/x.tif. CheckConnection then
      // judges that path like one named in the definition and, if it is another VRT in a store,
      // comes back here one level deeper.
      return CheckConnection((file.Parent() / element.text).Absolute(), {}, {}, brought);
    }
    for (const XmlElement& child : element.children) RETURN_IF_FAILED(self(self, child));
    return S_OK;
  };
  return check(check, root);
}

HRESULT PublisherRights::CheckFormat(const FileSystemPath& file, const FileSystemPath& brought) const {
  const std::string format = DataFormatOf(file);
  // A file whose format is not recognised passes as well, like one that holds its own data; the
  // refusal below is for recognised formats that read elsewhere.
  if (format.empty() || IsSelfContainedFormat(format)) return S_OK;
  if ((format == kVrtFormat || format == kOgrVrtFormat) && vrt_depth_ < kMaxVrtDepth) {
    ++vrt_depth_;
    // The result is kept rather than returned at once, so that the depth is lowered after a
    // failure too. Otherwise a refused VRT would use up part of the limit for later files.
    const HRESULT hr = CheckVrt(file, brought);
    --vrt_depth_;
    return hr;
  }
  // A file that the definition brings is shown by its place in the definition.
  const std::string shown =
      !brought.IsEmpty() && file.IsWithin(brought) ? file.Text().substr(brought.Text().size() + 1) : file.Text();
  // The extra 1 in the shortened name skips the slash: with /in/def as the folder brought,
  // /in/def/data/a.xyz is shown as data/a.xyz.
  return Fail(E_ACCESSDENIED,
              "The service definition names '{}', of the format {}, which reads other files or places than its own. A "
              "service of a user who is not an administrator reads only formats that hold their own data: convert it "
              "to one, such as GeoTIFF or GeoPackage, and publish again.",
              shown, format);
}

HRESULT PublisherRights::CheckToolbox(const FileSystemPath& file, const FileSystemPath& brought) const {
  Toolbox toolbox;
  RETURN_IF_FAILED(ReadToolboxFile(file, toolbox));
  for (const ToolboxTool& tool : toolbox.tools) {
    for (const JsonMember& member : tool.defaults) {
      // Only string defaults can hold a path or a connection string; numbers, flags and other
      // values are passed over.
      if (!member.value.IsString()) continue;
      const std::string text = member.value.Text();
      FileSystemPath path;
      // The toolbox's own folder is given so that a relative default can be judged from there. The
      // path is used in the kPath case alone.
      switch (ClassifyToolboxValue(member.value, file.Parent(), path)) {
        case ToolboxValueKind::kPath:
          RETURN_IF_FAILED(CheckConnection(path, {}, {}, brought));
          break;
        case ToolboxValueKind::kConnectionString:
          RETURN_IF_FAILED(CheckConnection({}, text, {}, brought));
          break;
        // With a toolbox in /in/def/tools and /in/def brought, "../data/x" lands in /in/def/data/x
        // and passes, while "../../../x" leaves the folder and is refused. Ordinary text such as
        // "a..b" stays below the toolbox's folder and passes too.
        case ToolboxValueKind::kValue:
          // A relative path that climbs out of the toolbox's folder reads wherever it lands on the server.
          if (text.find("..") != std::string::npos && !(file.Parent() / text).Absolute().IsWithin(brought)) {
            return Refuse({.path = FileSystemPath(text)});
          }
          break;
      }
    }
  }
  return S_OK;
}

HRESULT PublisherRights::CheckDataPath(std::string_view property, std::string_view text) const {
  if (text.empty() || text.starts_with(kInputFolderPlaceholder)) return S_OK;
  // The property's name decides how its text is read: as a connection string under this name, as a
  // path under other names.
  if (EqualsNoCase(property, "ConnectionString")) return CheckConnection({}, text, {}, {});
  return CheckConnection(FileSystemPath(text), {}, {}, {});
}

HRESULT PublisherRights::CheckMayReplace(const ServerAdmin& admin, const Publisher& publisher,
                                         const ServiceConfiguration& existing, std::string_view overwritten_item) {
  const std::string full_name = existing.Name();
  const std::vector<ServicePortalItem> items = existing.PortalItems();
  // This test comes before the one for administrators, so they too cannot overwrite one item and
  // replace the service of another. It is skipped when the publish names no item.
  if (!overwritten_item.empty() && std::ranges::none_of(items, [&](const ServicePortalItem& item) {
        return EqualsNoCase(item.id, overwritten_item);
      })) {
    return Fail(E_ACCESSDENIED,
                "The service '{}' is not that of the item '{}' that the publish overwrites: an overwrite replaces only "
                "the service of its item.",
                full_name, overwritten_item);
  }
  // An administrator is let through first, which also saves a portal request for each item.
  if (publisher.is_administrator || IsUsers(admin, publisher.name, items)) return S_OK;
  return Fail(E_ACCESSDENIED,
              "The service '{}' exists already and is not yours: only its owner or an administrator may replace it.",
              full_name);
}

HRESULT PublisherRights::CheckMayTakeName(const ServerAdmin& admin, const Publisher& publisher, std::string_view folder,
                                          std::string_view name, std::string_view type) {
  if (publisher.is_administrator) return S_OK;
  // Folder names are compared without regard to case, so another spelling does not get round the
  // reservation.
  if (std::ranges::any_of(kServerFolders, [&](std::string_view own) { return EqualsNoCase(own, folder); })) {
    return Fail(E_ACCESSDENIED,
                "The folder '{}' holds the server's own services: only an administrator publishes into it. Publish "
                "into another folder.",
                folder);
  }
  const std::string full_name = folder.empty() ? std::string(name) : fmt::format("{}/{}", folder, name);
  JsonArray services;
  RETURN_IF_FAILED(ListFolder(admin, folder, services));
  for (const JsonValue& service : services) {
    const std::string other_type = service["type"].Text();
    // Services of different types can share a name, so a publish could otherwise place its service
    // beside a stranger's. A service of the same type is skipped here, since that would be a
    // replacement and CheckMayReplace judges those.
    if (!EqualsNoCase(service["serviceName"].Text(), name) || EqualsNoCase(other_type, type)) continue;
    ServiceConfiguration other;
    // If the other service cannot be read, its owner is unknown and the publish fails with that
    // error.
    RETURN_IF_FAILED(admin.GetConfiguration(full_name, other_type, other));
    if (!IsUsers(admin, publisher.name, other.PortalItems())) {
      return Fail(E_ACCESSDENIED,
                  "The name '{}' is taken by the {} of another user or of the server: only its owner or an "
                  "administrator publishes a service of that name. Publish under another name.",
                  full_name, other_type);
    }
  }
  return S_OK;
}

HRESULT PublisherRights::CheckServerDirectory(std::string_view property, std::string_view path,
                                              const std::vector<ServerDirectory>& directories) {
  // An empty path asks for nothing particular, and the server's own directory is used.
  if (path.empty()) return S_OK;
  for (const ServerDirectory& directory : directories) {
    // Equal text settles the common case; comparing as paths also accepts another spelling of the
    // same directory. A folder below a server directory is not a match.
    if (directory.physical_path == path || FileSystemPath(directory.physical_path) == FileSystemPath(path)) {
      return S_OK;
    }
  }
  return Fail(E_ACCESSDENIED,
              "The service definition names '{}' as its {}, which is not a directory of the server. Leave it out, "
              "and the server's own is taken.",
              path, property);
}

}  // namespace zandrel
