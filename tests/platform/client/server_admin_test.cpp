/*
 * Runs the administration, portal and sharing clients against a test server and checks on whose
 * behalf each request is made. Services and stores are reached through the server's ServerAdmin,
 * shared items through one connection per user. The later tests change state that outlives single
 * objects, namely the stored portal sign-in and the server environment of the process, and those
 * that call EnterServerEnvironment clear it again on leaving. A scripted server plays a foreign
 * machine, whose recorded requests show that no sign-in was sent to it.
 */
#include "platform/client/admin/server_admin.h"

#include <cstdlib>

#include "platform/client/admin/enter_server.h"
#include "platform/client/admin/map_service_loader.h"
#include "platform/client/admin/registered_database.h"
#include "platform/client/cloud/cloud_cache.h"
#include "platform/client/cloud/tile_stores.h"
#include "platform/client/portal/portal_connection.h"
#include "platform/client/portal/sharing_admin.h"
#include "platform/framework/scope_exit.h"
#include "platform/framework/settings/environment.h"
#include "platform/framework/settings/server_environment.h"
#include "platform/geodatabase/connection_string.h"
#include "support/scripted_server.h"
#include "support/test_server.h"
#include "support/testing.h"

namespace zandrel {
namespace {

using ::testing::Contains;
using ::testing::FieldsAre;
using ::testing::HasSubstr;
using ::testing::Not;

TEST(ServerAdmin, ChangesAServiceAndKeepsWhatItDoesNotKnow) {
  const TestServer server;
  server.CreateMapService("City/Roads", {{"custom", 7}});
  const ServerAdmin& admin = server.Admin();

  std::vector<ServiceListEntry> services;
  ASSERT_OK(admin.ListServices(services));
  EXPECT_THAT(services, Contains(FieldsAre("City/Roads", "MapServer")));

  ServiceConfiguration configuration;
  ASSERT_OK(admin.GetConfiguration("City/Roads", "MapServer", configuration));
  // "&" separates the fields of a form, so 100,000 of them come back whole only if each is escaped
  // and the long body is sent in full.
  const std::string long_text(100'000, '&');
  configuration.SetProperty("note", long_text);
  ASSERT_OK(admin.UpdateConfiguration(configuration));
  ASSERT_OK(admin.GetConfiguration("City/Roads", "MapServer", configuration));
  // Compared inside EXPECT_TRUE so that a failure does not print both long texts.
  EXPECT_TRUE(configuration.Property("note") == long_text);
  // The update must carry along properties that it did not set, here the one given when the
  // service was created.
  EXPECT_EQ(configuration.Json()["custom"].AsInt(), 7);

  MapServer loaded;
  ASSERT_OK(CreateServerContext(admin, "City/Roads", loaded));
  EXPECT_EQ(loaded.DefaultMapName(), "Layers");
  // A context can be made only for a running service: the same call that succeeded above fails
  // after the stop.
  ASSERT_OK(admin.StopConfiguration("City/Roads", "MapServer"));
  EXPECT_EQ(CreateServerContext(admin, "City/Roads", loaded), E_FAIL);
}

TEST(ServerAdmin, OpensTheServersOwnStores) {
  const TestServer server;
  // Makes this server the one that the process works in, as GetEgdbWithDSID and GetCloudStore are
  // given no ServerAdmin.
  server.Enter();
  DataStoreItem item;
  ASSERT_OK(server.Admin().GetManagedEgdbDataStoreItem(item));
  WorkspacePtr workspace;
  EXPECT_OK(GetEgdbWithDSID(item, workspace));

  ASSERT_OK(server.Admin().GetManagedObjectStore4Tiles(item));
  CacheUtils::TarrowindCacheLocation location;
  // The store's ID leads to its registration path, the path to the store object, and the upload
  // then shows that the store can be written to.
  ASSERT_OK(CacheUtils::GetTarrowindStyleProperties(
      server.Admin(), {{"cacheStoreId", item.Id()}, {"pathInCachedStore", "/tolvarcache/a"}}, location));
  std::shared_ptr<CloudStore> store;
  ASSERT_OK(CacheUtils::GetCloudStore(location.registration_path, store));
  EXPECT_OK(store->Upload(WriteTestFile("conf.xml", "x"), "a/conf.xml"));
  EXPECT_EQ(CacheUtils::GetCloudStore("/cloudStores/None", store), E_FILENOTFOUND);

  // The managed store is one of those that take tiles, and the databases are not.
  std::vector<DataStoreItem> stores;
  ASSERT_OK(ServiceUtilities::GetCloudStores4Tiles(server.Admin(), stores));
  ASSERT_EQ(stores.size(), 1U);
  std::string id;
  ASSERT_OK(ServiceUtilities::GetObjectStoreID(&stores[0], id));
  EXPECT_EQ(id, item.Id());
  // A null item is answered with a failure code.
  EXPECT_EQ(ServiceUtilities::GetObjectStoreID(nullptr, id), E_FAIL);
}

TEST(SharingAdmin, SharesAnItemWithAGroupThatOnlyItsMembersThenSee) {
  const TestServer server;
  // Ann owns the item, Cay is in the group and Bob is outside it. Each connection carries its own
  // user's token, so what a request returns depends on the connection used.
  const RestConnection ann = server.WithToken(server.CreateUser("ann"));
  const RestConnection bob = server.WithToken(server.CreateUser("bob"));
  const RestConnection cay = server.WithToken(server.CreateUser("cay"));
  const std::string sharing = server.SharingUrl();
  JsonObject reply;
  ASSERT_OK(ann.Post(sharing + "/community/createGroup", {{"title", "Surveyors"}}, reply));
  // The ID is copied out at once because the next request overwrites the reply.
  const std::string group_id = reply["group"]["id"].Text();
  ASSERT_OK(ann.Post(sharing + "/community/groups/" + group_id + "/addUsers", {{"users", "cay"}}, reply));
  ASSERT_OK(ann.Post(sharing + "/content/users/ann/addItem", {{"title", "Plots"}, {"type", "CSV"}}, reply));
  const std::string item = reply["id"].Text();
  ASSERT_OK(ann.Post(sharing + "/content/users/ann/createFolder", {{"title", "Field"}}, reply));

  const SharingAdmin admin(server.PortalUrl(), ann);
  std::vector<PortalGroup> groups;
  EXPECT_TRUE(FAILED(admin.GetUserGroups("cay", groups)));  // Only Cay and administrators see Cay's groups.
  ASSERT_OK(SharingAdmin(server.PortalUrl(), cay).GetUserGroups("cay", groups));
  ASSERT_THAT(groups, ::testing::ElementsAre(FieldsAre(group_id, "Surveyors")));
  std::string organization;
  ASSERT_OK(admin.GetOrganizationName(organization));
  EXPECT_FALSE(organization.empty());
  std::string folder;
  // The folder was created as "Field", so its title is matched without regard to case.
  ASSERT_OK(admin.GetFolderId("ann", "FIELD", folder));

  const std::string item_url = sharing + "/content/items/" + item;
  // Cay's failure here shows that her later success comes from the sharing.
  EXPECT_TRUE(FAILED(cay.Get(item_url, reply)));
  std::vector<std::string> refused;
  // A group that cannot take the item does not fail the call: "nogroup" is listed as refused while
  // the real group still gets the item. Callers have to look at the list as well as the result.
  ASSERT_OK(admin.ShareItem("ann", item, AccessLevel::kOwner, {group_id, "nogroup"}, refused));
  EXPECT_THAT(refused, ::testing::ElementsAre("nogroup"));
  EXPECT_OK(cay.Get(item_url, reply));
  EXPECT_TRUE(FAILED(bob.Get(item_url, reply)));
  // With access for the organization no group is needed, and Bob, who was refused above, gets in.
  ASSERT_OK(admin.ShareItem("ann", item, AccessLevel::kOrganization, {}, refused));
  EXPECT_OK(bob.Get(item_url, reply));

  // Only the fields that are set change; the title is left out here and is still "Plots" when read
  // back.
  ASSERT_OK(admin.UpdateItem("ann", item, {.access_information = "The survey", .tags = {"a", "b"}}));
  ASSERT_OK(admin.MoveItem("ann", item, folder));
  ASSERT_OK(ann.Get(item_url, reply));
  EXPECT_EQ(reply["accessinformation"].Text(), "The survey");
  EXPECT_EQ(reply["title"].Text(), "Plots");
  EXPECT_EQ(reply["ownerFolder"].Text(), folder);
}

TEST(ServerConnectionName, AHostNameMustStandForTheKnownServer) {
  const TestServer server;
  ServerConnectionName name;
  // Without an entered server, not even "localhost" stands for one.
  EXPECT_EQ(ServerConnectionName::FromHostName("localhost", name), E_CANNOTCONNECT);
  server.Enter();
  EXPECT_OK(ServerConnectionName::FromHostName("LOCALHOST", name));
  EXPECT_OK(ServerConnectionName::FromHostName(MachineName(), name));
  // The port counts too: the right host with another port is a different server.
  EXPECT_EQ(ServerConnectionName::FromHostName("localhost:1", name), E_CANNOTCONNECT);
  EXPECT_EQ(ServerConnectionName::FromHostName("elsewhere", name), E_CANNOTCONNECT);
}

TEST(PortalConnection, ASignInLastsUntilItIsEndedAndIsStoredEncrypted) {
  const TestServer server;
  server.CreateUser("ann");
  // The temporary objects show that the sign-in does not live in a PortalConnection. One signs in
  // and is gone, and the next finds the user.
  EXPECT_EQ(PortalConnection().SignIn("ann", "wrong"), E_ACCESSDENIED);
  ASSERT_OK(PortalConnection().SignIn("ann", "ann-password"));

  PortalConnection later;
  EXPECT_EQ(later.UserName(), "ann");
  // Copied before signing out, to try it against the server afterwards.
  const std::string token = later.Token().token;
  EXPECT_THAT(ReadTestFile(UserStateFolder() / "portals.json"), Not(HasSubstr(token)));
  // Starts as true so that the false below must have been written by the call.
  bool exists = true;
  ASSERT_OK(SharingAdmin(later.ActivePortalUrl(), RestConnection()).ServiceExists("None", "MapService", exists));
  EXPECT_FALSE(exists);

  ASSERT_OK(later.SignOut());
  EXPECT_FALSE(IsUserConnectedToZetu());
  JsonObject reply;
  // Signing out also ends the token at the server: a copy kept elsewhere is refused.
  EXPECT_EQ(server.WithToken(token).Get(server.SharingUrl() + "/portals/self", reply), E_ACCESSDENIED);

  setenv("ZANDREL_PORTAL", server.Root().Text().c_str(), 1);
  // The variable holds for the whole process, so it has to go even if an assertion ends the test
  // early.
  const ScopeExit restore([] { unsetenv("ZANDREL_PORTAL"); });
  ASSERT_EQ(PortalConnection().Authentication(), PortalAuthentication::kIntegrated);
  ASSERT_OK(PortalConnection().SignIn());
  EXPECT_EQ(PortalConnection().UserName(), "admin");
}

TEST(EnterServerEnvironment, ActsForWhoIsSignedInOrElseForTheAdministrator) {
  const TestServer server;
  const ScopeExit leave([] { SetServerEnvironment(std::nullopt); });
  // A connection built without an identity takes the current one, and the portal says whose it is.
  // An empty name means that the request failed.
  const auto current_user = [&] {
    JsonObject self;
    return SUCCEEDED(RestConnection().Get(server.SharingUrl() + "/portals/self", self))
               ? self["user"]["username"].Text()
               : "";
  };
  server.CreateUser("ann");
  server.SignInAs("ann");

  // A run for a caller is entered even with a bad token, but its requests then fail. They fall
  // back neither to the signed-in Ann nor to the administrator.
  ASSERT_OK(EnterServerEnvironment(server.Root(), {"j1", "bob", {"not a token"}}));
  EXPECT_EQ(current_user(), "");
  ASSERT_OK(EnterServerEnvironment(server.Root()));
  EXPECT_EQ(current_user(), "ann");

  // With nobody signed in and no caller named, the administrator's account is used.
  ASSERT_OK(PortalConnection().SignOut());
  ASSERT_OK(EnterServerEnvironment(server.Root()));
  // Ends the very token in use. The next request still arrives as "admin", so a new token was
  // fetched for it.
  ASSERT_OK(RestConnection().Post(server.SharingUrl() + "/revokeToken"));
  EXPECT_EQ(current_user(), "admin");

  ScriptedServer stranger;
  stranger.On("/", "{}");
  ASSERT_OK(RestConnection().Post(stranger.Url("/")));
  // The current identity is not sent to a server that has nothing to do with it.
  EXPECT_EQ(stranger.Requests("/").at(0).authorization, "");
}

// A connection file without an account reaches its server as whoever is signed in to the portal that it names, but a
// file that names a server the portal does not list gets no sign-in to send there.
TEST(ServerConnectionName, AFileWithoutAnAccountLendsThePortalsSignInOnlyToAServerOfThePortal) {
  const TestServer server;
  server.CreateUser("ann");
  server.SignInAs("ann");
  ScriptedServer stranger;
  // Answers like a proper server with administrator rights, so a refusal cannot be put down to a
  // bad answer.
  stranger.On("/admin", R"({"currentVersion": 11, "isAdministrator": true})");
  // Reading the file and opening the connection count as one step, and the first failure is
  // returned. The path may be the file or, as further down, its folder.
  const auto open = [](const FileSystemPath& file, ServerConnection& connection) {
    ServerConnectionName name;
    RETURN_IF_FAILED(ServerConnectionName::FromFile(file, name));
    return ServerConnection::Open(name, connection);
  };

  // The foreign server is paired with the address of the real portal, where Ann is signed in.
  const JsonObject elsewhere{{"adminUrl", stranger.Url("/admin")}, {"portalUrl", server.PortalUrl()}};
  ServerConnection connection;
  EXPECT_EQ(open(WriteTestFile("stranger/connection.json", elsewhere.ToString()), connection), E_ACCESSDENIED);
  EXPECT_THAT(GetErrorDescription(), HasSubstr("does not list the server " + stranger.Url()));
  // Asking the server without a sign-in is allowed. A token can travel in the header or as a
  // parameter, so both are checked.
  for (const ScriptedServer::Request& request : stranger.Requests("/admin")) {
    EXPECT_EQ(request.authorization, "");
    EXPECT_FALSE(request.parameters.contains("token"));
  }

  // Nor when a run takes the file for that of the server that it runs in, where it acts for its caller.
  const ScopeExit leave([] { SetServerEnvironment(std::nullopt); });
  const FileSystemPath copy = WriteTestFile("copy/connection.json", elsewhere.ToString()).Parent();
  EXPECT_EQ(EnterServerEnvironment(copy), E_ACCESSDENIED);
  EXPECT_THAT(GetErrorDescription(), HasSubstr("does not list the server " + stranger.Url()));
  // The process now runs in the real server with Ann's token, and the copied file must not gain
  // that token either.
  ASSERT_OK(EnterServerEnvironment(server.Root(), {"j1", "ann", PortalConnection().Token()}));
  EXPECT_EQ(open(copy, connection), E_ACCESSDENIED);
  EXPECT_THAT(GetErrorDescription(), HasSubstr("does not list the server " + stranger.Url()));
  for (const ScriptedServer::Request& request : stranger.Requests("/admin")) {
    EXPECT_EQ(request.authorization, "");
    EXPECT_FALSE(request.parameters.contains("token"));
  }
  // Left early so that the next file is opened with the portal's sign-in and not with that of the
  // run.
  SetServerEnvironment(std::nullopt);

  JsonObject own;
  ASSERT_OK(JsonObject::ReadFile(server.Root() / "connection.json", own));
  // Without the account, the server's own file connects as Ann. Her missing administrator rights
  // show that the administrator was not used instead.
  own.Remove("username");
  own.Remove("password");
  ASSERT_OK(open(WriteTestFile("own/connection.json", own.ToString()), connection));
  EXPECT_FALSE(connection.IsAdministrator());
  // A user without a password is not signed in with an empty one.
  own.Set("username", "ann");
  EXPECT_EQ(open(WriteTestFile("half/connection.json", own.ToString()), connection), E_ACCESSDENIED);
  EXPECT_THAT(GetErrorDescription(), HasSubstr("names the user 'ann' but no password"));
}

// A file that names an account but whose portal is signed in acts as the portal's user: a copy that names another
// server sends that user's sign-in nowhere, as a file without an account does not.
TEST(EnterServerEnvironment, LendsThePortalsSignInOnlyToAServerOfThePortalAlsoWhenTheFileNamesAnAccount) {
  const TestServer server;
  server.CreateUser("ann");
  server.SignInAs("ann");
  ScriptedServer stranger;
  stranger.On("/admin", R"({"currentVersion": 11, "isAdministrator": true})");
  const ScopeExit leave([] { SetServerEnvironment(std::nullopt); });

  const JsonObject edited{{"adminUrl", stranger.Url("/admin")},
                          {"portalUrl", server.PortalUrl()},
                          {"username", "anyone"},
                          {"password", "anything"}};
  const FileSystemPath copy = WriteTestFile("edited/connection.json", edited.ToString()).Parent();
  EXPECT_EQ(EnterServerEnvironment(copy), E_ACCESSDENIED);
  EXPECT_THAT(GetErrorDescription(), HasSubstr("does not list the server " + stranger.Url()));
  JsonObject reply;
  // Whether this request succeeds does not matter, only what it carries. It comes after the
  // refused entry, which must not have left the foreign server known as one of the portal's.
  IgnoreFailure(RestConnection(CurrentUserIdentity()).Get(stranger.Url("/admin"), reply));
  for (const ScriptedServer::Request& request : stranger.Requests("/admin")) {
    EXPECT_EQ(request.authorization, "");
    EXPECT_FALSE(request.parameters.contains("token"));
  }

  // The genuine folder can still be entered with the same sign-in, so the refusal was due to the
  // edited file.
  ASSERT_OK(EnterServerEnvironment(server.Root()));
}

// A tool run as the server would run it opens a database by its data store ID, as the server's workers do.
TEST(EnterServerEnvironment, FindsADatabaseByItsDataStoreIdThroughTheServer) {
  const TestServer server;
  const ScopeExit leave([] { SetServerEnvironment(std::nullopt); });
  DataStoreItem item;
  ASSERT_OK(server.Admin().GetManagedEgdbDataStoreItem(item));
  std::string connection;
  // Fetching the item went through the server's own ServerAdmin; resolving an ID by itself needs
  // an entered server.
  EXPECT_EQ(ResolveDataStoreId(item.Id(), connection), E_ACCESSDENIED);

  ASSERT_OK(EnterServerEnvironment(server.Root()));
  ASSERT_OK(ResolveDataStoreId(item.Id(), connection));
  EXPECT_EQ(connection, item.ConnectionString());
  // Once inside, an unknown ID is "not found", distinct from the refusal outside.
  EXPECT_EQ(ResolveDataStoreId("nothing", connection), E_FILENOTFOUND);
  SetServerEnvironment(std::nullopt);
  // The ID was resolved a moment ago, but that result is not handed out after the environment is
  // left.
  EXPECT_EQ(ResolveDataStoreId(item.Id(), connection), E_ACCESSDENIED);
}

}  // namespace
}  // namespace zandrel
