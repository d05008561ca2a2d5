/*
 * Follows an input value, either a service URL or a connection file with a service name, until the
 * running service is found on a test server. ResolveService yields the connection, name and type,
 * GetServerObjectManager opens that connection, and GetServerObject looks the service up, whose
 * REST URL must be the one the server gave when it was created. The remaining tests cover the
 * system services, the helpers that work from inside a server, which need server.Enter() first,
 * and a job run through the proxy from connecting to reading its results.
 */
#include "module/hosting/admin_connection.h"
#include "module/hosting/data_store_calls.h"
#include "module/hosting/gp_server_proxy_helper.h"
#include "module/hosting/server_objects.h"
#include "module/hosting/service_resolution.h"
#include "module/hosting/system_services.h"
#include "platform/client/portal/portal_connection.h"
#include "platform/framework/settings/registry.h"
#include "platform/framework/text/text.h"
#include "support/test_server.h"
#include "support/testing.h"

namespace zandrel::ZandrelHelper {
namespace {

using ::testing::Contains;
using ::testing::Field;
using ::testing::HasSubstr;

// The name is what lies between the first "services" segment, matched in any case, and the type at
// the end. A second "services" therefore belongs to the name, as in "services/Main Roads". Escapes
// are decoded, a trailing slash and the query are dropped, even a query with a slash in it, and
// FeatureServer is given as MapServer while other types keep their spelling.
TEST(SplitServiceUrl, FindsFolderNameAndType) {
  const struct {
    const char *url, *name, *type;
  } cases[] = {
      {"http://h/x/rest/services/Roads/MapServer", "Roads", "MapServer"},
      {"http://h/x/rest/services/City/Dem/imageserver/", "City/Dem", "imageserver"},
      {"http://h/x/rest/SERVICES/City/Roads/FeatureServer", "City/Roads", "MapServer"},
      {"http://h/x/rest/services/services/Main%20Roads/MapServer?token=a/b", "services/Main Roads", "MapServer"},
      {"http://h/x/Roads", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    // A URL without a services segment may give no value at all; value_or turns that into the two
    // empty strings of the last case.
    EXPECT_THAT(SplitServiceUrl(c.url).value_or(ServiceReference()), ::testing::FieldsAre(c.name, c.type));
  }
}

TEST(ResolveService, ReachesAServiceByItsUrlAndByAConnectionFile) {
  const TestServer server;
  const std::string url = server.CreateMapService("City/Roads");
  const ServerObjectValue picked{(server.Root() / "connection.json").Text(), "City/Roads", "MapServer"};

  // The second form names the same server by another host name. It must lead to the same service,
  // and RestUrl() below still gives the address with 127.0.0.1.
  for (const GPData& value : {GPData(url), GPData(ReplaceAll(url, "127.0.0.1", "localhost")), GPData(picked)}) {
    ResolvedService service;
    ASSERT_OK(ResolveService(value, *NewGPMessages(), service));
    // Exactly one of the two flags is set for each of these values. Both are false when the
    // portal's hosting server is used, as in a later test.
    EXPECT_EQ(service.from_input_value, !service.is_portal);
    ASSERT_FALSE(IsConnectionFlagZero(service.connection));

    ServerConnection connection;
    ASSERT_OK(GetServerObjectManager(service.connection, connection));
    RemoteService running;
    ASSERT_OK(GetServerObject(connection, service.name, service.type, running));
    EXPECT_EQ(running.RestUrl(), url);
    EXPECT_EQ(running.DefaultMapName(), "Layers");
    EXPECT_FALSE(running.FullExtent().IsEmpty());
    // The server's version is checked without a portal URL, while the portal's version needs one.
    EXPECT_TRUE(IsServerAtLeast(connection, "", VersionOf::kServer));
    EXPECT_TRUE(IsServerAtLeast(connection, server.PortalUrl(), VersionOf::kPortal));
  }
}

// A connection without an account of its own reaches the portal's server as the portal's user, and so its service is
// found by its URL.
TEST(ResolveService, FindsAServiceOfAPortalOwnedConnectionByItsUrl) {
  const TestServer server;
  const std::string url = server.CreateMapService("City/Roads");
  JsonObject owned;
  ASSERT_OK(JsonObject::ReadFile(server.Root() / "connection.json", owned));
  owned.Remove("username");
  owned.Remove("password");
  const FileSystemPath file = WriteTestFile("owned.json", owned.ToString());

  ResolvedService service;
  ASSERT_OK(ResolveService(ServerObjectValue{file.Text(), "City/Roads", "MapServer"}, *NewGPMessages(), service));
  // The input was a connection file, yet the flag is false, because the connection in use was
  // found through the portal and not taken from the file.
  EXPECT_FALSE(service.from_input_value);
  EXPECT_TRUE(service.is_portal);
  EXPECT_EQ(service.name, "City/Roads");
  ASSERT_FALSE(IsConnectionFlagZero(service.connection));
  ServerConnection connection;
  ASSERT_OK(GetServerObjectManager(service.connection, connection));
  EXPECT_TRUE(connection.IsAdministrator());
  RemoteService running;
  ASSERT_OK(GetServerObject(connection, service.name, service.type, running));
  EXPECT_EQ(running.RestUrl(), url);

  // The text is compared as a whole, so the order of the keys counts as well as their values.
  const PropertySet properties = BuildServerConnectionProperties("https://h/server/services");
  EXPECT_EQ(properties.ToJson().ToString(),
            R"({"url":"https://h/server/services","connectionType":2,"connectionMode":1,"serverType":1})");
}

TEST(ResolveService, SaysWhatIsWrongWithAValue) {
  const TestServer server;
  // Every call gets its own message list, so a case cannot pass on a message left by an earlier
  // one. The check inside is an EXPECT because an ASSERT cannot be used in a lambda that returns a
  // value.
  const auto messages_for = [](const GPData& value) {
    const ComPtr<IGPMessages> messages = NewGPMessages();
    ResolvedService service;
    EXPECT_TRUE(FAILED(ResolveService(value, *messages, service)));
    return messages->All();
  };
  const std::string missing = server.RestUrl() + "/services/None/MapServer";

  EXPECT_THAT(messages_for("Roads"), Contains(Field(&GPMessage::code, 1265)));
  EXPECT_THAT(messages_for(missing), Contains(Field(&GPMessage::code, 565)));
  EXPECT_THAT(messages_for(ServerObjectValue{"/no/connection.json", "A", "MapServer"}),
              Contains(Field(&GPMessage::code, 565)));
  EXPECT_THAT(messages_for("http://127.0.0.1:1/tolvar/rest/services/A/MapServer"),
              Contains(Field(&GPMessage::text, HasSubstr("any of the portal's servers"))));

  // Signing out comes last, since the cases above are meant to fail for other reasons than a
  // missing sign-in. The same URL that gave code 565 before now reports that nobody is signed in.
  ASSERT_OK(PortalConnection().SignOut());
  EXPECT_THAT(messages_for(missing), Contains(Field(&GPMessage::text, HasSubstr("Nobody is signed in"))));
}

// Without servers of its own, the portal's hosting server is the one that runs the service.
TEST(ResolveService, APortalWithoutServersGivesItsHostingServer) {
  const TestServer server({{"isPortal", false}, {"portalVersion", "7.0"}});
  const std::string url = server.CreateMapService("City/Roads");
  ResolvedService service;
  ASSERT_OK(ResolveService(url, *NewGPMessages(), service));
  EXPECT_FALSE(service.is_portal);
  EXPECT_FALSE(service.from_input_value);
  ASSERT_FALSE(IsConnectionFlagZero(service.connection));
  // The connection must be the one to the hosting server, which ResolveService also reports
  // separately.
  EXPECT_EQ(service.connection.url, service.hosted_server.url);

  ServerConnection connection;
  ASSERT_OK(GetServerObjectManager(service.connection, connection));
  RemoteService running;
  ASSERT_OK(GetServerObject(connection, service.name, service.type, running));
  EXPECT_EQ(running.RestUrl(), url);
  // The portal was set up with version 7.0, which is below what kPortal asks for.
  EXPECT_FALSE(IsServerAtLeast(server.Connection(), server.PortalUrl(), VersionOf::kPortal));
}

TEST(SystemServices, ReportTheirSizeAndState) {
  const TestServer server({{"instances", 3}, {"machines", 2}});
  int count = 0;
  ASSERT_OK(GetCachingToolsStatistics(server.Connection(), count));
  // The two counts differ on purpose: 3 instances and 2 machines, so that a mix-up of the two
  // calls would show.
  EXPECT_EQ(count, 3);
  ASSERT_OK(GetCachingToolsMachineCount(server.Connection(), count));
  EXPECT_EQ(count, 2);

  GPServer reporting;
  EXPECT_OK(IsReportingToolsStarted(server.Connection(), reporting));
  // The same call succeeds before the stop and fails after it, so the state is asked from the
  // server each time.
  ASSERT_OK(server.Admin().StopConfiguration(kReportingTools, ServiceType::kGPServer));
  EXPECT_EQ(IsReportingToolsStarted(server.Connection(), reporting), E_FAIL);
}

TEST(InServerHelpers, PrepareTheDocumentStoreAndFindTheServersFolders) {
  const TestServer server;
  server.Enter();
  ServerAdmin admin;
  ASSERT_OK(GetInServerObjectManager(admin));

  // Replication can be set up only once PrepareNoSqlDB has run; before that there is no store to
  // find.
  EXPECT_EQ(ConfigureNoSqlDBReplication(admin, "scene"), E_FILENOTFOUND);
  ASSERT_OK(PrepareNoSqlDB(admin, nullptr));
  ASSERT_OK(ConfigureNoSqlDBReplication(admin, "scene"));
  DataStoreItem store;
  ASSERT_OK(admin.GetManagedNoSqlDataStoreItem(store));
  EXPECT_EQ(store.Info()["replicatedDatabases"], JsonValue(JsonArray{"scene"}));

  std::vector<std::string> caches;
  ASSERT_OK(GetCacheDirectoryPath(admin.Connection(), caches));
  EXPECT_THAT(caches, ::testing::ElementsAre(HasSubstr("tolvarcache")));

  FileSystemPath folder;
  ASSERT_OK(GetServiceIdFilePath({{"properties", JsonObject{{"serviceId", "abc"}}}}, folder));
  EXPECT_TRUE(folder.IsWithin(server.Root()));
  // The id becomes part of a path, so one that climbs with ".." is refused instead of leading out
  // of the folder.
  EXPECT_EQ(GetServiceIdFilePath({{"properties", JsonObject{{"serviceId", "../abc"}}}}, folder), E_INVALIDARG);
  // Kept to show that the two failing calls below leave the output as it was. The first has an
  // empty id, the second has its id outside "properties", where it is not looked for.
  const FileSystemPath found = folder;
  EXPECT_EQ(GetServiceIdFilePath({{"properties", JsonObject{{"serviceId", ""}}}}, folder), E_FAIL);
  EXPECT_EQ(GetServiceIdFilePath({{"serviceId", "abc"}}, folder), E_FAIL);
  EXPECT_EQ(folder, found);

  ASSERT_OK(CreateFolderIfNotPresent(admin, "City"));
  // A folder that is already there, here asked for in another case, counts as success.
  EXPECT_OK(CreateFolderIfNotPresent(admin, "CITY"));
}

TEST(InServerHelpers, APublishedDefinitionIsDeletedUnlessKept) {
  const TestServer server;
  for (const bool keep : {true, false}) {
    std::string id;
    ASSERT_OK(server.Admin().Upload(WriteTestFile("a.sd", "definition"), id));
    // The setting has to be in place before the delete call, which reads it. The bool is stored as
    // 1 or 0.
    ASSERT_OK(SetRegistryInteger(RegistryRoot::kCurrentUser, kSettingsKey, "KeepPublishedSD", keep));
    DeletePublishedSDUnlessKept(id, server.Admin());
    UploadItem item;
    EXPECT_EQ(server.Admin().GetUpload(id, item), keep ? S_OK : E_FILENOTFOUND);
  }
}

TEST(GPServerProxyHelper, RunsAJobOnceItIsConnected) {
  const TestServer server;
  server.Enter();
  const auto proxy = ComPtr<GPServerProxyHelper>::Adopt(new GPServerProxyHelper(nullptr));
  JobStatus status = JobStatus::kNew;
  // Before a Connect there is no service to ask, and the call is refused as an invalid argument.
  EXPECT_EQ(proxy->GetJobStatus("j", status), E_INVALIDARG);

  ASSERT_OK(proxy->Connect("System/PublishingTools"));
  const ComPtr<IArray> values = NewArray();
  values->Add(NewArray().Get());
  std::string job_id;
  ASSERT_OK(proxy->SubmitJob("AvailableFonts", *values, job_id));
  // A failing status call ends the wait as well, so a broken connection shows at once in the check
  // below instead of using up the whole waiting time.
  ASSERT_TRUE(Eventually([&] { return FAILED(proxy->GetJobStatus(job_id, status)) || !IsUnderway(status); }));
  EXPECT_EQ(status, JobStatus::kSucceeded);

  ComPtr<IGPMessages> messages;
  ASSERT_OK(proxy->GetJobMessages(job_id, messages));
  EXPECT_FALSE(messages->HasError());
  ComPtr<IArray> results;
  ASSERT_OK(proxy->GetJobResults(job_id, {"out_fonts"}, results));
  EXPECT_THAT(ToText(QueryAs<IGPValue>(results->Element(0))->Data()), HasSubstr("familyName"));
  EXPECT_EQ(proxy->GetJobResults2(job_id, {"other"}, results), E_INVALIDARG);

  EXPECT_EQ(proxy->Connect("System/None"), E_FAIL);
  // After the failed Connect the proxy answers as it did before its first one, although this job
  // was reachable a moment ago.
  EXPECT_EQ(proxy->CancelJob(job_id), E_INVALIDARG);
}

}  // namespace
}  // namespace zandrel::ZandrelHelper
