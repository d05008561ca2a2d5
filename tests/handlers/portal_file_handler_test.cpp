/*
 * Exercises the handler that brings a portal item's data into a work folder, and the order that
 * keeps its dataset names apart. BaseHandler makes the handler constructible; a test then calls
 * Init with one source (inline text, a feature collection, a service URL, an upload or a source
 * URL) and checks the returned code, the reported name and path, and the file on disk. Tests on
 * the fixture talk to a TestServer that has to be entered first, while the later ones script each
 * answer of a ScriptedServer to reach cases such as redirects and odd upload names. All of them
 * write below TestFolder().
 */
#include "handlers/portal_file_handler.h"

#include <algorithm>
#include <vector>

#include "platform/com/error_info.h"
#include "platform/framework/settings/registry.h"
#include "support/captured_log.h"
#include "support/scripted_server.h"
#include "support/test_server.h"
#include "support/testing.h"

namespace zandrel {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// The inner braces fill the name and type, the outer ones add the shape. Table leaves the shape at
// its default, having none to give.
HandlerDatasetName FeatureClass(std::string name, int shape) {
  return {{std::move(name), DatasetType::kFeatureClass}, shape};
}
HandlerDatasetName Table(std::string name) { return {{std::move(name), DatasetType::kTable}}; }

// Keeps the set's own order and spelling, so one comparison of the result checks both the sorting
// and that no entry was dropped on insertion.
std::vector<std::string> Names(const DatasetNameSet& set) {
  std::vector<std::string> names;
  for (const HandlerDatasetName& name : set) names.push_back(name.name.name);
  return names;
}

TEST(DatasetNameLess, OrdersMixedDatasetsTheSameWayWhateverTheirOrderOfInsertion) {
  // Compared by shape alone the point class "c" came before the polygon class "a", by name the polygon class before
  // the table "b", and the table before "c": a cycle, under which a set lost or repeated datasets.
  std::vector<HandlerDatasetName> names{FeatureClass("c", kPointShape),
                                        FeatureClass("a", kPolygonShape),
                                        Table("b"),
                                        FeatureClass("B", kPointShape),
                                        Table("A"),
                                        FeatureClass("a", kMultipatchShape)};
  // next_permutation only reaches every arrangement when it starts from the lowest one under the
  // same comparison, so the sort must come first and both lambdas must agree. The two entries
  // named "a" count as equal here, which leaves 6!/2 = 360 arrangements.
  std::sort(names.begin(), names.end(), [](const auto& x, const auto& y) { return x.name.name < y.name.name; });
  do {
    const DatasetNameSet set(names.begin(), names.end());
    // Feature classes come before tables, and the point classes before the other two shapes; names
    // decide only within such a group. Both "a" entries must survive, since they differ in shape.
    ASSERT_THAT(Names(set), ElementsAre("B", "c", "a", "a", "A", "b"));
  } while (std::next_permutation(names.begin(), names.end(),
                                 [](const auto& x, const auto& y) { return x.name.name < y.name.name; }));

  // The same name in another case is the same dataset of one type.
  const DatasetNameSet set{Table("Roads"), Table("roads"), FeatureClass("roads", kPolylineShape)};
  // The two tables fall together because case is ignored, while the feature class stays because
  // its type differs.
  EXPECT_EQ(set.size(), 2u);
}

// Supplies the message object that the handler needs, with defaults for a handler that has no
// server. The tests use it to reach the behaviour that every kind of handler starts from.
class BaseHandler : public PortalFileHandler {
 public:
  // The base class is constructed before messages_, so its constructor may keep this address but
  // must not use the object yet. For the same reason the base destructor runs after messages_ is
  // gone.
  explicit BaseHandler(ServerConnection server = {}, FileSystemPath folder = TestFolder())
      : PortalFileHandler(&messages_, std::move(folder), std::move(server)) {}

 private:
  ServerMsgMgr messages_;
};

TEST(PortalFileHandler, LeavesTheItemOperationsToItsKindsAndFindsDatasetsByNameAndType) {
  BaseHandler handler;
  JsonObject result;
  std::string text;
  JsonObject options;
  EXPECT_EQ(handler.Analyze({}, std::nullopt, result), E_NOTIMPL);
  EXPECT_EQ(handler.Generate({}, std::nullopt, text), E_NOTIMPL);
  EXPECT_EQ(handler.Publish({}, std::nullopt, &options, text), E_NOTIMPL);
  EXPECT_EQ(handler.DoDeployPackage({}, std::nullopt, &options, text), E_NOTIMPL);
  // This is the output type before any Init; an outputType among the parameters replaces it, as
  // the "Tiles" case further down shows.
  EXPECT_EQ(handler.OutputType(), "FeatureService");

  // The two names differ in case and type only, so a lookup that ignores case has to let the type
  // decide between them.
  const DatasetNameSet names{Table("Parcels"), FeatureClass("parcels", kPolygonShape)};
  HandlerDatasetName found;
  // An empty name is an error, but a name that is not in the set gives S_FALSE, which is a success
  // code. Callers must compare with S_OK; a SUCCEEDED test would take a missing dataset for a
  // found one.
  EXPECT_EQ(handler.FindDatasetName(names, "", DatasetType::kTable, found), E_FAIL);
  EXPECT_EQ(handler.FindDatasetName({}, "Parcels", DatasetType::kTable, found), S_FALSE);
  EXPECT_EQ(handler.FindDatasetName(names, "PARCELS", DatasetType::kRelationshipClass, found), S_FALSE);
  ASSERT_EQ(handler.FindDatasetName(names, "PARCELS", DatasetType::kFeatureClass, found), S_OK);
  // The result carries the spelling stored in the set and not the one asked for: "PARCELS" finds
  // "parcels".
  EXPECT_EQ(found.name.name, "parcels");
  ASSERT_EQ(handler.FindDatasetName(names, "parcels", DatasetType::kTable, found), S_OK);
  EXPECT_EQ(found.name.name, "Parcels");
}

TEST(PortalFileHandler, NamesTheDataFileOfEachFileType) {
  // A null name marks a code that has no data file and must be refused.
  const struct {
    int code;
    const char* name;
  } cases[] = {{2, "theData.csv"},         {3, "theData.zip"}, {4, "theData.txt"}, {7, "theData.zip"},
               {8, "theData.geodatabase"}, {14, nullptr},      {9, nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    // Preset so that a refused code can be seen to leave the caller's string alone.
    std::string name = "unchanged";
    if (c.name == nullptr) {
      EXPECT_EQ(PortalFileHandler::GetDataFileName(c.code, name), E_UNEXPECTED);
      EXPECT_EQ(name, "unchanged");
    } else {
      ASSERT_OK(PortalFileHandler::GetDataFileName(c.code, name));
      EXPECT_EQ(name, c.name);
    }
  }
}

TEST(PortalFileHandler, ReadsGeocodeOptionsAndDateFieldTimeReference) {
  std::optional<PropertySet> geocode;
  // Without options there is nothing to read, which is S_FALSE and not a failure.
  EXPECT_EQ(PortalFileHandler::ReadGeocodeOptions(nullptr, geocode), S_FALSE);
  JsonObject options{{"other", 1}};
  ASSERT_OK(PortalFileHandler::ReadGeocodeOptions(&options, geocode));
  // Options that hold neither geocode member succeed but leave the optional empty, so the return
  // code alone does not tell whether there are geocode settings.
  EXPECT_FALSE(geocode);
  // A value of false still counts as given: the property set comes into being and carries it.
  options = {{"impersonatePortalUser", false}};
  ASSERT_OK(PortalFileHandler::ReadGeocodeOptions(&options, geocode));
  ASSERT_TRUE(geocode);
  EXPECT_EQ(geocode->ToJson().ToString(), R"({"impersonatePortalUser":false})");
  options = {{"geocodeServiceToken", "t0ken"}, {"impersonatePortalUser", true}};
  ASSERT_OK(PortalFileHandler::ReadGeocodeOptions(&options, geocode));
  EXPECT_EQ(geocode->ToJson().ToString(), R"({"geocodeServiceToken":"t0ken","impersonatePortalUser":true})");

  BaseHandler handler;
  // An empty time zone is left out of the result, whereas the daylight saving flag is written even
  // when false, and as the text "false" instead of a JSON boolean.
  const JsonObject parameters{
      {"dateFieldsTimeReference", JsonObject{{"timeZone", ""}, {"respectDaylightSaving", false}}}};
  EXPECT_EQ(handler.ApplyDateFieldsTimeReference(parameters, nullptr), S_FALSE);
  // The "kept" member shows that the time reference is added to the publish options without
  // clearing what they already hold.
  JsonObject publish_options{{"kept", 1}};
  ASSERT_OK(handler.ApplyDateFieldsTimeReference(parameters, &publish_options));
  EXPECT_EQ(publish_options.ToString(), R"({"kept":1,"dateFieldsRespectsDayLightSavingTime":"false"})");
  publish_options = {};
  ASSERT_OK(handler.ApplyDateFieldsTimeReference(
      {{"dateFieldsTimeReference", JsonObject{{"timeZone", "Pacific Standard Time"}, {"respectDaylightSaving", true}}}},
      &publish_options));
  EXPECT_EQ(publish_options.ToString(),
            R"({"dateFieldsTimezoneID":"Pacific Standard Time","dateFieldsRespectsDayLightSavingTime":"true"})");
  publish_options = {};
  // A time reference of the wrong JSON type is passed over: the call succeeds and writes nothing.
  ASSERT_OK(handler.ApplyDateFieldsTimeReference({{"dateFieldsTimeReference", "not an object"}}, &publish_options));
  EXPECT_TRUE(publish_options.IsEmpty());
}

TEST(PortalFileHandler, TakesInlineDataAndRefusesWhatGivesNone) {
  const FileSystemPath work = TestFolder() / "inline";
  ASSERT_OK(work.CreateDirectories());
  {
    BaseHandler handler({}, work);
    ASSERT_OK(handler.CreatePortalConnection());  // No portal: nothing to connect to, and no failure.
    EXPECT_EQ(handler.Portal(), nullptr);
    ASSERT_OK(handler.Init({.textData = R"(name,note\r\n\"Caf\u00e9\",a\\b\/c\tx)"}));
    EXPECT_EQ(handler.DataFileName(), "theData.csv");
    EXPECT_EQ(ReadTestFile(handler.DataFilePath()), "name,note\r\n\"Caf\xC3\xA9\",a\\b/c\tx");
  }
  {
    BaseHandler handler({}, work);
    ASSERT_OK(
        handler.Init({.fileName = "../../theData.txt", .featureCollection = JsonObject{{"layers", JsonArray{}}}}));
    // Only the last part of "../../theData.txt" is used, so the file lands directly in the work
    // folder. Its content is the feature collection written out as JSON text.
    EXPECT_EQ(handler.DataFilePath(), work / "theData.txt");
    EXPECT_EQ(ReadTestFile(handler.DataFilePath()), R"({"layers":[]})");
  }
  {
    BaseHandler handler({}, work);
    // A service URL is enough by itself: Init succeeds without making a data file, so callers must
    // expect an empty path.
    ASSERT_OK(handler.Init({.serviceUrl = "http://h/server/rest/services/A/FeatureServer", .outputType = "Tiles"}));
    EXPECT_EQ(handler.ServiceUrl(), "http://h/server/rest/services/A/FeatureServer");
    EXPECT_EQ(handler.OutputType(), "Tiles");
    EXPECT_TRUE(handler.DataFilePath().IsEmpty());
  }
  {
    // Reading a package by ranges needs the portal that holds it.
    BaseHandler handler({}, work);
    EXPECT_EQ(handler.Init({.sourceUrl = "http://127.0.0.1:9/items/a/data", .fileName = "roads.vtpk"}), E_FAIL);
    EXPECT_EQ(GetErrorDescription(), "This needs a portal.");
  }
  // Neither set is complete: the first names no source at all, the second gives a source URL but
  // no file name to store the data under.
  for (const PortalHandlerInitParams& params :
       {PortalHandlerInitParams{}, PortalHandlerInitParams{.sourceUrl = "http://127.0.0.1:9/data"}}) {
    BaseHandler handler({}, work);
    EXPECT_EQ(handler.Init(params), E_INVALIDARG);
    EXPECT_EQ(GetErrorDescription(), "PortalFileHandler: missing input parameters.");
  }
}

TEST(PortalFileHandler, ExtractsAnArchiveIntoAFolderThatItMakes) {
  BaseHandler handler;
  const FileSystemPath missing_parent = TestFolder() / "no" / "such";
  // Both the archive and the folder's parent are missing here, and the message shows that the
  // archive is checked first.
  EXPECT_EQ(handler.ExtractZip(TestFolder() / "none.zip", missing_parent), E_UNEXPECTED);
  EXPECT_EQ(GetErrorDescription(), "Archive file not found.");
  // The archive only has to exist. Extraction stops at the target folder, which cannot be made
  // while its parent is missing, so these two bytes need not form a real archive.
  const FileSystemPath archive = WriteTestFile("a.zip", "PK");
  EXPECT_EQ(handler.ExtractZip(archive, missing_parent), E_UNEXPECTED);
  EXPECT_EQ(GetErrorDescription(), "Unable to create target folder.");
  EXPECT_EQ(handler.ExtractZip(archive, {}), E_INVALIDARG);
}

// An item of the portal whose data is a file of that name.
std::string AddFileItem(const TestServer& server, const std::string& name, const std::string& content) {
  MultipartForm form;
  form.AddValuePart("title", name);
  form.AddValuePart("type", "CSV");
  // Asks for the reply in JSON, from which the new item's id is taken below.
  form.AddValuePart("f", "json");
  form.AddFilePart("file", WriteTestFile("upload/" + name, content));
  JsonObject reply;
  // A fatal GoogleTest assertion can only stand in a function that returns void, so a failed
  // request is reported here and the calling test runs on.
  EXPECT_OK(server.Rest().PostMultipart(server.SharingUrl() + "/content/users/admin/addItem", form, reply));
  return reply["id"].Text();
}

// GoogleTest makes a new fixture object for each test, so server_ and work_ are not carried over
// between tests. SetUp enters the server and makes the work folder before the test body creates
// its handlers.
class PortalFileHandlerOnServer : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.Enter();
    ASSERT_OK(work_.CreateDirectories());
  }
  // The package test relies on this form: the handler finds the item's own URL by taking the query
  // and the final "/data" off it.
  std::string DataUrl(const std::string& id) const { return server_.SharingUrl() + "/content/items/" + id + "/data"; }

  const TestServer server_;
  const FileSystemPath work_ = TestFolder() / "work";
};

TEST_F(PortalFileHandlerOnServer, DownloadsTheDataAndNamesItAsTheServerDoes) {
  const std::string id = AddFileItem(server_, "parcels.csv", "a,b\n1,2\n");
  {
    // A file name of "theData" takes the one that the answer gives.
    BaseHandler handler(server_.Connection(), work_);
    ASSERT_OK(handler.Init({.sourceUrl = DataUrl(id), .fileName = "theData.csv"}));
    ASSERT_NE(handler.Portal(), nullptr);
    EXPECT_EQ(handler.DataFileName(), "parcels.csv");
    EXPECT_EQ(handler.DataFilePath(), work_ / "parcels.csv");
    EXPECT_EQ(ReadTestFile(handler.DataFilePath()), "a,b\n1,2\n");
    // The file must not be left under the requested name once the server's name has replaced it.
    EXPECT_FALSE((work_ / "theData.csv").Exists());
  }
  {
    // Any other keeps its own, without the folders that could lead out of the work folder.
    BaseHandler handler(server_.Connection(), work_);
    ASSERT_OK(handler.Init({.sourceUrl = DataUrl(id), .fileName = "../../mine.csv"}));
    EXPECT_EQ(handler.DataFilePath(), work_ / "mine.csv");
    EXPECT_EQ(ReadTestFile(work_ / "mine.csv"), "a,b\n1,2\n");
  }
  // Cutting the folders off cannot help here: the last part of "a/.." is "..", which names the
  // parent of the work folder. Such names are refused instead of changed.
  for (const char* name : {"..", "a/.."}) {
    BaseHandler handler(server_.Connection(), work_);
    EXPECT_EQ(handler.Init({.sourceUrl = DataUrl(id), .fileName = name}), E_INVALIDARG);
  }
  {
    // A failed download is the user's message, and the log names the URL without its token.
    CapturedLog log;
    BaseHandler handler(server_.Connection(), work_);
    // No item has this id, so the download fails; the query is there only to see whether its token
    // turns up in the log.
    EXPECT_TRUE(FAILED(handler.Init({.sourceUrl = DataUrl("missing") + "?token=s3cret", .fileName = "x.csv"})));
    EXPECT_THAT(log.Text(), HasSubstr("Http GET failed: "));
    EXPECT_THAT(log.Text(), Not(HasSubstr("s3cret")));
    EXPECT_FALSE((work_ / "x.csv").Exists());
  }
  {
    BaseHandler handler(server_.Connection(), work_);
    // A link-local address yields no data either, and again no file may be left behind.
    EXPECT_TRUE(FAILED(handler.Init({.sourceUrl = "http://169.254.169.254/latest/data", .fileName = "x.csv"})));
    EXPECT_FALSE((work_ / "x.csv").Exists());
  }
}

TEST_F(PortalFileHandlerOnServer, ReadsAPackageByItsTableOfEntriesAndNeverDownloadsIt) {
  const std::string id = AddFileItem(server_, "roads.vtpk", "not downloaded");
  // Becomes an info file of the item, separate from the item's data, so the handler can fetch it
  // without the package itself.
  const FileSystemPath table = WriteTestFile("info/pkgmetadata.txt", "p12/root.json|0|10\n");
  PortalClient client;
  ASSERT_OK(client.Initialize());
  ASSERT_OK(client.UpdateItemInfoFile(client.BuildUserItemUrl("", id), table, "text/plain"));

  // All three names are used with the same item, so the choice to read by ranges follows the
  // extension of the given file name, in any case of letters, and not the item's title.
  for (const char* name : {"roads.vtpk", "Roads.TPKX", "roads.tpk"}) {
    SCOPED_TRACE(name);
    BaseHandler handler(server_.Connection(), work_);
    ASSERT_OK(handler.Init({.sourceUrl = DataUrl(id) + "?token=x", .fileName = name}));
    EXPECT_EQ(handler.ItemUrl(), server_.SharingUrl() + "/content/items/" + id);
    EXPECT_EQ(handler.ItemDataUrl(), handler.ItemUrl() + "/data");
    EXPECT_EQ(ReadTestFile(handler.PkgMetadataPath()), "p12/root.json|0|10\n");
    // After such an Init there is no local data file. Code that goes on from here must work from
    // PkgMetadataPath and ItemDataUrl.
    EXPECT_TRUE(handler.DataFilePath().IsEmpty());
    EXPECT_FALSE((work_ / name).Exists());
  }

  // A scene package is downloaded unless it is to be read by ranges.
  {
    BaseHandler handler(server_.Connection(), work_);
    ASSERT_OK(handler.Init({.sourceUrl = DataUrl(id), .fileName = "CITY.SLPK"}));
    // "not downloaded" is merely the content of the item; finding it in the data file proves that
    // this time the download did take place.
    EXPECT_EQ(ReadTestFile(handler.DataFilePath()), "not downloaded");
  }
  // The setting has to be in place before Init runs, and the new handler below follows it.
  ASSERT_OK(SetRegistryInteger(RegistryRoot::kCurrentUser, kSettingsKey, "UseHttpRanges", 1));
  {
    BaseHandler handler(server_.Connection(), work_);
    ASSERT_OK(handler.Init({.sourceUrl = DataUrl(id), .fileName = "town.slpk"}));
    EXPECT_FALSE(handler.PkgMetadataPath().IsEmpty());
    EXPECT_FALSE((work_ / "town.slpk").Exists());
  }
  // The value is stored for the user and outlasts this test, so it is set back; otherwise later
  // scene packages would be read by ranges too.
  ASSERT_OK(SetRegistryInteger(RegistryRoot::kCurrentUser, kSettingsKey, "UseHttpRanges", 0));
}

TEST_F(PortalFileHandlerOnServer, CopiesAnUploadedItemIntoTheWorkFolder) {
  std::string upload_id;
  ASSERT_OK(server_.Admin().Upload(WriteTestFile("up/points.csv", "x,y\n"), upload_id));
  BaseHandler handler(server_.Connection(), work_);
  // The upload goes first, whatever else is given.
  ASSERT_OK(handler.Init({.uploadItemId = upload_id, .sourceUrl = "http://127.0.0.1:9/data", .fileName = "o.csv"}));
  // The name comes from the upload, and "o.csv" is ignored together with the source URL.
  EXPECT_EQ(handler.DataFileName(), "points.csv");
  EXPECT_EQ(ReadTestFile(work_ / "points.csv"), "x,y\n");

  BaseHandler other(server_.Connection(), work_);
  EXPECT_EQ(other.Init({.uploadItemId = "nosuchupload"}), E_FAIL);
  EXPECT_EQ(GetErrorDescription(), "Failed to get information on portal item data in hosted server.");
}

TEST(PortalFileHandler, TakesOnlyTheFileNameOfAContentDisposition) {
  BaseHandler handler;
  // Only a quoted value gives a name, and the key matches in any case. Slash and backslash both
  // separate folders, so the second header is cut down to "parcels.zip". An unquoted value, a
  // missing closing quote or a last part of ".." gives an empty name.
  const struct {
    const char* header;
    const char* name;
  } cases[] = {
      {R"(attachment; filename="parcels.zip")", "parcels.zip"},
      {R"(attachment; FILENAME="C:\\data\\in/parcels.zip"; size=3)", "parcels.zip"},
      {R"(attachment; filename="")", ""},
      {R"(attachment; filename="a/..")", ""},
      {R"(attachment; filename=parcels.zip)", ""},
      {R"(attachment; filename="parcels.zip)", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    // The header stands second and in lower case, so it has to be found by its name and not by its
    // position.
    EXPECT_EQ(handler.GetContentDispositionFileName({{"Content-Type", "x"}, {"content-disposition", c.header}}),
              c.name);
  }
  EXPECT_EQ(handler.GetContentDispositionFileName({}), "");
}

// An uploaded item is copied into the work folder under a path of at most 260 characters.
TEST(PortalFileHandler, CopiesAnUploadOnlyToAPathThatIsNotTooLong) {
  const FileSystemPath uploads = TestFolder() / "uploads";
  const FileSystemPath work = TestFolder() / "work";
  ASSERT_OK(uploads.CreateDirectories());
  ASSERT_OK(work.CreateDirectories());
  ScriptedServer server;
  // A server that is not containerised has its uploads copied from pathOnServer; a containerised
  // one would have them downloaded, without using that folder.
  server.On("/server/rest/info", JsonObject{{"containerised", false}}.ToString());
  // What is left for the file name after the work path and one separator. With a work path of 60
  // characters the room is 199: "fits" is 195 letters plus ".csv", and 60 + 1 + 199 = 260.
  const size_t room = 260 - (work.Text().size() + 1);
  // Keeps the longer name, one character over the room, at 250 or less, within the 255 that common
  // file systems allow for one name. It also catches a work path so long that the unsigned
  // subtraction wraps round.
  ASSERT_LT(room, 250u);
  const std::string fits = std::string(room - 4, 'a') + ".csv";
  // The added "b" makes the path 261 characters long and also gives this upload an id of its own,
  // as the first letter of the name serves as the id below.
  const std::string too_long = "b" + fits;
  for (const std::string& name : {fits, too_long}) {
    // Both source files exist, so a missing upload cannot be the cause when the second is refused.
    ASSERT_OK((uploads / name).Write("x,y\n"));
    server.On("/server/admin/uploads/" + name.substr(0, 1),
              JsonObject{{"itemName", name}, {"pathOnServer", uploads.Text()}}.ToString());
  }
  ServerConnection connection;
  ASSERT_OK(ServerConnection::Open({.url = server.Url("/server")}, connection));
  BaseHandler copied(connection, work);
  ASSERT_OK(copied.Init({.uploadItemId = "a"}));
  // The limit is inclusive: exactly 260 characters are accepted.
  EXPECT_EQ(copied.DataFilePath().Text().size(), 260u);
  EXPECT_EQ(ReadTestFile(work / fits), "x,y\n");
  CapturedLog log;
  BaseHandler refused(connection, work);
  EXPECT_EQ(refused.Init({.uploadItemId = "b"}), E_FAIL);
  EXPECT_THAT(log.Text(), HasSubstr("Unable to copy item data to hosted server work folder, file path is too long: "));
  EXPECT_FALSE((work / too_long).Exists());
}

// The data is fetched where the source URL says, and nowhere that an answer sends the request on to.
TEST(PortalFileHandler, FollowsNoRedirectOfTheSourceUrl) {
  ScriptedServer server;
  server.On("/items/a/data", "a,b\n");
  // Leads to the very address that works when asked directly, so the failure below can only come
  // from the redirect.
  server.Redirect("/items/b/data", server.Url("/items/a/data"));
  const FileSystemPath work = TestFolder() / "work";
  ASSERT_OK(work.CreateDirectories());
  BaseHandler direct({}, work);
  ASSERT_OK(direct.Init({.sourceUrl = server.Url("/items/a/data"), .fileName = "a.csv"}));
  EXPECT_EQ(ReadTestFile(work / "a.csv"), "a,b\n");
  BaseHandler redirected({}, work);
  EXPECT_TRUE(FAILED(redirected.Init({.sourceUrl = server.Url("/items/b/data"), .fileName = "b.csv"})));
  EXPECT_FALSE((work / "b.csv").Exists());
}

// A server whose uploads list a name that the uploader chose: only its last part may reach the work folder.
TEST(PortalFileHandler, KeepsOnlyTheFileNameOfAnUploadInBothDeployments) {
  const FileSystemPath uploads = TestFolder() / "uploads";
  ASSERT_OK((uploads / "evil.csv").Parent().CreateDirectories());
  // The two ways of fetching give different content, "copied" or "downloaded", so the file itself
  // tells which one was taken.
  ASSERT_OK((uploads / "evil.csv").Write("copied"));
  for (const bool containerised : {false, true}) {
    SCOPED_TRACE(containerised);
    ScriptedServer server;
    server.On("/server/rest/info", JsonObject{{"containerised", containerised}}.ToString());
    // The first is taken by its last part; the others name no file at all.
    const std::pair<const char*, const char*> uploaded[] = {
        {"u1", "../../evil.csv"}, {"u2", ".."}, {"u3", "."}, {"u4", "up/"}, {"u5", ""}};
    for (const auto& [id, name] : uploaded) {
      server.On(std::string("/server/admin/uploads/") + id,
                JsonObject{{"itemName", name}, {"pathOnServer", uploads.Text()}}.ToString());
      server.On(std::string("/server/admin/uploads/") + id + "/download", "downloaded");
    }
    ServerConnection connection;
    ASSERT_OK(ServerConnection::Open({.url = server.Url("/server")}, connection));
    // Each deployment has its own work folder, so a file from the first pass cannot satisfy the
    // second. The folder lies two levels below TestFolder(), which is where "../../evil.csv" would
    // end up if its folders were kept; the Exists check below looks there.
    const FileSystemPath work = TestFolder() / (containerised ? "in" : "out") / "work";
    ASSERT_OK(work.CreateDirectories());

    BaseHandler handler(connection, work);
    EXPECT_EQ(handler.IsTarrowind(), containerised);
    ASSERT_OK(handler.Init({.uploadItemId = "u1"}));
    EXPECT_EQ(handler.DataFilePath(), work / "evil.csv");
    // Reading "copied" also shows that the folders are cut off before the source path is built:
    // the file was taken from the uploads folder itself.
    EXPECT_EQ(ReadTestFile(work / "evil.csv"), containerised ? "downloaded" : "copied");
    EXPECT_FALSE((work.Parent().Parent() / "evil.csv").Exists());

    for (const char* id : {"u2", "u3", "u4", "u5"}) {
      SCOPED_TRACE(id);
      BaseHandler refused(connection, work);
      EXPECT_TRUE(FAILED(refused.Init({.uploadItemId = id})));
      // The same bad name is noticed at a different step in each deployment, hence the two
      // messages.
      EXPECT_EQ(GetErrorDescription(), containerised
                                           ? "Failed to download portal item data."
                                           : "Failed to get information on portal item data in hosted server.");
      // A refused Init must not leave a path that a caller could take for a data file.
      EXPECT_TRUE(refused.DataFilePath().IsEmpty());
    }
  }
}

}  // namespace
}  // namespace zandrel
