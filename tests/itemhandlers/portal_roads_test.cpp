/*
 * Drives the portal's item operations (publish, generate and analyze) over REST, and the
 * publishing job directly, to check what they refuse and where tokens end up. AddItem supplies the
 * CSV item, ItemCount shows whether a refused request left something behind, and Refusal turns a
 * reply into text to search. The token tests plant a known token and then look for it in messages,
 * logs, files or the requests that a scripted server recorded.
 */
#include "platform/framework/text/text.h"
#include "support/portal_publishing.h"
#include "support/scripted_server.h"
#include "support/test_server.h"
#include "support/testing.h"

namespace zandrel {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

std::string AddItem(const TestServer& server, const std::string& data) {
  const RequestParameters item{{"title", "Data"}, {"type", "CSV"}, {"text", data}};
  return server.Post(server.SharingUrl() + "/content/users/admin/addItem", item)["id"].Text();
}

// Lists the admin's content, which is where AddItem puts its items.
size_t ItemCount(const TestServer& server) {
  return server.Get(server.SharingUrl() + "/content/users/admin")["items"].Elements().Size();
}

// What a refused request said.
std::string Refusal(const RestConnection& connection, const std::string& url, const RequestParameters& parameters) {
  // Success is turned into text that begins with "accepted", so a caller can demand a refusal
  // without knowing its wording. On failure the description is read straight after the call that
  // set it.
  JsonObject reply;
  if (SUCCEEDED(connection.Post(url, parameters, reply))) return "accepted: " + reply.ToString();
  return GetErrorDescription();
}

TEST(PortalItemRoads, RefuseBadInputAndLeaveNoNewItem) {
  const TestServer server;
  const std::string item = AddItem(server, "a;b\n1;2\n");
  const std::string publish = server.SharingUrl() + "/content/users/admin/publish";
  // Counted after AddItem, so the baseline already holds the test's own item.
  const size_t items = ItemCount(server);
  // Each case breaks one thing: an unknown file type, publish parameters cut off in mid-JSON,
  // parameters without a name, and an item id that doesn't exist. The error must mention the part
  // at fault.
  const struct {
    RequestParameters parameters;
    std::string error;
  } cases[] = {
      {{{"itemId", item}, {"filetype", "hologram"}, {"publishParameters", R"({"name": "x"})"}}, "hologram"},
      {{{"itemId", item}, {"filetype", "csv"}, {"publishParameters", R"({"name": )"}}, "publishParameters"},
      {{{"itemId", item}, {"filetype", "csv"}, {"publishParameters", R"({"type": "csv"})"}}, "name"},
      {{{"itemId", "absent"}, {"filetype", "csv"}, {"publishParameters", R"({"name": "x"})"}}, "absent"},
  };
  for (const auto& c : cases) EXPECT_THAT(Refusal(server.Rest(), publish, c.parameters), HasSubstr(c.error));
  EXPECT_EQ(ItemCount(server), items);

  // A user who may not read the item gets nothing of it.
  const RestConnection ann = server.WithToken(server.CreateUser("ann"));
  const std::string generate = server.SharingUrl() + "/content/features/generate";
  // The refusal's wording is left open here; it only must not be an acceptance.
  EXPECT_THAT(Refusal(ann, generate,
                      {{"itemid", item}, {"filetype", "csv"}, {"publishParameters", R"({"locationType": "none"})"}}),
              Not(HasSubstr("accepted")));
  EXPECT_THAT(Refusal(ann, server.SharingUrl() + "/content/users/ann/publish",
                      {{"itemId", item}, {"filetype", "csv"}, {"publishParameters", R"({"name": "x"})"}}),
              Not(HasSubstr("accepted")));
  EXPECT_EQ(ItemCount(server), items);
  EXPECT_THAT(Refusal(server.Rest(), server.SharingUrl() + "/content/features/analyze",
                      {{"text", "a,b\n1,2\n"}, {"filetype", "gpx"}}),
              HasSubstr("gpx"));
  // Only a CSV file is read from the text itself.
  EXPECT_THAT(Refusal(server.Rest(), generate,
                      {{"text", "<gpx version=\"1.1\"></gpx>"}, {"filetype", "gpx"}, {"publishParameters", "{}"}}),
              HasSubstr("'text'"));
}

TEST(PortalItemRoads, KeepAGeocodeTokenOutOfTheJobTheLogAndTheFiles) {
  const TestServer server;
  const std::string item = AddItem(server, "Address;City\nMain Street 1;Oslo\n");
  constexpr std::string_view kToken = "g30c0d3t0k3n";
  // The upload id passed to the job is "-1", so the data comes from sourceUrl. The token travels
  // in the same options string, which is how it could reach the messages, the log or a file.
  const std::string options = JsonObject{
      {"sourceUrl", server.SharingUrl() + "/content/items/" + item + "/data"},
      {"fileName", "rows.csv"},
      {"geocodeServiceToken", kToken},
      {"publishedThroughPortal", true},
      {"targetFolder", ""}}.ToString();
  // The job's success is not asserted, since the token must stay hidden whether the job works or
  // fails.
  const JobOutcome job = server.RunJob(
      "PublishingTools", "PublishPortalService",
      {"-1", "CSV", std::string(R"({"name": "Rows", "locationType": "none", "columnDelimiter": ";"})"), options});
  EXPECT_THAT(job.messages, Not(HasSubstr(kToken)));
  EXPECT_THAT(server.Log(), Not(HasSubstr(kToken)));
  std::vector<FileSystemPath> files;
  // An ASSERT, because a failed listing could leave no files and the loop below would then pass
  // without looking at one.
  ASSERT_OK(server.Root().ListFilesRecursively(files));
  for (const FileSystemPath& file : files) {
    // Files are read whole, so those of 1048576 bytes (1 << 20) or more are passed over.
    if (file.FileSize() < (1 << 20)) EXPECT_THAT(ReadTestFile(file), Not(HasSubstr(kToken))) << file.Text();
  }

  const JsonObject types = server.Get(server.AdminUrl() + "/services/types");
  // Stays empty if the server lists no FeatureServer type, and then both checks below fail.
  std::string feature_capabilities;
  for (const JsonValue& type : types["types"].Elements()) {
    if (type["name"].Text() == "FeatureServer") feature_capabilities = type["properties"]["AllWebCapabilities"].Text();
  }
  EXPECT_THAT(feature_capabilities, HasSubstr("Query"));
  EXPECT_THAT(feature_capabilities, HasSubstr("Sync"));
}

// A geocode service on another host, which the caller names, is not given the caller's sign-in.
TEST(PortalItemRoads, GiveTheCallersTokenToNoGeocoderElsewhere) {
  const TestServer server;
  // A real geocoder on the test server, whose single address matches the one row of the CSV item.
  // It serves for the analysis and lends its description to the scripted copy.
  const std::string here = server.CreateService(
      "Streets", "GeocodeServer",
      {{"properties", JsonObject{{"path", WriteTestFile("reference/streets.geojson", R"({"type": "FeatureCollection",
          "features": [{"type": "Feature", "geometry": {"type": "Point", "coordinates": [-1.2577, 51.752]},
          "properties": {"Address": "1 High Street", "City": "Oxford"}}]})")
                                              .Text()}}}});
  const std::string token = server.CreateUser("ann");
  const RestConnection ann = server.WithToken(token);
  JsonObject added;
  ASSERT_OK(ann.Post(server.SharingUrl() + "/content/users/ann/addItem",
                     {{"title", "Sales"}, {"type", "CSV"}, {"text", "Street;Town\n1 High Street;Oxford\n"}}, added));
  JsonObject analysis;
  ASSERT_OK(ann.Post(server.SharingUrl() + "/content/features/analyze",
                     {{"itemid", added["id"].Text()},
                      {"filetype", "csv"},
                      {"analyzeParameters", JsonObject{{"geocodeServiceUrl", here}}.ToString()}},
                     analysis));
  JsonObject parameters = analysis["publishParameters"].Members();
  // The rest depends on this: with another location type, publishing would have no addresses to
  // send to a geocoder.
  ASSERT_EQ(parameters["locationType"].Text(), "address") << analysis.ToString();

  // The same geocoder, as another host serves it.
  ScriptedServer elsewhere;
  // The scripted server repeats the real geocoder's description, so that it is taken for a working
  // service and goes on to be asked for addresses. Its empty list of locations is enough, as the
  // requests matter here and not the answers.
  elsewhere.On("/Streets/GeocodeServer", server.Get(here).ToString());
  elsewhere.On("/Streets/GeocodeServer/geocodeAddresses", R"({"locations": []})");
  parameters.Set("geocodeServiceUrl", elsewhere.Url("/Streets/GeocodeServer"));
  // Twice, so that a worker that keeps its connection to the geocoder is asked again.
  for (const std::string_view name : {"Sales", "Sales2"}) {
    parameters.Set("name", name);
    JsonObject published;
    // Publishing may fail when no address is found, so its outcome is ignored.
    IgnoreFailure(PublishAndWait(
        ann, server.SharingUrl() + "/content/users/ann/publish",
        {{"itemId", added["id"].Text()}, {"filetype", "csv"}, {"publishParameters", parameters.ToString()}},
        published));
  }
  // Requests for the description and for the addresses are recorded under separate paths; both are
  // gathered, since either could carry the token.
  std::vector<ScriptedServer::Request> requests = elsewhere.Requests("/Streets/GeocodeServer");
  for (ScriptedServer::Request& request : elsewhere.Requests("/Streets/GeocodeServer/geocodeAddresses")) {
    requests.push_back(std::move(request));
  }
  // Without a minimum the loop below would pass on an empty list. Three requests also show that
  // the geocoder was really asked more than once.
  ASSERT_GE(requests.size(), 3u) << server.Log();
  for (const ScriptedServer::Request& request : requests) {
    // The token could travel in the authorization header or as a parameter, so both places are
    // searched.
    EXPECT_THAT(request.authorization, Not(HasSubstr(token)));
    for (const auto& [name, value] : request.parameters) EXPECT_THAT(value, Not(HasSubstr(token))) << name;
  }
}

}  // namespace
}  // namespace zandrel
