/*
 * Starts a test server in each test and calls it over HTTP as a stranger, with a forged token, as
 * a plain user or as the administrator, to check who gets what. A table of rights is held against
 * the server's own list of routes in both directions, so the two cannot drift apart unnoticed. The
 * later tests cover tokens, limits on request size, names and links that lead out of a folder,
 * secrets in answers and logs, and where clauses. Many set up a control that must succeed first,
 * so that a refusal can be put down to the rule under test.
 */
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

#include "platform/framework/text/text.h"
#include "platform/framework/text/url.h"
#include "platform/geodatabase/connection_string.h"
#include "platform/geodatabase/table.h"
#include "platform/geodatabase/workspace.h"
#include "platform/geoprocessing/toolbox_set.h"
#include "server/http_calls.h"
#include "server/jobs/system_services.h"
#include "server/routes.h"
#include "support/portal_publishing.h"
#include "support/postgres_server.h"
#include "support/sample_data.h"

namespace zandrel {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// As docs/server-api.md says.
constexpr size_t kLongestParameters = size_t{32} << 20;

// Sends `head` alone to the server of `url`, and gives what comes back within a few seconds.
std::string AnswerToHead(const std::string& url, const std::string& head) {
  // The rest of the URL stays behind the port, which does no harm because std::stoi stops at the
  // first character that is no digit. The URL must name a port, though: std::stoi throws when no
  // number follows.
  const std::string authority = url.substr(url.find("//") + 2);
  sockaddr_in address{.sin_family = AF_INET};
  address.sin_port = htons(std::stoi(authority.substr(authority.find(':') + 1)));
  // The host in the URL is ignored; the connection goes to the loopback address.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
  // A server that waits for the body, which is never sent, would otherwise block recv for good.
  // After five seconds recv gives -1, which the max below turns into an empty answer, and the
  // caller's expectation fails instead of hanging.
  const timeval timeout{.tv_sec = 5};
  setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  std::string answer(4096, '\0');
  if (connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      send(socket, head.data(), head.size(), 0) != static_cast<ssize_t>(head.size())) {
    answer.clear();
  } else {
    // One read is enough, as the callers look only at the status line, at the very start of the
    // answer.
    answer.resize(std::max<ssize_t>(0, recv(socket, answer.data(), answer.size(), 0)));
  }
  close(socket);
  return answer;
}

// What a call came to: its HTTP status, or the code of the error in its body.
int Outcome(const Response& response) {
  // Some refusals come as HTTP 200 with an "error" object in the body, others as a plain HTTP
  // status, and this brings both to one number. An error without an integer code counts as 500; a
  // body that is not JSON leaves the status as it is.
  JsonObject body;
  if (response.status_code == 200 && SUCCEEDED(JsonObject::Parse(response.data, body)) && body.Has("error")) {
    return body["error"]["code"].AsInt().value_or(500);
  }
  return response.status_code;
}

// A caller who may call a route gets past its checks, to an answer or to a failure of the call itself.
constexpr int kServed = 0;

// With kServed, a 400, 404 or 500 passes as well: many calls lack the parameters they need, and
// only 401 and 403 say that the rights check stopped them. Other expectations must be met exactly,
// so an expected 403 is not met by a 404.
bool Meets(int outcome, int expected) {
  return expected == kServed ? outcome != 401 && outcome != 403 : outcome == expected;
}

// A route of the server, a path that it takes below the server's address (ITEM, JOB and GROUP stand for the
// administrator's), and what a caller without a token and the plain user "ann" get there. The administrator owns all.
struct RouteRight {
  // The key of the row. It must equal the pattern of a server route letter for letter, since both
  // loops of the test search by it.
  std::string_view pattern;
  // May end in a query string, which is sent with the call but cut off before the route is looked
  // up.
  std::string_view path;
  // The defaults describe a route that is the administrator's alone, so a row that names just a
  // pattern and a path expects 403 for the user and 401 for a caller without a token. A row that
  // gives one number changes the user's outcome only.
  int user = 403;
  int anonymous = 401;
};

// As docs/server-api.md says.
constexpr RouteRight kRouteRights[] = {
    {"/tolvar/[rest]/services/{folder=System}/{name}/GPServer/{task?}/jobs/{job}/status",
     "/tolvar/rest/services/System/PublishingTools/GPServer/jobs/JOB/status"},
    {"/tolvar/[rest]/services/{folder=System}/{name}/GPServer/{task?}/jobs/{job}/results",
     "/tolvar/rest/services/System/Printing/GPServer/jobs/JOB/results", 404},
    {"/tolvar/[rest]/services/{folder=System}/{name}/GPServer/{task?}/jobs/{job}/cancel",
     "/tolvar/rest/services/System/RasterAnalysis/GPServer/jobs/JOB/cancel", 404},
    {"/tolvar/[rest]/services/{folder=System}/{name}/GPServer/{task?}/jobs/{job}",
     "/tolvar/rest/services/System/CachingTools/GPServer/jobs/JOB"},
    {"/tolvar/[rest]/services/{folder=System}/{name}/GPServer/{task}/submitJob",
     "/tolvar/rest/services/System/PublishingTools/GPServer/AvailableFonts/submitJob"},
    {"/tolvar/[rest]/services/{folder=System}/{name}/GPServer/{task}/execute",
     "/tolvar/rest/services/System/PublishingTools/GPServer/AvailableFonts/execute"},
    {"/tolvar/[rest]/services/{folder=System}/{name}/GPServer",
     "/tolvar/rest/services/System/PublishingTools/GPServer"},
    {"/tolvar/[rest]/services/{folder?}/{name}/GPServer/{task?}/jobs/{job}/status",
     "/tolvar/rest/services/Tools/GPServer/jobs/JOB/status"},
    {"/tolvar/[rest]/services/{folder?}/{name}/GPServer/{task?}/jobs/{job}/results",
     "/tolvar/rest/services/Tools/GPServer/jobs/JOB/results"},
    {"/tolvar/[rest]/services/{folder?}/{name}/GPServer/{task?}/jobs/{job}/cancel",
     "/tolvar/rest/services/Tools/GPServer/jobs/JOB/cancel"},
    {"/tolvar/[rest]/services/{folder?}/{name}/GPServer/{task?}/jobs/{job}",
     "/tolvar/rest/services/Tools/GPServer/jobs/JOB"},
    {"/tolvar/[rest]/services/{folder?}/{name}/GPServer/{task}/submitJob",
     "/tolvar/rest/services/Tools/GPServer/Buffer/submitJob"},
    {"/tolvar/[rest]/services/{folder?}/{name}/GPServer/{task}/execute",
     "/tolvar/rest/services/Tools/GPServer/Buffer/execute"},
    {"/tolvar/rest/info", "/tolvar/rest/info", kServed, kServed},
    {"/tolvar/admin", "/tolvar/admin", kServed},
    {"/tolvar/admin/system/directories", "/tolvar/admin/system/directories"},
    {"/tolvar/admin/system/properties", "/tolvar/admin/system/properties"},
    {"/tolvar/admin/system/handlers/rest/cache/clear", "/tolvar/admin/system/handlers/rest/cache/clear"},
    {"/tolvar/admin/clusters", "/tolvar/admin/clusters"},
    {"/tolvar/admin/clusters/default/machines", "/tolvar/admin/clusters/default/machines"},
    {"/tolvar/admin/machines/join", "/tolvar/admin/machines/join", kServed, kServed},
    {"/tolvar/admin/machines/register", "/tolvar/admin/machines/register"},
    {"/tolvar/admin/machines", "/tolvar/admin/machines"},
    {"/tolvar/admin/machines/{name}", "/tolvar/admin/machines/vm-1"},
    {"/tolvar/admin/machines/{name}/start", "/tolvar/admin/machines/vm-1/start"},
    {"/tolvar/admin/machines/{name}/stop", "/tolvar/admin/machines/vm-1/stop"},
    {"/tolvar/admin/uploads/upload", "/tolvar/admin/uploads/upload"},
    {"/tolvar/admin/uploads/register", "/tolvar/admin/uploads/register"},
    {"/tolvar/admin/uploads/{id}/uploadPart", "/tolvar/admin/uploads/u1/uploadPart"},
    {"/tolvar/admin/uploads/{id}/commit", "/tolvar/admin/uploads/u1/commit"},
    {"/tolvar/admin/uploads/{id}", "/tolvar/admin/uploads/u1"},
    {"/tolvar/admin/uploads/{id}/download", "/tolvar/admin/uploads/u1/download"},
    {"/tolvar/admin/uploads/{id}/delete", "/tolvar/admin/uploads/u1/delete"},
    {"/tolvar/admin/data/items", "/tolvar/admin/data/items"},
    {"/tolvar/admin/data/item", "/tolvar/admin/data/item"},
    {"/tolvar/admin/data/registerItem", "/tolvar/admin/data/registerItem"},
    {"/tolvar/admin/data/unregisterItem", "/tolvar/admin/data/unregisterItem"},
    {"/tolvar/admin/data/machine/prepareNoSQLDB", "/tolvar/admin/data/machine/prepareNoSQLDB"},
    {"/tolvar/admin/data/machine/configNosqlDBRepl", "/tolvar/admin/data/machine/configNosqlDBRepl"},
    {"/tolvar/admin/data/machine/databaseInMaking", "/tolvar/admin/data/machine/databaseInMaking"},
    {"/tolvar/admin/data/machine/objectsInMaking", "/tolvar/admin/data/machine/objectsInMaking"},
    {"/tolvar/admin/data/machine/tableInMaking", "/tolvar/admin/data/machine/tableInMaking"},
    {"/tolvar/admin/data/machine/inputFolderInMaking", "/tolvar/admin/data/machine/inputFolderInMaking"},
    {"/tolvar/admin/data/machine/clientRuns/open", "/tolvar/admin/data/machine/clientRuns/open"},
    {"/tolvar/admin/data/machine/clientRuns/{jobId}/heartbeat", "/tolvar/admin/data/machine/clientRuns/j1/heartbeat"},
    {"/tolvar/admin/data/machine/clientRuns/{jobId}/close", "/tolvar/admin/data/machine/clientRuns/j1/close"},
    {"/tolvar/admin/services/{folder?}/{service=*.*Server}", "/tolvar/admin/services/Tiles.MapServer"},
    {"/tolvar/admin/services/{folder?}/{service=*.*Server}/edit", "/tolvar/admin/services/Tiles.MapServer/edit"},
    {"/tolvar/admin/services/{folder?}/{service=*.*Server}/rename", "/tolvar/admin/services/Tiles.MapServer/rename"},
    {"/tolvar/admin/services/{folder?}/{service=*.*Server}/start", "/tolvar/admin/services/Tiles.MapServer/start"},
    {"/tolvar/admin/services/{folder?}/{service=*.*Server}/stop", "/tolvar/admin/services/Tiles.MapServer/stop"},
    {"/tolvar/admin/services/{folder?}/{service=*.*Server}/delete", "/tolvar/admin/services/Tiles.MapServer/delete"},
    {"/tolvar/admin/services/{folder?}/{service=*.*Server}/made", "/tolvar/admin/services/Tiles.MapServer/made"},
    {"/tolvar/admin/services/{folder?}/{service=*.*Server}/replacement",
     "/tolvar/admin/services/Tiles.MapServer/replacement"},
    {"/tolvar/admin/services/{folder?}/{service=*.*Server}/status", "/tolvar/admin/services/Tiles.MapServer/status"},
    {"/tolvar/admin/services/{folder?}/{service=*.*Server}/statistics",
     "/tolvar/admin/services/Tiles.MapServer/statistics"},
    {"/tolvar/admin/services/{folder?}/{service=*.*Server}/cacheSizes",
     "/tolvar/admin/services/Tiles.MapServer/cacheSizes"},
    {"/tolvar/admin/services/{folder?}/{service=*.*Server}/refresh", "/tolvar/admin/services/Tiles.MapServer/refresh"},
    {"/tolvar/admin/services/{folder?}/{service=*.*Server}/iteminfo",
     "/tolvar/admin/services/Tiles.MapServer/iteminfo"},
    {"/tolvar/admin/services/{folder?}/{service=*.*Server}/iteminfo/edit",
     "/tolvar/admin/services/Tiles.MapServer/iteminfo/edit"},
    {"/tolvar/admin/services/{folder?}/{service=*.*Server}/iteminfo/upload",
     "/tolvar/admin/services/Tiles.MapServer/iteminfo/upload"},
    {"/tolvar/admin/services/{folder?}/{service=*.*Server}/iteminfo/{path...}",
     "/tolvar/admin/services/Tiles.MapServer/iteminfo/x.xml"},
    {"/tolvar/admin/services/{folder?}/{service=*.*Server}/input", "/tolvar/admin/services/Tiles.MapServer/input"},
    {"/tolvar/admin/services/{folder?}/{service=*.*Server}/input/{id}/download",
     "/tolvar/admin/services/Tiles.MapServer/input/i1/download"},
    {"/tolvar/admin/services/{folder?}/{service=*.*Server}/updateTiles",
     "/tolvar/admin/services/Tiles.MapServer/updateTiles"},
    {"/tolvar/admin/services/{folder?}/{service=*.*Server}/deleteTiles",
     "/tolvar/admin/services/Tiles.MapServer/deleteTiles"},
    {"/tolvar/admin/services/{folder?}/{service=*.*Server}/jobs/{job}",
     "/tolvar/admin/services/Tiles.MapServer/jobs/JOB"},
    {"/tolvar/admin/services/{folder?}/{service=*.*Server}/jobs/{job}/cancel",
     "/tolvar/admin/services/Tiles.MapServer/jobs/JOB/cancel"},
    {"/tolvar/admin/services/createFolder", "/tolvar/admin/services/createFolder"},
    {"/tolvar/admin/services/exists", "/tolvar/admin/services/exists"},
    {"/tolvar/admin/services/refresh", "/tolvar/admin/services/refresh"},
    {"/tolvar/admin/services/types", "/tolvar/admin/services/types"},
    {"/tolvar/admin/services/canCreateService", "/tolvar/admin/services/canCreateService"},
    {"/tolvar/admin/services/dropManagedTables", "/tolvar/admin/services/dropManagedTables"},
    {"/tolvar/admin/services/{folder?}/createService", "/tolvar/admin/services/City/createService"},
    {"/tolvar/admin/services/{folder?}", "/tolvar/admin/services"},
    {"/tolvar/[rest]/services/{folder?}/{name}/{type=*Server}", "/tolvar/rest/services/Tiles/MapServer"},
    {"/tolvar/[rest]/services/{folder?}/{name}/{type=*Server}/tile/{level}/{row}/{file=*.pbf}",
     "/tolvar/rest/services/Tiles/MapServer/tile/0/0/0.pbf"},
    {"/tolvar/[rest]/services/{folder?}/{name}/{type=*Server}/tile/{level}/{row}/{column}",
     "/tolvar/rest/services/Tiles/MapServer/tile/0/0/0"},
    {"/tolvar/[rest]/services/{folder?}/{name}/{type=*Server}/resources/styles/[root.json]",
     "/tolvar/rest/services/Tiles/MapServer/resources/styles/root.json"},
    {"/tolvar/[rest]/services/{folder?}/{name}/{type=*Server}/tilemap/[root.json]",
     "/tolvar/rest/services/Tiles/MapServer/tilemap/root.json"},
    {"/tolvar/[rest]/services/{folder?}/{name}/{type=*Server}/layers", "/tolvar/rest/services/Tiles/MapServer/layers"},
    {"/tolvar/[rest]/services/{folder?}/{name}/{type=*Server}/layers/{layer=[0-9]*}",
     "/tolvar/rest/services/Tiles/MapServer/layers/0"},
    {"/tolvar/[rest]/services/{folder?}/{name}/{type=*Server}/layers/{layer=[0-9]*}/{path...}",
     "/tolvar/rest/services/Tiles/MapServer/layers/0/nodes/0"},
    {"/tolvar/[rest]/services/{folder?}/{name}/{type=*Server}/legend", "/tolvar/rest/services/Tiles/MapServer/legend"},
    {"/tolvar/[rest]/services/{folder?}/{name}/{type=*Server}/export", "/tolvar/rest/services/Tiles/MapServer/export"},
    {"/tolvar/[rest]/services/{folder?}/{name}/{type=*Server}/identify",
     "/tolvar/rest/services/Tiles/MapServer/identify"},
    {"/tolvar/[rest]/services/{folder?}/{name}/{type=*Server}/replicas",
     "/tolvar/rest/services/Tiles/MapServer/replicas"},
    {"/tolvar/[rest]/services/{folder?}/{name}/{type=*Server}/{layer=[0-9]*}",
     "/tolvar/rest/services/Tiles/MapServer/0"},
    {"/tolvar/[rest]/services/{folder?}/{name}/{type=*Server}/{layer=[0-9]*}/metadata",
     "/tolvar/rest/services/Tiles/MapServer/0/metadata"},
    {"/tolvar/[rest]/services/{folder?}/{name}/{type=*Server}/{layer=[0-9]*}/query",
     "/tolvar/rest/services/Tiles/MapServer/0/query"},
    {"/tolvar/[rest]/services/{folder?}/{name}/{type=*Server}/geocodeAddresses",
     "/tolvar/rest/services/Tiles/MapServer/geocodeAddresses"},
    {"/tolvar/[rest]/services/{folder?}/{name}/{type=*Server}/exportImage",
     "/tolvar/rest/services/Tiles/MapServer/exportImage"},
    {"/tolvar/rest/services/{folder?}", "/tolvar/rest/services", kServed, kServed},
    {"/tolvar/rest/admin/services/{folder?}/{name}/FeatureServer", "/tolvar/rest/admin/services/Wells/FeatureServer"},
    {"/tolvar/rest/directories/{directory}", "/tolvar/rest/directories/tolvaroutput"},
    {"/tolvar/rest/directories/{directory}/{path...}", "/tolvar/rest/directories/tolvarjobs/x_gpserver/JOB"},
    {"/portal/sharing/[rest]/portals/self/datastores/allDatasets/getLayers",
     "/portal/sharing/rest/portals/self/datastores/allDatasets/getLayers?datastoreId=ITEM&datastoreIds=ITEM"},
    {"/portal/sharing/[rest]/portals/self/datastores/allDatasets/layerPublished",
     "/portal/sharing/rest/portals/self/datastores/allDatasets/"
     "layerPublished?datastoreId=ITEM&layerId=ITEM&dataset={}"},
    {"/portal/sharing/[rest]/portals/self/datastores/servicePublished",
     "/portal/sharing/rest/portals/self/datastores/servicePublished?datastoreIds=ITEM&serviceIds=ITEM"},
    {"/portal/sharing/[rest]/content/items/{id}", "/portal/sharing/rest/content/items/ITEM"},
    {"/portal/sharing/[rest]/content/items/{id}/data", "/portal/sharing/rest/content/items/ITEM/data"},
    {"/portal/sharing/[rest]/content/items/{id}/info/{path...}", "/portal/sharing/rest/content/items/ITEM/info/a.json"},
    {"/portal/sharing/[rest]/content/items/{id}/resources/{path...}",
     "/portal/sharing/rest/content/items/ITEM/resources/a.json"},
    {"/portal/sharing/[rest]/content/items/{id}/status", "/portal/sharing/rest/content/items/ITEM/status"},
    {"/portal/sharing/[rest]/content/items/{id}/status/update",
     "/portal/sharing/rest/content/items/ITEM/status/update"},
    {"/portal/sharing/[rest]/content/items/{id}/update", "/portal/sharing/rest/content/items/ITEM/update"},
    {"/portal/sharing/[rest]/content/items/{id}/addPart", "/portal/sharing/rest/content/items/ITEM/addPart"},
    {"/portal/sharing/[rest]/content/items/{id}/commit", "/portal/sharing/rest/content/items/ITEM/commit"},
    {"/portal/sharing/[rest]/content/items/{id}/publish", "/portal/sharing/rest/content/items/ITEM/publish"},
    {"/portal/sharing/[rest]/content/items/{id}/updateInfo", "/portal/sharing/rest/content/items/ITEM/updateInfo"},
    {"/portal/sharing/[rest]/content/items/{id}/addResources", "/portal/sharing/rest/content/items/ITEM/addResources"},
    {"/portal/sharing/[rest]/content/items/{id}/removeResources",
     "/portal/sharing/rest/content/items/ITEM/removeResources"},
    {"/portal/sharing/[rest]/content/items/{id}/refresh", "/portal/sharing/rest/content/items/ITEM/refresh"},
    {"/portal/sharing/[rest]/content/items/{id}/share", "/portal/sharing/rest/content/items/ITEM/share"},
    {"/portal/sharing/[rest]/content/items/{id}/move", "/portal/sharing/rest/content/items/ITEM/move"},
    {"/portal/sharing/[rest]/content/items/{id}/delete", "/portal/sharing/rest/content/items/ITEM/delete"},
    {"/portal/sharing/[rest]/content/users/{user}/{folder?}/items/{id}",
     "/portal/sharing/rest/content/users/admin/items/ITEM"},
    {"/portal/sharing/[rest]/content/users/{user}/{folder?}/items/{id}/data",
     "/portal/sharing/rest/content/users/admin/items/ITEM/data"},
    {"/portal/sharing/[rest]/content/users/{user}/{folder?}/items/{id}/info/{path...}",
     "/portal/sharing/rest/content/users/admin/items/ITEM/info/a.json"},
    {"/portal/sharing/[rest]/content/users/{user}/{folder?}/items/{id}/resources/{path...}",
     "/portal/sharing/rest/content/users/admin/items/ITEM/resources/a.json"},
    {"/portal/sharing/[rest]/content/users/{user}/{folder?}/items/{id}/status",
     "/portal/sharing/rest/content/users/admin/items/ITEM/status"},
    {"/portal/sharing/[rest]/content/users/{user}/{folder?}/items/{id}/status/update",
     "/portal/sharing/rest/content/users/admin/items/ITEM/status/update"},
    {"/portal/sharing/[rest]/content/users/{user}/{folder?}/items/{id}/update",
     "/portal/sharing/rest/content/users/admin/items/ITEM/update"},
    {"/portal/sharing/[rest]/content/users/{user}/{folder?}/items/{id}/addPart",
     "/portal/sharing/rest/content/users/admin/items/ITEM/addPart"},
    {"/portal/sharing/[rest]/content/users/{user}/{folder?}/items/{id}/commit",
     "/portal/sharing/rest/content/users/admin/items/ITEM/commit"},
    {"/portal/sharing/[rest]/content/users/{user}/{folder?}/items/{id}/publish",
     "/portal/sharing/rest/content/users/admin/items/ITEM/publish"},
    {"/portal/sharing/[rest]/content/users/{user}/{folder?}/items/{id}/updateInfo",
     "/portal/sharing/rest/content/users/admin/items/ITEM/updateInfo"},
    {"/portal/sharing/[rest]/content/users/{user}/{folder?}/items/{id}/addResources",
     "/portal/sharing/rest/content/users/admin/items/ITEM/addResources"},
    {"/portal/sharing/[rest]/content/users/{user}/{folder?}/items/{id}/removeResources",
     "/portal/sharing/rest/content/users/admin/items/ITEM/removeResources"},
    {"/portal/sharing/[rest]/content/users/{user}/{folder?}/items/{id}/refresh",
     "/portal/sharing/rest/content/users/admin/items/ITEM/refresh"},
    {"/portal/sharing/[rest]/content/users/{user}/{folder?}/items/{id}/share",
     "/portal/sharing/rest/content/users/admin/items/ITEM/share"},
    {"/portal/sharing/[rest]/content/users/{user}/{folder?}/items/{id}/move",
     "/portal/sharing/rest/content/users/admin/items/ITEM/move"},
    {"/portal/sharing/[rest]/content/users/{user}/{folder?}/items/{id}/delete",
     "/portal/sharing/rest/content/users/admin/items/ITEM/delete"},
    {"/portal/sharing/[rest]/content/users/{user}/{folder?}/createFolder",
     "/portal/sharing/rest/content/users/admin/createFolder"},
    {"/portal/sharing/[rest]/content/users/{user}/{folder?}/addItem",
     "/portal/sharing/rest/content/users/admin/addItem"},
    {"/portal/sharing/[rest]/content/users/{user}/{folder?}/moveItems",
     "/portal/sharing/rest/content/users/admin/moveItems"},
    {"/portal/sharing/[rest]/content/users/{user}/{folder?}/replaceService",
     "/portal/sharing/rest/content/users/admin/replaceService"},
    {"/portal/sharing/[rest]/content/users/{user}/{folder?}", "/portal/sharing/rest/content/users/admin"},
    {"/portal/sharing/[rest]/content/features/analyze",
     "/portal/sharing/rest/content/features/analyze?filetype=csv&itemid=ITEM"},
    {"/portal/sharing/[rest]/content/features/generate",
     "/portal/sharing/rest/content/features/generate?filetype=csv&itemid=ITEM&publishParameters={}"},
    {"/portal/sharing/[rest]/content/users/{user}/publish",
     "/portal/sharing/rest/content/users/ann/publish?filetype=csv&itemId=ITEM&publishParameters={\"name\":\"x\"}"},
    {"/tolvar/admin/generateToken", "/tolvar/admin/generateToken", 401, 401},
    {"/portal/sharing/[rest]", "/portal/sharing/rest", kServed, kServed},
    {"/portal/sharing/[rest]/generateToken", "/portal/sharing/rest/generateToken", 401, 401},
    {"/portal/sharing/[rest]/revokeToken", "/portal/sharing/rest/revokeToken", kServed},
    {"/portal/sharing/[rest]/community/createUser", "/portal/sharing/rest/community/createUser"},
    {"/portal/sharing/[rest]/community/createGroup", "/portal/sharing/rest/community/createGroup", kServed},
    {"/portal/sharing/[rest]/community/groups/{id}", "/portal/sharing/rest/community/groups/GROUP", kServed},
    {"/portal/sharing/[rest]/community/groups/{id}/addUsers",
     "/portal/sharing/rest/community/groups/GROUP/addUsers?users=ann"},
    {"/portal/sharing/[rest]/community/users/{user}", "/portal/sharing/rest/community/users/admin"},
    {"/portal/sharing/[rest]/portals/self", "/portal/sharing/rest/portals/self", kServed},
    {"/portal/sharing/[rest]/portals/self/servers", "/portal/sharing/rest/portals/self/servers", kServed},
    {"/portal/sharing/[rest]/portals/self/isServiceNameAvailable",
     "/portal/sharing/rest/portals/self/isServiceNameAvailable", kServed},
    {"/portal/sharing/[rest]/portals/self/checkSceneService", "/portal/sharing/rest/portals/self/checkSceneService",
     kServed},
    {"/portal/sharing/[rest]/search", "/portal/sharing/rest/search", kServed}};

// Every route of the server, and every task of every system service: without a token, with a forged one, and as a
// user who lacks the right. A route that is added without a row here fails.
TEST(Access, EveryRouteRefusesCallersWithoutTheRight) {
  const TestServer server;
  const std::string ann = server.CreateUser("ann");
  // The services, item, group and job that the table's paths name are made for real, so that a
  // refusal is due to the caller's rights and not to something that does not exist.
  server.CreateMapService("Tiles", TestServer::Hosted());
  server.CreateFeatureService("Wells");
  const FileSystemPath toolbox = TestFolder() / "tools.tbx";
  ASSERT_OK(
      WriteToolboxFile(toolbox, {.name = "Tools", .tools = {{.name = "Buffer", .stock_tool = "AvailableFonts"}}}));
  server.CreateService("Tools", "GPServer",
                       {{"private", true}, {"properties", JsonObject{{"Toolbox", toolbox.Text()}}}});
  const std::string sharing = server.SharingUrl();
  const std::string item =
      server.Post(sharing + "/content/users/admin/addItem", {{"title", "t"}, {"type", "CSV"}})["id"].Text();
  const std::string group = server.Post(sharing + "/community/createGroup", {{"title", "g"}})["group"]["id"].Text();
  // The job belongs to the administrator, so ann asks for one that exists but is not hers.
  const std::string job = server.RunJob("PublishingTools", "AvailableFonts").id;
  // Keeps only what stands before "/portal/", since the table's paths start with either "/tolvar"
  // or "/portal".
  const std::string base = sharing.substr(0, sharing.find("/portal/"));
  // Fills in the placeholders one after another, over the whole path and its query, so a row may
  // name ITEM several times.
  const auto url_of = [&](std::string_view path) {
    return base + ReplaceAll(ReplaceAll(ReplaceAll(path, "ITEM", item), "JOB", job), "GROUP", group);
  };

  const std::vector<server::Route> routes = server::AllRoutes().Routes();
  // First direction: each route needs a row. EXPECT rather than ASSERT lets one run list all the
  // routes that have none.
  for (const server::Route& route : routes) {
    const auto row = std::ranges::find(kRouteRights, route.pattern, &RouteRight::pattern);
    EXPECT_NE(row, std::end(kRouteRights)) << route.pattern << " has no row";
  }
  for (const RouteRight& row : kRouteRights) {
    SCOPED_TRACE(row.path);
    // Second direction: a row whose route has been removed or renamed fails too, instead of
    // testing nothing.
    const auto route = std::ranges::find(routes, row.pattern, &server::Route::pattern);
    ASSERT_NE(route, routes.end()) << row.pattern << " is no route";
    // A row without a query has no '?', so find gives npos and substr keeps the whole path.
    server::Request request{.segments = DelimitedList(row.path.substr(0, row.path.find('?')), '/')};
    // Patterns overlap: a path below "services/System" also fits the general pattern with
    // {folder?}. Without this check a row could exercise a different route from the one it names
    // and still pass.
    ASSERT_EQ(server::AllRoutes().Find(request)->pattern, row.pattern);

    const std::string url = url_of(row.path);
    // Revoking a token ends it.
    const std::string user = row.path.ends_with("revokeToken") ? server.CreateUser("ann2") : ann;
    // The calls carry no form parameters, only what the row has in its query. A forged token must
    // fare exactly as no token does, so both are held against the same column.
    const int anonymous = Outcome(CallPost(url, ""));
    const int forged = Outcome(CallPost(url, "forged"));
    const int as_user = Outcome(CallPost(url, user));
    EXPECT_TRUE(Meets(anonymous, row.anonymous)) << "without a token: " << anonymous;
    EXPECT_TRUE(Meets(forged, row.anonymous)) << "with a forged token: " << forged;
    EXPECT_TRUE(Meets(as_user, row.user)) << "as a plain user: " << as_user;
  }
  // Search itself is open to a signed-in user, so the right shows in what it finds: ann searches
  // for the id of the administrator's item and must get no results.
  EXPECT_EQ(BodyOf(CallGet(sharing + "/search?field=id&text=" + item, ann))["results"].Elements().Size(), 0U);

  // The table has one row for a whole family of tasks, so here each task of each system service is
  // called by its own name.
  for (const server::SystemService& service : server::SystemServices()) {
    for (const server::SystemTask& task : service.tasks) {
      const std::string url =
          fmt::format("{}/services/System/{}/GPServer/{}", server.RestUrl(), service.name, task.name);
      SCOPED_TRACE(url);
      // The two ways to run a task are separate routes, so both are tried.
      for (const std::string_view run : {"/submitJob", "/execute"}) {
        EXPECT_EQ(Outcome(CallPost(url + std::string(run), "")), 401);
        EXPECT_EQ(Outcome(CallPost(url + std::string(run), "forged")), 401);
        if (!service.for_users) EXPECT_EQ(Outcome(CallPost(url + std::string(run), ann)), 403);
      }
      // A service for users takes the jobs of any of them, but shows each only their own.
      if (service.for_users) EXPECT_EQ(Outcome(CallPost(url + "/jobs/" + job, ann)), 404);
    }
  }
}

// Looks at the raw answers that Outcome levels out: a missing or forged token gives HTTP status
// 401 itself, while a signed-in user without the right finds code 403 in the error body. Clients
// tell the two apart, so the form matters and not just the number.
TEST(Access, RefusesCallersWithoutTheRight) {
  const TestServer server;
  const std::string ann = server.CreateUser("ann");
  // Roads is made without the hosted properties and is open to everyone; Tiles is hosted and so
  // needs a right. The last two checks rest on that difference.
  server.CreateMapService("Roads");
  const std::string hosted = server.CreateMapService("Tiles", TestServer::Hosted());
  server.CreateFeatureService("Wells");
  const std::string content = server.SharingUrl() + "/content";
  const std::string item =
      server.Post(content + "/users/admin/addItem", {{"title", "t"}, {"type", "CSV"}})["id"].Text();
  const std::string admin = server.AdminUrl();
  const std::string fonts = server.RestUrl() + "/services/System/PublishingTools/GPServer/AvailableFonts";

  // Two of these show the order of checks. Job "j1" was never made, yet the answer is 401 or 403
  // and not 404, so rights come before the lookup. The update names ann in its path although the
  // item is the administrator's, so the owner in the path gives no right.
  for (const std::string& url : {
           admin + "/services/Roads.MapServer",
           admin + "/services/Roads.MapServer/stop",
           admin + "/services/Tiles.MapServer/updateTiles",
           admin + "/services/createService",
           admin + "/uploads/upload",
           admin + "/data/items",
           admin + "/system/directories",
           fonts + "/submitJob",
           fonts + "/jobs/j1/status",
           hosted,
           hosted + "/tile/0/0/0",
           server.RestUrl() + "/admin/services/Wells/FeatureServer",
           server.RestUrl() + "/directories/tolvaroutput",
           server.SharingUrl() + "/community/createUser",
           content + "/items/" + item + "/data",
           content + "/users/ann/items/" + item + "/update",
           content + "/users/admin/addItem",
       }) {
    SCOPED_TRACE(url);
    EXPECT_EQ(CallPost(url, "").status_code, 401);
    EXPECT_EQ(CallPost(url, "forged").status_code, 401);
    EXPECT_EQ(BodyOf(CallPost(url, ann))["error"]["code"].AsInt(), 403);
  }
  // The counterpart to the refusals: without a token Roads answers, and the listing shows one
  // service of the three made above.
  EXPECT_EQ(CallGet(server.RestUrl() + "/services/Roads/MapServer").status_code, 200);
  EXPECT_EQ(BodyOf(CallGet(server.RestUrl() + "/services"))["services"].Elements().Size(), 1U);
}

// A hosted service that the portal publishes for a user's items is that user's, though the publisher made it.
TEST(Access, AServiceMadeForAUsersPortalItemIsThatUsers) {
  const TestServer server;
  const std::string ann = server.CreateUser("ann");
  const std::string bob = server.CreateUser("bob");
  // Ann adds the item with her own token, which makes her its owner; the service is made
  // afterwards by the test server and tied to her only through this id.
  const std::string item = BodyOf(CallPost(server.SharingUrl() + "/content/users/ann/addItem", ann,
                                           {{"title", "Wells"}, {"type", "Feature Service"}}))["id"]
                               .Text();
  // Starts from the usual hosted properties and adds the link to the item, which is the only thing
  // here that connects the service with ann.
  JsonObject extra = TestServer::Hosted();
  extra["portalProperties"].Members().Set("portalItems",
                                          JsonArray{JsonObject{{"itemID", item}, {"type", "FeatureServer"}}});
  const std::string url = server.CreateFeatureService("Wells", extra);

  // Both callers are signed in and send the same query, so only the ownership of the item can
  // explain the different answers.
  EXPECT_EQ(CallGet(url + "/0/query?where=1=1&f=json", ann).status_code, 200);
  EXPECT_EQ(BodyOf(CallGet(url + "/0/query?where=1=1&f=json", bob))["error"]["code"].AsInt(), 403);
}

TEST(Access, TokensExpireAreRevokedAndKeepToTheirReferer) {
  const TestServer server;
  const std::string url = server.AdminUrl();
  EXPECT_EQ(CallPost(url + "/generateToken", "", {{"username", "admin"}, {"password", "wrong"}}).status_code, 401);
  // A lifetime of zero gives a token that has already run out by the time it is first used.
  EXPECT_EQ(CallGet(url, AdministratorToken(server, {{"expiration", "0"}})).status_code, 401);

  // The same token is tried without and then with the Referer it was made for, so the first
  // refusal is due to the missing header and not to a bad token.
  const std::string bound = AdministratorToken(server, {{"referer", "here"}});
  EXPECT_EQ(CallGet(url, bound).status_code, 401);
  EXPECT_EQ(Call({.url = url, .headers = {{"Referer", "here"}}}, bound).status_code, 200);

  const std::string token = AdministratorToken(server);
  // Shows that the token works, and that it may stand in the query. Without this success the 401
  // after the revocation would prove nothing.
  EXPECT_EQ(CallGet(url + "?token=" + token).status_code, 200);
  // The token is revoked by a call that it authorises itself, so the order counts: use, revoke,
  // then try again.
  EXPECT_EQ(CallPost(server.SharingUrl() + "/revokeToken", token).status_code, 200);
  EXPECT_EQ(CallGet(url, token).status_code, 401);
}

TEST(Access, OnlyWhoIsSignedInMaySendMuch) {
  const TestServer server;
  const std::string token = AdministratorToken(server);
  // 3 << 20 is 3,145,728 characters, more than a caller without a token may send even to a route
  // that is open to all.
  const std::string much(3 << 20, 'x');
  const std::string open_to_all = server.RestUrl() + "/info";
  EXPECT_EQ(CallPost(open_to_all, "", {{"a", much}}).status_code, 401);
  // An encoded line break after the path must not get the request round the limit.
  EXPECT_EQ(CallPost(open_to_all + "%0A", "", {{"a", much}}).status_code, 401);
  // The same amount passes once a token comes with it, here as a form parameter ahead of the long
  // one.
  EXPECT_EQ(CallPost(open_to_all, "", {{"token", token}, {"a", much}}).status_code, 200);
  // A hundred headers of 4000 characters each, some 400,000 in all, are refused as a bad request.
  // The headers have a limit apart from that of the body.
  EXPECT_EQ(Call({.url = open_to_all, .headers = RequestParameters(100, {"X", much.substr(0, 4000)})}, "").status_code,
            400);
  // A compressed body is refused outright, whatever its size.
  EXPECT_EQ(Call({.method = HttpMethod::kPost, .url = open_to_all, .headers = {{"Content-Encoding", "gzip"}}}, "")
                .status_code,
            400);

  // What nearly is a boundary must not hold the parser up.
  std::string dashes;
  while (dashes.size() < much.size()) dashes += "\r\n--------";
  // The file is a run of ten-character pieces, a line break and eight dashes, each of which starts
  // like a multipart boundary without being one. It ends at 3,145,730 bytes, the first multiple of
  // ten that reaches the length of the long parameter.
  HttpRequest upload{HttpMethod::kPost, server.AdminUrl() + "/uploads/upload"};
  // The token goes in as the first part, so that the server knows the caller before the file
  // arrives.
  upload.form.AddValuePart("token", token);
  upload.form.AddFilePart("itemFile", WriteTestFile("large.bin", dashes));
  // The size that the server reports must equal what was sent, so none of the dashes was mistaken
  // for a boundary and dropped.
  EXPECT_EQ(BodyOf(Call(upload, ""))["size"].AsInt64(), dashes.size());
  // Now the file comes ahead of the token. The parts are read in order, and a large file from a
  // caller not yet known is refused even though a valid token would follow.
  std::ranges::reverse(upload.form.parts);
  EXPECT_EQ(Call(upload, "").status_code, 401);
}

// Even an administrator cannot make the server hold more than the parameters may take.
TEST(Access, ABodyTooLongForMemoryIsRefusedBeforeItIsRead) {
  const TestServer server;
  const std::string token = AdministratorToken(server);
  const std::string url = server.RestUrl() + "/info";
  // Announces 300 MiB, 314,572,800 bytes, but no body is ever sent. An answer can therefore only
  // come from reading the head; a server that waited for the body would run into the timeout of
  // AnswerToHead and give an empty string. The blank line that ends a head is left off, so that
  // the second call can add a header.
  const std::string head = fmt::format(
      "POST /tolvar/rest/info HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer {}\r\n"
      "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: {}\r\n",
      token, 300 << 20);
  EXPECT_THAT(AnswerToHead(url, head + "\r\n"), ::testing::StartsWith("HTTP/1.1 413 "));
  // A client that asks first must get the refusal at once, and not "100 Continue", which would
  // invite it to send the body.
  EXPECT_THAT(AnswerToHead(url, head + "Expect: 100-continue\r\n\r\n"), ::testing::StartsWith("HTTP/1.1 413 "));
  // This length is more than a 64-bit integer holds. It must count as too long, and not wrap round
  // to a small number or be read as none.
  EXPECT_THAT(AnswerToHead(url, ReplaceAll(head, std::to_string(300 << 20), "99999999999999999999999") + "\r\n"),
              ::testing::StartsWith("HTTP/1.1 413 "));

  // Here the body is really sent, and the limit is met by the value of a part: one character over
  // 32 MiB, which is 33,554,433 characters.
  HttpRequest multipart{HttpMethod::kPost, url};
  multipart.form.AddValuePart("a", std::string(kLongestParameters + 1, 'x'));
  EXPECT_EQ(Call(multipart, token).status_code, 413);
  // Without this the second request would still carry the long part as well.
  multipart.form.parts.clear();
  // Just below the limit the same request succeeds. The hundred characters to spare leave room for
  // whatever else counts, such as the part's name.
  multipart.form.AddValuePart("a", std::string(kLongestParameters - 100, 'x'));
  EXPECT_EQ(Call(multipart, token).status_code, 200);
}

// Names and paths given in requests that would lead out of their folder, each in a name of its own kind.
TEST(Access, NoNameLeadsOutOfItsFolder) {
  const TestServer server;
  // The calls are made as the administrator, so a refusal cannot come from a missing right and
  // must come from the name itself.
  const std::string token = AdministratorToken(server);
  server.CreateMapService("Roads");
  const std::string admin = server.AdminUrl();
  const std::string sharing = server.SharingUrl();
  const std::string item =
      server.Post(sharing + "/content/users/admin/addItem", {{"title", "t"}, {"type", "CSV"}})["id"].Text();
  // A real upload, so that the call with the bad part number gets as far as looking at that
  // number.
  const std::string upload = server.Post(admin + "/uploads/register", {{"itemName", "a.sd"}})["item"]["itemID"].Text();
  // Used three times: to create a service, to edit Roads into another name, and to ask whether
  // such a service could be created.
  const std::string service = R"({"serviceName": "../../planted", "type": "MapServer"})";
  // Names in parameters are written plainly as "../../planted". In a URL the dots are encoded, so
  // that ".." stays one segment of the path and is not taken for a step upwards. Where a call
  // could write something, its name contains "planted", which the search at the end looks for.
  const struct {
    std::string url;
    RequestParameters parameters;
  } calls[] = {
      {admin + "/services/createFolder", {{"folderName", "../../planted"}}},
      {admin + "/services/createService", {{"service", service}}},
      {admin + "/services/createService",
       {{"service", R"({"serviceName": "x", "type": "MapServer"})"}, {"folderName", "../../planted"}}},
      {admin + "/services/Roads.MapServer/rename", {{"serviceNewName", "../../planted"}}},
      {admin + "/services/Roads.MapServer/edit", {{"service", service}}},
      {admin + "/services/%2E%2E/createService", {{"service", R"({"serviceName": "planted", "type": "MapServer"})"}}},
      {admin + "/uploads/register", {{"itemName", "../../planted.sd"}}},
      {admin + "/uploads/%2E%2E/delete", {}},
      {admin + "/uploads/" + upload + "/uploadPart", {{"partNumber", "../../planted"}}},
      {admin + "/machines/register", {{"machineName", "../../planted"}}},
      {sharing + "/content/users/%2E%2E", {}},
      {sharing + "/content/users/%2E%2E/addItem", {{"title", "planted"}, {"type", "CSV"}}},
      {sharing + "/content/items/%2E%2E", {}},
      {sharing + "/content/items/%2E%2E/delete", {}},
      {sharing + "/content/items/" + item + "/update", {{"multipart", "true"}, {"filename", "../../planted"}}},
      {sharing + "/content/users/admin/replaceService",
       {{"toReplaceItemId", item}, {"replacementItemId", item}, {"replacedServiceName", "../../planted"}}},
      {sharing + "/community/users/%2E%2E", {}},
      {server.RestUrl() + "/services/System/PublishingTools/GPServer/jobs/%2E%2E", {}},
      {server.RestUrl() + "/directories/tolvarjobs/%2E%2E", {}},
  };
  for (const auto& call : calls) {
    SCOPED_TRACE(call.url);
    const int outcome = Outcome(CallPost(call.url, token, call.parameters));
    // The kind of refusal may differ from call to call, 400 here and 404 there, so the test asks
    // only that each fails. Outcome also counts errors that come with HTTP 200.
    EXPECT_GE(outcome, 400);
  }
  // This call answers a question instead of failing, so it is checked apart. A missing answer
  // counts as true and so fails the test.
  EXPECT_FALSE(
      server.Post(admin + "/services/canCreateService", {{"service", service}})["canCreate"].AsBool().value_or(true));
  // A multipart update names its data only once it is committed.
  HttpRequest part{HttpMethod::kPost, sharing + "/content/items/" + item + "/addPart"};
  // The update in the table gave "../../planted" as the file name. Although it was refused, a part
  // and a commit follow, so that a name which had been kept after all would now be written to disk
  // and found below.
  part.form.AddValuePart("partNum", "1");
  part.form.AddFilePart("file", WriteTestFile("part.csv", "x,y\n1,2\n"));
  // The answers to the two calls are not checked; what counts is that the search finds no file.
  Call(part, token);
  Call({HttpMethod::kPost, sharing + "/content/items/" + item + "/commit"}, token);

  // A user's print reads and writes nothing outside the server's folders, whether named by a path or a template.
  const std::string ann = server.CreateUser("ann");
  const std::string print = server.RestUrl() + "/services/System/Printing/GPServer/ExportWebMap/submitJob";
  // What the three prints have in common. Each round copies it and adds a single parameter, so a
  // refusal points to that parameter.
  const RequestParameters map = {{"Web_Map_as_JSON", R"({"operationalLayers": []})"}, {"Format", "PNG32"}};
  for (const auto& [name, value] : {std::pair{"Layout_Templates_Folder", server.Root().Text()},
                                    std::pair{"Output_File", (TestFolder() / "planted.png").Text()},
                                    std::pair{"Layout_Template", std::string("../../planted")}}) {
    RequestParameters parameters = map;
    parameters.emplace_back(name, value);
    // The refusal must come with the submit itself, before a job could open or write the path.
    EXPECT_EQ(Outcome(CallPost(print, ann, parameters)), 403) << name;
  }
  std::vector<std::string> planted;
  // The search starts one level above the test folder, because "../.." can climb out of it. It
  // takes each name that contains "planted", so "planted.sd" and "planted.png" count too, and
  // reports the paths for the failure message.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(TestFolder().Parent().Text())) {
    if (Contains(entry.path().filename().string(), "planted")) planted.push_back(entry.path().string());
  }
  EXPECT_THAT(planted, IsEmpty());
}

// The secrets of a data store, a sign-in and a publish, in each place where they could show.
TEST(Access, NoSecretShowsInAnswersLogsOrFiles) {
  PostgresDatabase database;
  database.Sql(
      "CREATE TABLE wells (id integer PRIMARY KEY, shape geometry(Point, 4326));"
      "INSERT INTO wells VALUES (1, 'SRID=4326;POINT(1 2)');");
  const std::string password = database.Server().Password();
  // The database's own connection string carries the password in encrypted form. It is taken out
  // here because that form must not show in an answer either.
  PropertySet encrypted;
  ASSERT_OK(ParseConnectString(database.ConnectionString(), encrypted));
  const std::string encrypted_password = encrypted[ConnectionProperty::kEncryptedPassword].Text();
  // An empty text is contained in every answer, so the checks at the end would say nothing about
  // the password.
  ASSERT_FALSE(encrypted_password.empty());
  // Declared outside the block because the files are read after the server has been destroyed at
  // its end.
  FileSystemPath root;
  {
    const TestServer server({{"instances", 1}});
    root = server.Root();
    const std::string ann = server.CreateUser("ann");
    const RestConnection as_ann = server.WithToken(ann);
    // Collects whatever the server says, in order, to be searched in one place at the end. The
    // order matters: a check below reads index 2.
    std::vector<std::string> answers;
    // One store is given its password plainly, the other encrypted.
    const std::string plain =
        fmt::format("DBCLIENT=postgresql;INSTANCE={};DATABASE={};USER={};PASSWORD={}",
                    database.Server().Folder().Text(), database.Name(), PostgresServer::kUser, password);
    // The item ids of the two stores, the plainly given one at 0 and the encrypted one at 1. The
    // jobs below pick them by index.
    std::vector<std::string> stores;
    for (const auto& [path, text] : {std::pair{"plain", plain}, std::pair{"encrypted", database.ConnectionString()}}) {
      const JsonObject item{{"path", fmt::format("/enterpriseDatabases/{}", path)},
                            {"type", "egdb"},
                            {"info", JsonObject{{"connectionString", text}}}};
      const JsonObject registered = server.Post(server.AdminUrl() + "/data/registerItem", {{"item", item.ToString()}});
      answers.push_back(registered.ToString());
      stores.push_back(registered["portalProperties"]["itemID"].Text());
    }
    // The third answer, after the two registrations, and so the one at index 2.
    answers.push_back(
        server.Get(server.AdminUrl() + "/data/items", {{"parentPath", "/enterpriseDatabases"}}).ToString());
    answers.push_back(
        server.Get(server.AdminUrl() + "/data/item", {{"item", "/enterpriseDatabases/plain"}}).ToString());
    // Asked as the administrator, who may open the stores' items, so that the answers describe
    // them and are not mere refusals.
    for (const std::string& store : stores) {
      const std::string url = server.SharingUrl() + "/content/items/" + store;
      answers.push_back(CallGet(url, AdministratorToken(server)).data);
      answers.push_back(CallGet(url + "/data", AdministratorToken(server)).data);
    }

    // A service that names its database itself.
    const std::string direct =
        server.CreateService("Direct", "GeoDataServer", {{"properties", JsonObject{{"ConnectionString", plain}}}});
    const JsonObject description = server.Get(direct);
    // The one dataset is the table "wells", which the server can list only by signing in. This
    // shows that the password was in use, and did not merely fail to show.
    EXPECT_EQ(description["datasets"].Elements().Size(), 1U) << description.ToString();
    answers.push_back(description.ToString());
    answers.push_back(server.Get(server.AdminUrl() + "/services/Direct.GeoDataServer").ToString());
    const std::string sharing = server.SharingUrl();
    const std::string folder =
        server.Post(sharing + "/content/users/admin/createFolder", {{"title", "Stores"}})["folder"]["id"].Text();
    // The three jobs get the secret by different ways: the first has the connection string with
    // the password among its own inputs, the second and third only the id of a store, for which
    // the server must find the password itself.
    std::vector<JobOutcome> jobs = {
        server.RunJob("PublishingTools", "ValidateServerDataStore", {plain, "CONNECTION_STRING"}),
        server.RunJob("PublishingTools", "DescribeDatastore", {stores[0], "/", "datastore", "{}"}),
        server.RunJob("PublishingTools", "PublishDatasetsInDataStore",
                      {stores[1], R"({"type": "MapServer", "capabilities": "Map,Query",
                           "extensions": [{"typeName": "FeatureServer", "capabilities": "Query", "enabled": true}]})",
                       folder, "Stores", ""}),
    };
    // A user's sign-in, and a publish of a CSV that the user uploaded.
    JsonObject published;
    // Done over ann's connection, so that her token passes through the upload, the publish and the
    // job.
    ASSERT_OK(PublishCsvItem(as_ann, sharing, "ann", "Spots", "x,y,name\n1,2,a\n3,4,b\n", published));
    answers.push_back(published.ToString());
    // The publish only starts a job, so its messages are complete only after the wait.
    jobs.push_back(server.WaitForJob(published["services"].Elements()[0]["jobId"].Text()));

    // A database that does not answer, given with the same password.
    const std::string gone = ReplaceAll(plain, database.Server().Folder().Text(), "/nonexistent");
    // Only the instance differs from the string that worked, so the password is still in it. A
    // failed connection tempts a program to quote the whole string in its error, which is what
    // this provokes.
    const JsonObject unreachable{
        {"path", "/enterpriseDatabases/gone"}, {"type", "egdb"}, {"info", JsonObject{{"connectionString", gone}}}};
    answers.push_back(CallPost(server.AdminUrl() + "/data/registerItem", AdministratorToken(server),
                               {{"item", unreachable.ToString()}})
                          .data);
    // This job too must end as succeeded in the loop below: that the database does not answer is
    // the result of the validation and not a failure of the job.
    jobs.push_back(server.RunJob("PublishingTools", "ValidateServerDataStore", {gone, "CONNECTION_STRING"}));
    // A sign-in sent the wrong way, and one with a wrong password, are refused without a word of the password.
    EXPECT_EQ(CallGet(sharing + "/generateToken?username=ann&password=ann-password").status_code, 405);
    // The wrong password contains the right one, "ann-password", so a log that quoted the attempt
    // would be caught by the search for the shorter text.
    EXPECT_EQ(
        CallPost(sharing + "/generateToken", "", {{"username", "ann"}, {"password", "ann-password-wrong"}}).status_code,
        401);
    // Someone may type the password into the field for the name, so the log must not quote the
    // name of a failed sign-in either.
    EXPECT_EQ(CallPost(sharing + "/generateToken", "", {{"username", "ann-password"}, {"password", "x"}}).status_code,
              401);
    // Read after the three attempts, so it covers them all, including the one whose password stood
    // in the URL's query.
    EXPECT_THAT(server.Log(), Not(HasSubstr("ann-password")));
    // A print whose layers the user's token opens, one of which does not answer.
    const std::string web_map = fmt::format(
        R"({{"mapOptions": {{"extent": {{"xmin": 0, "ymin": 0, "xmax": 10, "ymax": 10}}}},
            "operationalLayers": [{{"title": "Query", "url": "{1}?token={0}"}},
              {{"title": "Gone", "url": "http://127.0.0.1:1/tolvar/rest/services/Gone/MapServer?token={0}",
                "token": "{0}"}}]}})",
        ann, server.RestUrl() + "/services/Hosted/Spots/FeatureServer/0");
    // The map's second layer points to port 1 of the local machine, where no service is expected
    // to listen. It carries the token both in its URL and in a field of its own, so an error about
    // the layer could repeat either.
    JsonObject print;
    ASSERT_OK(as_ann.Post(server.RestUrl() + "/services/System/Printing/GPServer/ExportWebMap/submitJob",
                          {{"Web_Map_as_JSON", web_map}, {"Format", "PNG32"}, {"Layout_Template", "MAP_ONLY"}}, print));
    // The print is kept out of "jobs", so it is not required to succeed; only its messages matter.
    const JobOutcome printed = server.WaitForJob(print["jobId"].Text());
    answers.push_back(printed.messages);
    // Here "ann" is the variable that holds her token, not the name of the user, which may well
    // appear in the log.
    EXPECT_THAT(printed.messages + server.Log(), Not(HasSubstr(ann)));

    for (const JobOutcome& job : jobs) {
      EXPECT_EQ(job.status, JobStatus::kSucceeded) << job.messages;
      answers.push_back(job.messages);
      // Results are searched as well as messages, since a description of a store could carry its
      // connection.
      for (const GPData& result : job.results) answers.push_back(ToText(result));
    }
    // Taken last, once all the jobs are done, so that it holds the lines of each call above.
    answers.push_back(server.Log());
    // A control: the listing really names the store. Had it come back empty, the absence of the
    // password would mean nothing.
    EXPECT_THAT(answers[2], HasSubstr("/enterpriseDatabases/plain"));
    for (const std::string& answer : answers) {
      EXPECT_THAT(answer, Not(HasSubstr(password)));
      EXPECT_THAT(answer, Not(HasSubstr(encrypted_password)));
    }
  }
  // The server's own files, and so its logs, once it has stopped. That it holds neither the users' passwords nor their
  // tokens the test server sees itself.
  std::vector<std::string> revealing;
  // Only the plain password is sought in the files. The block above has closed, so the server has
  // stopped and its files no longer change.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root.Text())) {
    // Reads regular files only, and passes over directories and the like.
    if (!entry.is_regular_file()) continue;
    // The paths are gathered so that a failure names each file that holds the password.
    if (Contains(ReadTestFile(FileSystemPath(entry.path().string())), password)) revealing.push_back(entry.path());
  }
  EXPECT_THAT(revealing, IsEmpty());
}

TEST(Access, NoPathLeadsOutOfItsDirectory) {
  const TestServer server;
  // With the administrator's token a refusal cannot be a matter of rights.
  const std::string token = AdministratorToken(server);
  const std::string content = server.SharingUrl() + "/content";
  const std::string item =
      content + "/items/" +
      server.Post(content + "/users/admin/addItem", {{"title", "t"}, {"type", "CSV"}})["id"].Text();
  // An encoded separator is not seen when the URL is split at its slashes, and turns into a real
  // one only when the segment is decoded. The check must therefore look at the decoded name, and
  // must take the encoded backslash for a separator as well.
  for (const std::string& url : {server.RestUrl() + "/directories/tolvaroutput/..%2F..%2Fconnection.json",
                                 server.RestUrl() + "/directories/tolvaroutput/..%5C..%5Cconnection.json",
                                 item + "/info/..%2F..%2F..%2Fconnection.json"}) {
    // Exactly 400, not 404: the path is refused as malformed, without telling whether the file is
    // there.
    EXPECT_EQ(CallGet(url, token).status_code, 400) << url;
  }
  // The same climb in a form parameter, where the slashes need no encoding.
  EXPECT_EQ(CallPost(item + "/removeResources", token, {{"resource", "../../../connection.json"}}).status_code, 400);

  HttpRequest upload{HttpMethod::kPost, item + "/addResources"};
  // The file's own name is harmless; it is the prefix put before it that would lead out of the
  // item's resources.
  upload.form.AddValuePart("resourcesPrefix", "../../..");
  upload.form.AddFilePart("file1", WriteTestFile("planted.json", "{}"));
  EXPECT_EQ(Call(upload, token).status_code, 400);
  // The status alone could hide a file that was written before the refusal, so the disk is checked
  // too.
  EXPECT_FALSE((server.Root() / "planted.json").Exists());
}

// A symbolic link reaches no further than the share or server directory that holds it: the describe of a share does not
// list or follow it, a user's task may not name a file through it, and the server's directories do not serve it.
TEST(Access, ALinkLeadsNoFurtherThanTheFolderThatHoldsIt) {
  const TestServer server;
  const std::string ann = server.CreateUser("ann");
  const FileSystemPath share = TestFolder() / "share";
  // Also creates the share folder, which must exist before the links can be put into it. The file
  // lies in "data", the one entry that the listing may show.
  WriteTestFile("share/data/kept.tpk", "tiles");
  // One link leads to a folder and the next to a file. The second is named like a tile package, so
  // its ending gives no reason to leave it out or refuse it.
  ASSERT_EQ(symlink("/etc", (share / "out").Text().c_str()), 0);
  ASSERT_EQ(symlink("/etc/passwd", (share / "passwd.tpk").Text().c_str()), 0);
  const FileSystemPath output = server.Root() / "directories/tolvaroutput";
  // A third link lies in a directory that the server hands out over HTTP, for the last loop.
  ASSERT_EQ(symlink("/etc", (output / "etc").Text().c_str()), 0);
  const JsonObject item{{"path", "/fileShares/share"},
                        {"type", "folder"},
                        {"info", JsonObject{{"path", share.Text()}, {"dataStoreConnectionType", "shared"}}}};
  const std::string id =
      server.Post(server.AdminUrl() + "/data/registerItem", {{"item", item.ToString()}})["id"].Text();

  const JobOutcome root = server.RunJob("PublishingTools", "DescribeDatastore", {id, "/", "datastore", ""});
  ASSERT_EQ(root.status, JobStatus::kSucceeded) << root.messages;
  JsonObject listed;
  ASSERT_OK(JsonObject::Parse(std::get<std::string>(root.results[0]), listed));
  // The share's root holds "data", "out" and "passwd.tpk"; the two links must be missing from the
  // list.
  EXPECT_EQ(listed["children"].Elements().Size(), 1U) << listed.ToString();
  EXPECT_EQ(listed["children"].Elements()[0]["name"].Text(), "data");
  // Not being listed is not enough, so the links are also asked for by name. The answer is the
  // same "not found" that a missing entry would get.
  for (const auto& [path, type] : {std::pair{"/out", "folder"}, std::pair{"/passwd.tpk", "tilePackage"}}) {
    const JobOutcome refused = server.RunJob("PublishingTools", "DescribeDatastore", {id, path, type, ""});
    EXPECT_EQ(refused.status, JobStatus::kFailed) << path;
    EXPECT_THAT(refused.messages, HasSubstr("not found")) << path;
    // The quotation mark matters: the message may repeat the path "/passwd.tpk" that was asked
    // for, but an entry "passwd" in a JSON listing of the linked folder would end in passwd".
    EXPECT_THAT(refused.messages, Not(HasSubstr("passwd\""))) << path;
  }

  const std::string tasks = server.RestUrl() + "/services/System/RasterAnalysis/GPServer/ExecuteRasterAnalysisTasks";
  // Three ways through a link: below a linked folder in the share, a linked file in the share, and
  // below the link in the server's output directory.
  for (const FileSystemPath& through : {share / "out/passwd", share / "passwd.tpk", output / "etc/passwd"}) {
    const JsonArray order{
        JsonObject{{"name", "FlowDirection"}, {"parameters", JsonObject{{"inputSurfaceRaster", through.Text()}}}}};
    // Refused at the submit, so no job gets to open the file.
    EXPECT_EQ(CallPost(tasks + "/submitJob", ann, {{"in_tasks", order.ToString()}}).status_code, 403) << through.Text();
  }
  // Asked as the administrator, so the 403 is due to the link and not to the caller.
  const std::string token = AdministratorToken(server);
  for (const std::string_view entry : {"/etc", "/etc/passwd"}) {
    const Response served = CallGet(server.RestUrl() + "/directories/tolvaroutput" + std::string(entry), token);
    EXPECT_EQ(served.status_code, 403) << entry;
    // On Linux the password file normally has a line that starts with "root:", so this text would
    // give away that the link was followed.
    EXPECT_THAT(served.data, Not(HasSubstr("root:"))) << entry;
  }
}

}  // namespace
}  // namespace zandrel

namespace zandrel {
namespace {

// Every user's hosted tables may lie in one database, so that a where clause must reach nothing but the table that it
// filters: clauses that differ only in a condition on ann's private table get the same answer, on every road.
TEST(Access, AWhereClauseReachesOnlyTheTableThatItFilters) {
  const TestServer server;
  // Holds bob's token. Ann only needs to exist; no call is made in her name.
  const std::string bob = server.CreateUser("bob");
  server.CreateUser("ann");
  const FileSystemPath database = WriteSampleData(TestFolder() / "managed");
  {
    // The block closes the workspace and the table again before the server opens the same
    // database.
    WorkspacePtr workspace;
    TablePtr secrets;
    ASSERT_OK(Workspace::Open(database, workspace));
    // The table lies beside "wells" in the same database, but no layer of the service names it, so
    // only a where clause could lead to it.
    ASSERT_OK(workspace->CreateTable("ann_secrets", {{"Secret", FieldType::kString, 20}}, secrets));
    Row row = secrets->NewRow();
    // The guesses below play on this value: "apple" fits 'a%' and does not fit 'z%'.
    row[secrets->FindField("Secret")] = std::string("apple");
    ASSERT_OK(secrets->InsertRow(row));
  }
  const JsonObject layers{
      {"layers",
       JsonArray{JsonObject{{"id", 0}, {"name", "Wells"}, {"adminLayerInfo", JsonObject{{"tableName", "wells"}}}}}}};
  JsonObject extra = TestServer::Hosted();
  // Makes bob the owner, so he may query the service and the refusals below are due to the
  // clauses.
  extra.Set("owner", "bob");
  extra.Set("jsonProperties", layers);
  const std::string query = server.CreateFeatureService("Wells", extra, database) + "/0/query";
  // A control: with a plain clause the query works, so a 400 later comes from the clause and not
  // from the service or the token.
  ASSERT_EQ(CallGet(query + "?where=1%3D1&f=json", bob).status_code, 200);

  // {} is a guess at ann's secret: the first holds, the second does not.
  const char* forms[] = {
      "(SELECT Secret FROM ann_secrets) LIKE '{}'",
      "name IN (SELECT Secret FROM ann_secrets WHERE Secret LIKE '{}')",
      "EXISTS (SELECT 1 FROM ann_secrets WHERE Secret LIKE '{}')",
      "name <> '' AND ann_secrets.Secret LIKE '{}'",
      "upper((SELECT max(Secret) FROM ann_secrets)) LIKE upper('{}')",
      "1 = (SELECT count(*) FROM ann_secrets WHERE Secret LIKE '{}')",
      "name IN ann_secrets OR '{}' = ''",
  };
  // The same clause is sent for rows, for a count and for an extent, since a check made for only
  // one of them would leave the others open.
  const char* roads[] = {"", "&returnCountOnly=true", "&returnExtentOnly=true"};
  WorkspacePtr copies;
  ASSERT_OK(Workspace::Create(WorkspaceKind::kGeoPackage, TestFolder() / "out.gpkg", copies));
  // The second road to the data: a geoprocessing tool with a where clause, outside the HTTP query.
  // Gives the exit status and the error messages, in which the clause is replaced by "?", because
  // messages that quote it would differ between two guesses even when they tell nothing.
  const auto copy = [&](const std::string& name, const std::string& where) {
    const ToolOutcome outcome = server.Run("FeatureClassToFeatureClass", {"in_features=" + (database / "wells").Text(),
                                                                          "out_path=" + copies->Path().Text(),
                                                                          "out_name=" + name, "where_clause=" + where});
    return std::pair(outcome.exit_status, ReplaceAll(outcome.Messages("error"), where, "?"));
  };
  // A control: an ordinary clause on the layer's own field lets the copy succeed.
  ASSERT_EQ(copy("control", "name LIKE 'D%'").first, 0);
  for (const char* const& form : forms) {
    for (const char* road : roads) {
      SCOPED_TRACE(std::string(form) + road);
      // Gives status and body together, so any difference between two guesses shows, be it in the
      // code, the rows or the wording of an error.
      const auto answer = [&](std::string_view guess) {
        // The format string comes from the array and is not known when compiling, hence
        // fmt::runtime.
        const std::string where = fmt::format(fmt::runtime(form), guess);
        const Response response = CallGet(query + "?f=json&where=" + PercentEncode(where) + road, bob);
        return std::pair(response.status_code, response.data);
      };
      // Were the first form run, 'a%' would be true and give all the wells, while 'z%' would give
      // none, and bob could spell out the secret letter by letter.
      const auto holds = answer("a%");
      EXPECT_EQ(holds, answer("z%"));
      // Equal answers alone are not enough. The last form does not test the secret with its guess,
      // so both guesses would agree even if the clause were run; only the 400 shows that it is
      // refused.
      EXPECT_EQ(holds.first, 400);
    }
    SCOPED_TRACE(form);
    // The loop variable is a reference to the array's element, so the difference of addresses is
    // its index, and the names run from "copy0" to "copy6". With a copy of the pointer the
    // subtraction would be meaningless.
    const std::string name = fmt::format("copy{}", &form - forms);
    const auto copied = copy(name, fmt::format(fmt::runtime(form), "a%"));
    // Both guesses use the same output name, which is no conflict as long as neither copy is made.
    EXPECT_EQ(copied, copy(name, fmt::format(fmt::runtime(form), "z%")));
    EXPECT_NE(copied.first, 0);
  }
  // A plain mistake still gets a helpful message: it names the field that the caller wrote and
  // says nothing of the database or its other tables.
  const Response missing = CallGet(query + "?f=json&where=" + PercentEncode("depth > 1"), bob);
  EXPECT_EQ(missing.status_code, 400);
  EXPECT_EQ(BodyOf(missing)["error"]["message"].Text(), "The layer has no field 'depth'.");
}

}  // namespace
}  // namespace zandrel
