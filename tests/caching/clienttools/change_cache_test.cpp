/*
 * Runs the tools that convert, delete and rescale an existing cache against a test server,
 * together with tile management and cache creation where they share a refusal. The tests first
 * make a service and, where one is needed, give it a cache through `WithCache`. They then either
 * validate and compare the codes, or execute and ask the server what became of the cache. Both
 * ways of naming a service are used, a URL and a path through a connection file, because proposals
 * and job addresses depend on which one is given.
 */
#include "caching/clienttools/convert_storage_format.h"
#include "caching/clienttools/delete_cache.h"
#include "caching/clienttools/manage_scales.h"
#include "caching/clienttools/tiles/manage_cache_tiles.h"
#include "client_run.h"
#include "platform/framework/text/text.h"

namespace zandrel {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Convert = ClientRun<GPConvertMapServerCacheStorageFormat>;
using Delete = ClientRun<GPDeleteMapServerCache>;
using Rescale = ClientRun<GPUpdateMapServerCacheScales>;

constexpr char kInstances[] = "num_of_caching_service_instances";

TEST(ChangeCache, EveryToolRefusesAServiceThatItCannotChange) {
  const TestServer server;
  const std::string uncached = server.CreateMapService("Plain");
  // `ElementsAre` with one code demands exactly one error or warning, so a tool that adds a second
  // message fails here even if the expected code is among them.
  const auto expect = [](const std::string& service, int code) {
    SCOPED_TRACE(service);
    EXPECT_THAT(Convert({{"input_service", service}}).Codes(), ElementsAre(code));
    EXPECT_THAT(Delete({{"input_service", service}}).Codes(), ElementsAre(code));
    EXPECT_THAT(Rescale({{"input_service", service}}).Codes(), ElementsAre(code));
    EXPECT_THAT(ClientRun<GPManageMapServerCacheTiles>({{"input_service", service}}).Codes(), ElementsAre(code));
  };
  expect("", 735);
  expect(uncached, 1160);
  // A well-formed address on this server whose service does not exist gives 565, while the text in
  // the next call, which is no address at all, gives 1265.
  expect(server.RestUrl() + "/services/Missing/MapServer", 565);
  expect("nonsense", 1265);
  server.CreateUser("guest");
  server.SignInAs("guest");
  EXPECT_FALSE(Delete({{"input_service", uncached}}).Succeeds());
}

// Tries the same values in two ways: through a run, and by calling a fresh tool object directly.
// Both must fail and name the parameter.
template <class ToolClass>
void ExpectAsksForTheService(const Given& values) {
  SCOPED_TRACE(ToolClass::kClass.name);
  ClientRun<ToolClass> run(values);
  EXPECT_FALSE(run.Succeeds());
  // `Codes()` validates again after the failed execution, and there may still be just one 735.
  EXPECT_THAT(run.Codes(), ElementsAre(735));
  EXPECT_THAT(run.Told(), HasSubstr("'input_service'"));

  // This run only holds the values, environment and messages for the direct call below. Its own
  // `Validate` and `Execute` are not used, so the tool itself has to notice the missing service.
  ClientRun<ToolClass> unvalidated(values);
  EXPECT_EQ(MakeComObject<ToolClass>(nullptr)->Execute(unvalidated.Values(), nullptr, unvalidated.Environment(),
                                                       unvalidated.Messages()),
            E_FAIL);
  EXPECT_THAT(unvalidated.Told(), HasSubstr("'input_service'"));
}

TEST(ChangeCache, NoToolRunsWithoutAService) {
  // The calls give some other value but no service. Creation is tried twice, with a number of
  // scales and with a list of scales plus a directory.
  ExpectAsksForTheService<GPCreateMapServerCache>({{"num_of_scales", 2}});
  ExpectAsksForTheService<GPCreateMapServerCache>({{"scales", "1000"}, {"service_cache_directory", "caches"}});
  ExpectAsksForTheService<GPManageMapServerCacheTiles>({{"scales", "1000"}});
  ExpectAsksForTheService<GPUpdateMapServerCacheScales>({{"scales", "1000"}});
  ExpectAsksForTheService<GPConvertMapServerCacheStorageFormat>({{kInstances, 2}});
  ExpectAsksForTheService<GPDeleteMapServerCache>({{kInstances, 2}});
}

TEST(ChangeCache, SaysThatACacheInAStoreCannotBeConvertedOrRescaled) {
  const TestServer server({{"containerised", true}});
  // The service has a cache, so the refusals below come from where the cache is kept and not from
  // a missing one.
  const Given service{{"input_service", WithCache(server.CreateMapService("Roads"))}};
  Convert convert(service);
  Rescale rescale(service, {{"scales", "1000"}});
  EXPECT_FALSE(convert.Succeeds());
  EXPECT_FALSE(rescale.Succeeds());
  EXPECT_THAT(convert.Told(), HasSubstr("only on a cache in a cache directory"));
  EXPECT_THAT(rescale.Told(), HasSubstr("only on a cache in a cache directory"));
}

TEST(ChangeCache, ProposesAndChecksTheNumberOfInstances) {
  const TestServer server;
  const std::string url = WithCache(server.CreateMapService("Roads"));
  const Given picked{{"input_service", Picked(server, "Roads.MapServer")}};
  // Codes expected from converting and from deleting for the same count. The two differ only at 1,
  // which converting accepts and deleting answers with 1276. An empty list means neither an error
  // nor a warning.
  const struct {
    int count;
    std::vector<int> convert, remove;
  } cases[] = {{-1, {}, {}}, {0, {1276}, {1276}}, {1, {}, {1276}}, {2, {}, {}}, {3, {1394}, {1394}}};
  for (const auto& c : cases) {
    EXPECT_EQ(Convert(picked, {{kInstances, c.count}}).Codes(), c.convert) << c.count;
    EXPECT_EQ(Delete(picked, {{kInstances, c.count}}).Codes(), c.remove) << c.count;
  }

  // The same service named in two ways. Validation fills in the number of instances, so it has to
  // run before the value is read: 2 through the connection file, -1 through the URL.
  Delete by_connection(picked);
  Delete by_portal({{"input_service", url}});
  EXPECT_OK(by_connection.Validate());
  EXPECT_OK(by_portal.Validate());
  EXPECT_EQ(by_connection[kInstances], "2");
  EXPECT_EQ(by_portal[kInstances], "-1");

  // Has to stay last: once this service is stopped, validating a conversion reports 1195, and the
  // empty code lists expected above would no longer hold.
  ASSERT_OK(server.Admin().StopConfiguration("System/CachingTools", "GPServer"));
  EXPECT_THAT(Convert(picked).Codes(), ElementsAre(1195));
}

TEST(ChangeCache, DeletesOnAServerWithOneInstance) {
  const TestServer server({{"instances", 1}});
  const std::string url = WithCache(server.CreateMapService("Roads"));
  // No number of instances is given, so the tool has to get by with what it proposes for a server
  // that has only one.
  Delete run({{"input_service", Picked(server, "Roads.MapServer")}});
  ASSERT_TRUE(run.Succeeds());
  EXPECT_THAT(run["out_job_url"], HasSubstr("/System/CachingTools/GPServer/DeleteCache/jobs/"));
  // Asks the service itself, which must no longer present a cache after the job.
  EXPECT_EQ(server.Get(url)["singleFusedMapCache"], false);
}

TEST(ChangeCache, ConvertsThroughTheControllers) {
  const TestServer server;
  const std::string url = WithCache(server.CreateMapService("Roads"));
  // Given by URL, the job runs under `CachingControllers`; the deletion above, given through a
  // connection file, runs under `CachingTools`.
  Convert run({{"input_service", url}});
  ASSERT_TRUE(run.Succeeds());
  // The task's title as it reads, which the server answers under.
  EXPECT_THAT(run["out_job_url"], HasSubstr("/System/CachingControllers/GPServer/Convert Cache Storage Format/jobs/"));
  EXPECT_THAT(run.Told(), HasSubstr("Reporting status from " + run["out_job_url"]));
  EXPECT_EQ(server.Get(run["out_job_url"])["status"].Text(), "kelmJobSucceeded");
  EXPECT_THAT(ToLower(server.Get(url)["storageInfo"]["storageFormat"].Text()), HasSubstr("exploded"));
}

TEST(ChangeCache, ProposesTheScalesAndSendsEditedOnesSorted) {
  const TestServer server;
  const std::string url = WithCache(server.CreateMapService("Roads"));
  const Given service{{"input_service", url}};
  // Reads back the scales of the cache: a new run that is given only the service proposes the
  // current ones when it validates.
  const auto current = [&] {
    Rescale run(service);
    EXPECT_OK(run.Validate());
    return run["scales"];
  };
  EXPECT_THAT(Rescale(service, {{"scales", "1000;1000"}}).Codes(), ElementsAre(1007));
  EXPECT_EQ(Rescale(service, {{"scales", "1000;0"}}).Execute(), E_INVALIDARG);
  // Refused while the user edits it, and neither sorted nor sent.
  Rescale refused(service, {{"scales", "1000;-5;50000"}});
  // Sorting would have put 50000 first, so the unchanged text checked next shows that the refused
  // value was left alone.
  EXPECT_EQ(refused.Validate(), E_INVALIDARG);
  EXPECT_EQ(refused["scales"], "1000;-5;50000");

  // A host that skips validation.
  Rescale empty(service);
  EXPECT_EQ(MakeComObject<GPUpdateMapServerCacheScales>(nullptr)->Execute(empty.Values(), nullptr, empty.Environment(),
                                                                          empty.Messages()),
            E_INVALIDARG);
  // Still the three scales of `WithCache`, so none of the refused calls above changed the cache.
  EXPECT_EQ(current(), "500000;250000;125000");

  // Given out of order, the scales come back from largest to smallest, and 1000.5 keeps its
  // fraction.
  ASSERT_TRUE(Rescale(service, {{"scales", "1000.5;500000;10000"}}).Succeeds());
  EXPECT_EQ(current(), "500000;10000;1000.5");
}

}  // namespace
}  // namespace zandrel
