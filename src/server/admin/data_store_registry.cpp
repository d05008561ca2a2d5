/*
 * Keeps the records of the server's data stores, and with each a portal item that stands for it.
 * Register and CreateManaged both write through Insert, which gives the ID and encrypts the
 * connection string. Lookups go through FindStored, which returns the record as it is kept, and
 * Describe, which turns a copy of it into what a caller may see. Steps that read and then write,
 * or that touch both a record and its portal item, run in one transaction on the records.
 * Databases in files are opened through a pool of kept connections, PostgreSQL databases directly.
 */
#include "server/admin/data_store_registry.h"

#include <algorithm>

#include "platform/client/admin/registered_database.h"
#include "platform/client/docdb/couch_db_client.h"
#include "platform/framework/settings/secrets.h"
#include "platform/framework/text/text.h"
#include "platform/framework/text/url.h"
#include "platform/geodatabase/connection_string.h"
#include "platform/geodatabase/workspace.h"
#include "server/portal/accounts.h"

namespace zandrel::server {
namespace {

constexpr std::string_view kDataStoreItem = "data store item";
constexpr std::string_view kManagedProvider = "Tolvar Data Store";
constexpr std::string_view kTypes[] = {"datadir", "folder", "fgdb",       "egdb",
                                       "dataset", "nosql",  "cloudStore", "objectStore"};

// Any wish to be managed, a true of another JSON type among them, is one: it is refused, not read as false.
bool AsksToBeManaged(const JsonObject& item) {
  // A number counts as true unless it is 0, so 1 and 2 ask to be managed; a string does only if it
  // reads "true" in any case.
  const JsonValue& managed = item["info"]["isManaged"];
  if (managed.IsNumber()) return managed.AsDouble().value_or(0) != 0;
  return managed.AsBool().value_or(false) || (managed.IsString() && EqualsNoCase(managed.Text(), "true"));
}

// Checks only the form of an item, without reaching the store it describes. Register runs this
// first, so the later steps can rely on path, type and info being there.
HRESULT CheckItem(const JsonObject& item) {
  std::string path;
  std::string type;
  JsonObject info;
  RETURN_IF_FAILED(item.Require("path", path));
  RETURN_IF_FAILED(item.Require("type", type));
  RETURN_IF_FAILED(item.Require("info", info));
  // "/cloudStores/Maps" splits into "", "cloudStores" and "Maps". The empty first part proves the
  // leading slash, and the count of three rules out both "/Maps" and "/a/b/c".
  const std::vector<std::string> parts = Split(path, '/');
  if (parts.size() != 3 || !parts[0].empty() || !FileSystemPath::IsPlainName(parts[1]) ||
      !FileSystemPath::IsPlainName(parts[2])) {
    return Fail(E_INVALIDARG, "The path of a data store item has the form '/<group>/<name>'.");
  }
  // The comparison is exact, so "EGDB" is refused where "egdb" is taken.
  if (std::ranges::count(kTypes, type) == 0) return Fail(E_INVALIDARG, "There is no data store type '{}'.", type);
  // A database on PostgreSQL names its server and database; whether they answer is the validation's business.
  PropertySet connection;
  // A string that cannot be parsed passes here, as does any connection that is not to PostgreSQL;
  // only a parsed PostgreSQL connection without a database is refused.
  if (type == "egdb" && SUCCEEDED(ParseConnectString(info["connectionString"].Text(), connection)) &&
      IsPostgresConnection(connection) && connection[ConnectionProperty::kDatabase].Text().empty()) {
    return Fail(E_INVALIDARG, "The connection string of a PostgreSQL database names no DATABASE.");
  }
  return S_OK;
}

}  // namespace

// Can be called again on a site that has its stores: folders and the database file are made only
// where missing, and CreateManaged leaves a record that exists in place. The files come first, so
// that no record is written for a store whose files could not be made.
HRESULT DataStoreRegistry::CreateManagedStores() {
  const FileSystemPath objects = site_.ManagedDataFolder() / "objects";
  RETURN_IF_FAILED((objects / "tiles").CreateDirectories());
  const JsonObject& elsewhere = site_.settings.managed_object_store;
  // Without the setting, the connection string is the path of the local folder; with it, the
  // setting's JSON object written out as text.
  const JsonValue objects_connection =
      elsewhere.IsEmpty() ? JsonValue(objects.Text()) : JsonValue(elsewhere.ToString());
  RETURN_IF_FAILED(CreateManaged(kManagedTilesPath, "objectStore",
                                 {{"connectionString", objects_connection}, {"objectStore", "tiles"}}));

  const FileSystemPath database = site_.ManagedDataFolder() / "managed.gpkg";
  WorkspacePtr workspace;
  // An existing file is never created anew, since it may already hold hosted data.
  if (!database.Exists()) RETURN_IF_FAILED(Workspace::Create(WorkspaceKind::kEnterprise, database, workspace));
  std::string connection;
  RETURN_IF_FAILED(BuildConnectString(EnterpriseConnection(database), connection));
  return CreateManaged(kManagedDatabasePath, "egdb", {{"connectionString", connection}});
}

// With the documentStore setting the record points to a database server and has a connectionString
// and an architecture; without it, the record has the path of a local folder and no connection
// string, so there is nothing to encrypt or decrypt.
HRESULT DataStoreRegistry::CreateManagedDocumentStore() {
  const JsonObject& database = site_.settings.document_store;
  if (!database.IsEmpty()) {
    std::string url = database["url"].Text();
    std::string user = database["user"].Text();
    if (user.empty()) user = "admin";
    const FileSystemPath password_file(database["passwordFile"].Text());
    std::string password;
    if (url.empty() || password_file.IsEmpty()) {
      return Fail(E_INVALIDARG, "The setting documentStore needs a url and a passwordFile.");
    }
    RETURN_IF_FAILED(password_file.Read(password));
    // Text files often end with a line break, which would otherwise become part of the password.
    password = Trim(password);
    std::optional<Url> parsed = ParseUrl(url);
    // The url may itself hold a user and password, which must not get into the message.
    if (!parsed) return Fail(E_INVALIDARG, "The documentStore's url '{}' is no URL.", UrlWithoutSecrets(url));
    // Encoding keeps the URL's own delimiters apart from the credentials: a password "a@b" becomes
    // "a%40b", where a bare "@" would end the user part too early. This replaces any credentials
    // that the url held.
    parsed->user_info = PercentEncode(user) + ":" + PercentEncode(password);
    const std::string connection = BuildUrl(*parsed);
    // The database must answer, and take the administrator, before the server relies on it.
    CouchDBClient client;
    RETURN_IF_FAILED(client.Connect(connection));
    std::string architecture = database["architecture"].Text();
    if (architecture.empty()) architecture = "single";
    return CreateManaged(
        kManagedDocumentStorePath, "nosql",
        {{"connectionString", connection}, {"architecture", architecture}, {"replicatedDatabases", JsonArray()}});
  }
  const FileSystemPath folder = site_.ManagedDataFolder() / "documents";
  RETURN_IF_FAILED(folder.CreateDirectories());
  return CreateManaged(kManagedDocumentStorePath, "nosql",
                       {{"path", folder.Text()}, {"replicatedDatabases", JsonArray()}});
}

// Reading the list and writing it back share one transaction, so the list that is extended is the
// one that was read. A name that is already listed is not added twice.
HRESULT DataStoreRegistry::AddReplicatedDatabase(const std::string& database) {
  return records_.Transaction([&] {
    JsonObject stored;
    RETURN_IF_FAILED(records_.Get(kDataStoreItem, kManagedDocumentStorePath, stored));
    JsonArray databases = stored["info"]["replicatedDatabases"].Elements();
    if (std::count(databases.begin(), databases.end(), JsonValue(database)) == 0) databases.Add(database);
    return records_.Put(kDataStoreItem, kManagedDocumentStorePath, stored);
  });
}

HRESULT DataStoreRegistry::Register(JsonObject item, std::string_view owner, DataStoreItem& registered) {
  RETURN_IF_FAILED(CheckItem(item));
  if (AsksToBeManaged(item)) {
    return Fail(E_INVALIDARG, "A registered data store cannot be managed: the server makes its managed stores itself.");
  }
  // Whatever was sent as isManaged, even a value that did not count as true, is stored as a plain
  // false.
  item["info"].Members().Set("isManaged", false);
  // NewItem gives the portal item its ID before anything is stored, so the record can refer to it
  // from its first write.
  const JsonObject portal_item = ItemStore::NewItem(owner, DataStoreItem{item}.Name(), "Data Store");
  item.Set("portalProperties", JsonObject{{"itemID", portal_item["id"]}});
  return records_.Transaction([&] {
    RETURN_IF_FAILED(Insert(item));
    RETURN_IF_FAILED(items_.Put(portal_item));
    // The caller gets the new item back without its connection string.
    return Describe(item, WithSecrets::kNo, registered);
  });
}

HRESULT DataStoreRegistry::Unregister(std::string_view key) {
  return records_.Transaction([&] {
    DataStoreItem item;
    // The record is taken as stored, without Describe: only its path, its managed flag and its
    // portal item's ID are needed, so nothing has to be decrypted.
    RETURN_IF_FAILED(FindStored(key, item.json));
    if (item.IsManaged()) return Fail(E_INVALIDARG, "A managed data store cannot be unregistered.");
    RETURN_IF_FAILED(records_.Erase(kDataStoreItem, item.Path()));
    JsonObject portal_item;
    // A portal item that cannot be read does not keep the store from being unregistered.
    return SUCCEEDED(items_.Get(item.PortalItemId(), portal_item)) ? items_.Delete(portal_item) : S_OK;
  });
}

HRESULT DataStoreRegistry::Find(std::string_view key, WithSecrets secrets, DataStoreItem& item) {
  JsonObject stored;
  RETURN_IF_FAILED(FindStored(key, stored));
  return Describe(stored, secrets, item);
}

// Appends to items without clearing it. One record that cannot be described ends the listing with
// its error.
HRESULT DataStoreRegistry::List(std::string_view parent_path, WithSecrets secrets, JsonArray& items) {
  const std::string parent = Trim(parent_path, "/");
  // The closing slash limits the match to whole group names: "cloudStores" gives "/cloudStores/",
  // which leaves out "/cloudStoresOld/x". An empty parent or "/" gives "/", which every checked
  // path starts with.
  const std::string prefix = parent.empty() ? "/" : fmt::format("/{}/", parent);
  std::vector<JsonObject> all;
  RETURN_IF_FAILED(records_.List(kDataStoreItem, all));
  for (const JsonObject& stored : all) {
    if (!StartsWithNoCase(stored["path"].Text(), prefix)) continue;
    DataStoreItem item;
    RETURN_IF_FAILED(Describe(stored, secrets, item));
    items.Add(item.json);
  }
  return S_OK;
}

HRESULT DataStoreRegistry::OpenDatabase(std::string_view key, WorkspacePtr& workspace) {
  DataStoreItem item;
  PropertySet connection;
  // The secrets are needed because the connection string must be decrypted before it can be
  // parsed.
  RETURN_IF_FAILED(Find(key, WithSecrets::kYes, item));
  const auto open = [&](WorkspacePtr& opened) { return GetEgdbWithDSID(item, opened, WorkspaceAccess::kReadOnly); };
  // A database server keeps its own connections; only a database in a file is kept here.
  if (FAILED(ParseConnectString(item.ConnectionString(), connection)) || IsPostgresConnection(connection)) {
    // The parse may have failed and left its error behind. The opener now decides the outcome, so
    // that error must not be reported with it.
    ClearErrorInfo();
    return open(workspace);
  }
  const FileSystemPath file(connection[ConnectionProperty::kDatabase].Text());
  // The decrypted connection string is the key of the pool, so data stores with the same string
  // share their waiting connections.
  return kept_.Open(item.ConnectionString(), file, open, workspace);
}

HRESULT DataStoreRegistry::DatabaseFile(std::string_view key, FileSystemPath& file) {
  DataStoreItem item;
  PropertySet connection;
  RETURN_IF_FAILED(Find(key, WithSecrets::kYes, item));
  RETURN_IF_FAILED(ParseConnectString(item.ConnectionString(), connection));
  // Cleared before the PostgreSQL case returns, so that S_FALSE never leaves the caller with an
  // earlier path. S_FALSE is a success code, so callers must tell it from S_OK themselves.
  file = {};
  if (IsPostgresConnection(connection)) return S_FALSE;
  file = connection[ConnectionProperty::kDatabase].Text();
  return file.IsEmpty() ? Fail(E_INVALIDARG, "The data store '{}' names no database.", key) : S_OK;
}

HRESULT DataStoreRegistry::CreateManaged(std::string_view path, std::string_view type, JsonObject info) {
  return records_.Transaction([&] {
    // A store that exists keeps its record and its info; the info passed in is then ignored, and
    // only a lost portal item is replaced.
    if (records_.Has(kDataStoreItem, path)) return GivePortalItem(path);
    info.Set("isManaged", true);
    info.Set("provider", kManagedProvider);
    JsonObject item{{"path", path}, {"type", type}, {"provider", kManagedProvider}, {"info", info}};
    const JsonObject portal_item = ItemStore::NewItem(kAdministratorName, DataStoreItem{item}.Name(), "Data Store");
    item.Set("portalProperties", JsonObject{{"itemID", portal_item["id"]}});
    RETURN_IF_FAILED(Insert(item));
    return items_.Put(portal_item);
  });
}

// A managed store of a site made before its stores had portal items gets one, as a new site's stores do.
HRESULT DataStoreRegistry::GivePortalItem(std::string_view path) {
  JsonObject stored;
  RETURN_IF_FAILED(records_.Get(kDataStoreItem, path, stored));
  const DataStoreItem item{stored};
  JsonObject portal_item;
  // An ID alone is not enough: the portal item must also still be readable, or a new one takes its
  // place.
  if (!item.PortalItemId().empty() && SUCCEEDED(items_.Get(item.PortalItemId(), portal_item))) return S_OK;
  // The failed read is expected here and must not remain as the error of a call that goes on to
  // succeed.
  ClearErrorInfo();
  portal_item = ItemStore::NewItem(kAdministratorName, item.Name(), "Data Store");
  stored.Set("portalProperties", JsonObject{{"itemID", portal_item["id"]}});
  RETURN_IF_FAILED(records_.Put(kDataStoreItem, path, stored));
  return items_.Put(portal_item);
}

// Expects a plain connection string and encrypts it before the record is written. Records that are
// already stored go back through Put instead, as passing them through here would encrypt them
// twice and give them a new ID.
HRESULT DataStoreRegistry::Insert(JsonObject item) {
  item.Set("id", NewRecordId());
  if (JsonObject info = item["info"].Members(); info.Has("connectionString")) {
    const JsonValue secret = info["connectionString"];
    std::string encrypted;
    // A connection string may be a JSON string or another JSON value, such as an object; the
    // latter is encrypted as its JSON text.
    RETURN_IF_FAILED(Encrypt::FromString(secret.AsString().value_or(secret.ToString()), encrypted));
    info.Set("connectionString", encrypted);
  }
  return records_.Insert(kDataStoreItem, item["path"].Text(), item);
}

// Reads all records, as a key may match an ID, a path or a name, in any case. An ID or path match
// ends the search at once, even after a name has matched.
HRESULT DataStoreRegistry::FindStored(std::string_view key, JsonObject& stored) {
  std::vector<JsonObject> all;
  RETURN_IF_FAILED(records_.List(kDataStoreItem, all));
  // An ID or a path names one store. A name may be shared by stores of several groups: a user's "/cloudStores/Managed"
  // is never taken for the managed database that definitions name "Managed", whichever sorts first.
  const JsonObject* named = nullptr;
  for (const JsonObject& json : all) {
    const DataStoreItem item{json};
    if (EqualsNoCase(item.Id(), key) || EqualsNoCase(item.Path(), key)) {
      stored = json;
      return S_OK;
    }
    // The first match by name stands, unless it is not managed and a later one is. The pointer
    // refers into the list, which stays unchanged until the match is copied out.
    if (EqualsNoCase(item.Name(), key) && (!named || (item.IsManaged() && !DataStoreItem{*named}.IsManaged()))) {
      named = &json;
    }
  }
  if (!named) return Fail(E_FILENOTFOUND, "There is no data store item '{}'.", key);
  stored = *named;
  return S_OK;
}

HRESULT DataStoreRegistry::Describe(const JsonObject& stored, WithSecrets secrets, DataStoreItem& item) const {
  // The changes below go into a clone, so the machines and the decrypted string do not reach the
  // record passed in.
  item.json = stored.Clone();
  JsonObject info = item.Info();
  if (item.IsManaged()) {
    const JsonObject machine{{"role", "PRIMARY"}, {"adminURL", site_.Url(kAdminPath) + "/data/machine/"}};
    info.Set("machines", JsonArray{machine});
  }
  // Removing the string first means that the next check returns before anything is decrypted. That
  // check also covers stores that have no connection string at all.
  if (secrets == WithSecrets::kNo) info.Remove("connectionString");
  if (!info.Has("connectionString")) return S_OK;
  std::string secret;
  RETURN_IF_FAILED(Encrypt::DecryptString(item.ConnectionString(), secret));
  info.Set("connectionString", secret);
  return S_OK;
}

}  // namespace zandrel::server
