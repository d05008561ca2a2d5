/*
 * Runs CSV items through a live test server over HTTP: a file is uploaded as an item, analyzed,
 * published as a hosted feature service and read back through the service or an export. The
 * fixture's helpers make up that chain, and the parameters of most publishes come from the
 * analysis of the same item, with only the name and capabilities set. The tests cover field names,
 * overwriting, publishes at the same time, refusals that must leave existing services alone, and
 * oversized files. The last test starts servers of its own with a single worker, to see that
 * abandoned analyses free it.
 */
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "itemhandlers/hosted_publish_fixture.h"
#include "platform/com/error_info.h"
#include "support/portal_publishing.h"
#include "support/process.h"
#include "support/test_server.h"
#include "support/testing.h"

// CSV items through the portal's roads, as a user reaches them.
namespace zandrel {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Twelve rows: ";" between the columns, quotes, a line break inside a quoted value, text that is not ASCII, an empty
// cell, and a column name with a blank.
std::string SalesCsv(std::string_view prefix = "Shop") {
  std::string text = "Name;Sale Price;Latitude;LONGITUDE;Notes\r\n";
  text += "\"Müller; Söhne\";12.5;48.1;11.5;\"two\r\nlines\"\r\n";
  text += "Åsa;;59.3;18.06;\"said \"\"hi\"\"\"\r\n";
  // Only these ten rows carry the prefix; the first two are the same in each file made here, so
  // tests that tell files apart must start at the third.
  for (int i = 0; i < 10; ++i) text += fmt::format("{} {};{};{};{};\r\n", prefix, i, 100 + i, 40 + i, -3 - i);
  return text;
}

// The server is a member, and the test framework builds a new fixture for each test, so each
// starts a TestServer of its own.
class CsvThroughPortal : public ::testing::Test {
 protected:
  std::string Sharing() const { return server_.SharingUrl(); }

  // Uploads the content as a CSV item of the admin and returns the item's id. The file name
  // matters beyond the upload, as the proposed layer is named after it. A failed upload is
  // recorded, but the test goes on.
  std::string AddCsv(const std::string& title, const std::string& content, const std::string& file_name = "sales.csv") {
    // The title serves as the folder, so that items with the same file name do not overwrite each
    // other's file on disk.
    const FileSystemPath file = TestFolder() / title / file_name;
    EXPECT_OK(file.Parent().CreateDirectories());
    EXPECT_OK(file.Write(content));
    MultipartForm form;
    form.AddValuePart("f", "json");
    form.AddValuePart("title", title);
    form.AddValuePart("type", "CSV");
    form.AddFilePart("file", file, "text/csv");
    JsonObject reply;
    EXPECT_OK(server_.Rest().PostMultipart(Sharing() + "/content/users/admin/addItem", std::move(form), reply))
        << GetErrorDescription();
    return reply["id"].Text();
  }

  // Sends only the item's id and type; the server has to find the file and its format itself.
  JsonObject Analyze(const std::string& item) {
    return server_.Post(Sharing() + "/content/features/analyze", {{"itemid", item}, {"filetype", "csv"}});
  }

  // The proposed parameters under a service name, with the capability to be exported.
  JsonObject Proposed(const std::string& item, const std::string& name) {
    JsonObject parameters = Analyze(item)["publishParameters"].Members();
    parameters.Set("name", name);
    parameters["layerInfo"].Members().Set("capabilities", "Query,Extract");
    return parameters;
  }

  // Sends the parameters as JSON text and hands back the outcome of the publish. The overwrite
  // parameter is left out, not sent as false, when it is not wanted. The reply is of use after a
  // failure too: the test of refused parameters reads the service item's id from it.
  HRESULT Publish(const std::string& item, const JsonObject& parameters, JsonObject& reply, bool overwrite = false) {
    RequestParameters request{{"itemId", item}, {"filetype", "csv"}, {"publishParameters", parameters.ToString()}};
    if (overwrite) request.push_back({"overwrite", "true"});
    return PublishAndWait(server_.Rest(), Sharing() + "/content/users/admin/publish", request, reply);
  }

  // Reads the Name values of layer 0 in the order in which the service answers them, without
  // asking for a sort. Services are expected in the Hosted folder.
  std::vector<std::string> Names(const std::string& service) {
    const JsonObject rows = server_.Get(server_.RestUrl() + "/services/Hosted/" + service + "/FeatureServer/0/query",
                                        {{"where", "1=1"}, {"outFields", "*"}});
    std::vector<std::string> names;
    for (const JsonValue& feature : rows["features"].Elements()) names.push_back(feature["attributes"]["Name"].Text());
    return names;
  }

  // Exports the service to a GeoPackage and returns ogrinfo's listing of it, so that the stored
  // values are checked by a reader other than the server. Needs ogrinfo on the machine.
  std::string Exported(const std::string& service) {
    const std::string token = server_.CreateUser("ann");
    // The export fills an item that exists already: the user ann adds an empty GeoPackage item
    // first, and the tool gets its id with her name and token.
    const std::string out = server_
                                .Post(Sharing() + "/content/users/ann/addItem",
                                      {{"title", service + "Export"}, {"type", "GeoPackage"}})["id"]
                                .Text();
    const JsonObject options{
        {"dataOnly", true},
        {"dataFormat", "GeoPackage"},
        {"portalInfo", JsonObject{{"exportItemId", out}, {"exporterUser", "ann"}, {"exporterToken", token}}}};
    const ToolOutcome outcome =
        server_.RunInside("ExportService", {"serviceName=" + service, "serviceType=FeatureServer",
                                            "serviceFolder=Hosted", "exportOptions=" + options.ToString()});
    EXPECT_TRUE(outcome.Succeeded()) << outcome.Messages();
    const FileSystemPath file = TestFolder() / (out + ".gpkg");
    EXPECT_OK(server_.Rest().Download(Sharing() + "/content/items/" + out + "/data", file));
    return RunProgram({"ogrinfo", "-ro", "-al", "-q", file.Native()}).out;
  }

  size_t ItemCount() { return server_.Get(Sharing() + "/content/users/admin")["items"].Elements().Size(); }

  TestServer server_;
};

TEST_F(CsvThroughPortal, IsAnalyzedPublishedWithItsFieldMapAndOverwrittenInPlace) {
  const std::string item = AddCsv("Sales", SalesCsv());
  const JsonObject analysis = Analyze(item);
  const JsonValue& proposed = analysis["publishParameters"];
  EXPECT_EQ(proposed["locationType"].Text(), "coordinates");
  EXPECT_EQ(proposed["latitudeFieldName"].Text(), "Latitude");
  EXPECT_EQ(proposed["longitudeFieldName"].Text(), "LONGITUDE");
  EXPECT_EQ(proposed["columnDelimiter"].Text(), ";");
  EXPECT_EQ(analysis["records"].Elements().Size(), 10u);

  JsonObject reply;
  // Proposed runs a second analysis, so the earlier one only serves the checks above.
  ASSERT_OK(Publish(item, Proposed(item, "Sales"), reply)) << GetErrorDescription();
  const JsonValue& service = reply["services"].Elements()[0];
  const std::string service_item = service["serviceItemId"].Text();
  const std::string url = service["serviceurl"].Text();
  EXPECT_EQ(url, server_.RestUrl() + "/services/Hosted/Sales/FeatureServer");
  const JsonObject layer = server_.Get(url + "/0");
  EXPECT_EQ(layer["id"].AsInt(), 0);
  std::vector<std::string> fields;
  for (const JsonValue& field : layer["fields"].Elements()) fields.push_back(field["name"].Text());
  // The field is Sale_Price, while the map stored with the service item keeps the way from the
  // column "Sale Price" to it.
  EXPECT_THAT(fields, ElementsAre("OBJECTID", "Name", "Sale_Price", "Latitude", "LONGITUDE", "Notes"));
  const JsonObject stored = server_.Get(Sharing() + "/content/items/" + service_item + "/info/publishParameters.json");
  EXPECT_EQ(stored["layerInfo"]["publishFieldMap"]["Sale Price"].Text(), "Sale_Price");

  const std::string info = Exported("Sales");
  const std::vector<std::string> names = OgrValues(info, "Name", "String");
  ASSERT_EQ(names.size(), 12u) << info;
  EXPECT_EQ(names[0], "Müller; Söhne");
  EXPECT_EQ(names[1], "Åsa");
  // The empty price of the second row must be stored as null and not as 0; ogrinfo prints that as
  // "(null)".
  EXPECT_THAT(OgrValues(info, "Sale_Price", "Real"), ::testing::Contains("(null)"));
  EXPECT_THAT(info, HasSubstr("Notes (String) = two\r\nlines"));

  // The same item as a table only, a second service of the item.
  JsonObject table_parameters = Proposed(item, "SalesTable");
  table_parameters.Set("locationType", "none");
  JsonObject table_reply;
  ASSERT_OK(Publish(item, table_parameters, table_reply)) << GetErrorDescription();
  const JsonObject table = server_.Get(table_reply["services"].Elements()[0]["serviceurl"].Text() + "/0");
  EXPECT_EQ(table["type"].Text(), "Table");
  EXPECT_EQ(table["fields"].ToString().find("LONGITUDE"), std::string::npos);

  // Asks the server's administration for the table behind the layer. It is a lambda because it is
  // read twice, before and after the overwrite, and the two names must agree.
  const auto table_name = [&] {
    return server_.Get(server_.AdminUrl() + "/services/Hosted/Sales.FeatureServer")["jsonProperties"]["layers"]
        .Elements()[0]["adminLayerInfo"]["tableName"]
        .Text();
  };
  const std::string table_before = table_name();
  // Two empty names would agree as well and prove nothing.
  ASSERT_FALSE(table_before.empty());

  // The item's file changes, and the service of that name is published over.
  MultipartForm form;
  const FileSystemPath changed = TestFolder() / "changed" / "sales.csv";
  ASSERT_OK(changed.Parent().CreateDirectories());
  // The same columns with a single row, so that any of the twelve old rows left in the table would
  // show in the query.
  ASSERT_OK(changed.Write("Name;Sale Price;Latitude;LONGITUDE;Notes\r\nNeu;7;50;8;\r\n"));
  form.AddValuePart("f", "json");
  form.AddFilePart("file", changed, "text/csv");
  JsonObject updated;
  ASSERT_OK(server_.Rest().PostMultipart(Sharing() + "/content/users/admin/items/" + item + "/update", std::move(form),
                                         updated));
  JsonObject again;
  // Proposed analyzes the item again, so the parameters come from the new file and not from the
  // old one.
  ASSERT_OK(Publish(item, Proposed(item, "Sales"), again, /*overwrite=*/true)) << GetErrorDescription();
  // Clients hold on to the item id, the address and the layer id, so an overwrite must keep all
  // three.
  EXPECT_EQ(again["services"].Elements()[0]["serviceItemId"].Text(), service_item);
  EXPECT_EQ(again["services"].Elements()[0]["serviceurl"].Text(), url);
  EXPECT_EQ(server_.Get(url + "/0")["id"].AsInt(), 0);
  EXPECT_THAT(Names("Sales"), ElementsAre("Neu"));
  // Its rows are in the service's own table.
  EXPECT_EQ(table_name(), table_before);
}

// Of each column: the two values of the file, and how the service answers them.
struct ColumnValues {
  // Only labels the trace of a failure.
  const char* type;
  std::string first, second;
  // Written as JSON text: strings keep their quotes and numbers have none, so a number answered as
  // a string fails the comparison.
  std::string first_answer, second_answer;
};

// The columns of a file of names, each holding values of one type, with the coordinates after them.
std::string NamesCsv(const std::vector<std::string>& names, const ColumnValues& values) {
  // Names go into the header as given, so one that should be quoted in the file brings its own
  // quotes, as "Sale Price" does. For the names "a" and "b" with the values 7 and -3, the lines
  // are "a,b,Latitude,Longitude", "7,7,48.1,11.5" and "-3,-3,59.3,18.06".
  std::string text;
  for (const std::string& name : names) text += name + ",";
  text += "Latitude,Longitude\r\n";
  for (const std::string* value : {&values.first, &values.second}) {
    for (size_t i = 0; i < names.size(); ++i) text += *value + ",";
    // Compares addresses, not contents, to tell the first row from the second, so it holds even if
    // both values were equal. The different latitudes give the query below something to sort by.
    text += value == &values.first ? "48.1,11.5\r\n" : "59.3,18.06\r\n";
  }
  return text;
}

// Every value is back under the name that the item's field map gives its column, the fields are in the file's order,
// and each field's alias is its column's name. Some of these names the file geodatabase would change on its own.
TEST_F(CsvThroughPortal, KeepsEveryValueOfColumnsOfAnyNameUnderTheNameOfTheFieldMap) {
  // Words of SQL, names that a geodatabase uses itself, signs, a leading digit, 70 characters in a
  // row, and letters outside ASCII. "date" stands beside "date_", so renaming the first by adding
  // an underscore would clash with the second. The other files hold names that differ only in
  // case, and emoji.
  const std::vector<std::vector<std::string>> files = {
      {"date",
       "date_",
       "time",
       "timestamp",
       "order",
       "group",
       "select",
       "user",
       "key",
       "value",
       "null",
       "OBJECTID",
       "FID",
       "OID",
       "GlobalID",
       "Shape",
       "\"Sale Price\"",
       "a-b",
       "x.y",
       "1st",
       "_under",
       std::string(70, 'n'),
       "Größe",
       "名前"},
      {"Date", "objectid", "Name", "NAME"},
      {"DATE", "Mood😀", "😀"},
  };
  // Dates are answered as milliseconds since 1970 at midnight UTC: 2024-05-17 is day 19,860, and
  // 19,860 * 86,400,000 = 1,715,904,000,000.
  const ColumnValues types[] = {
      {"text", "north", "Ünter", "\"north\"", "\"Ünter\""},
      {"integer", "7", "-3", "7", "-3"},
      {"double", "2.5", "-0.25", "2.5", "-0.25"},
      {"date", "2024-05-17", "1999-12-31", "1715904000000", "946598400000"},
  };
  // Three files of four types each make twelve services, Names0 to Names11, all on one server, so
  // each needs its own name.
  int count = 0;
  for (const std::vector<std::string>& names : files) {
    for (const ColumnValues& values : types) {
      const std::string service = fmt::format("Names{}", count++);
      SCOPED_TRACE(service + " of " + values.type + " values");
      const std::string item = AddCsv(service, NamesCsv(names, values));
      JsonObject reply;
      ASSERT_OK(Publish(item, Proposed(item, service), reply)) << GetErrorDescription();
      const JsonValue& published = reply["services"].Elements()[0];
      const JsonObject stored = server_.Get(Sharing() + "/content/items/" + published["serviceItemId"].Text() +
                                            "/info/publishParameters.json");
      const JsonValue& field_map = stored["layerInfo"]["publishFieldMap"];
      const std::string url = published["serviceurl"].Text();
      const JsonObject layer = server_.Get(url + "/0");
      std::vector<std::string> aliases;
      for (const JsonValue& field : layer["fields"].Elements()) {
        // Skips the object id by its type and not by its name, because the first file has ordinary
        // columns called OID and OBJECTID that must be checked.
        if (field["type"].Text().ends_with("OID") || field["name"].Text() == "Latitude") continue;
        if (field["name"].Text() == "Longitude") continue;
        aliases.push_back(field["alias"].Text());
        // The alias is the column's name as the file has it, so looking it up in the map must lead
        // to this very field.
        EXPECT_EQ(field_map[field["alias"].Text()].Text(), field["name"].Text());
      }
      std::vector<std::string> columns;
      // The reader drops the quotes around a name, so the expected column has none.
      for (const std::string& name : names) columns.push_back(name == "\"Sale Price\"" ? "Sale Price" : name);
      // Compares whole lists, so a missing field, an extra one or a changed order fails here.
      EXPECT_EQ(aliases, columns);

      // Sorted by latitude, the row at 48.1 comes before the one at 59.3, which is the order of
      // first and second.
      const JsonArray rows =
          server_
              .Get(url + "/0/query", {{"where", "1=1"}, {"outFields", "*"}, {"orderByFields", "Latitude"}})["features"]
              .Elements();
      ASSERT_EQ(rows.Size(), 2u);
      for (const std::string& column : columns) {
        const std::string field = field_map[column].Text();
        // Stops at a column without a field; the lookups below would otherwise compare a value
        // under an empty name.
        ASSERT_FALSE(field.empty()) << column << " is not in " << field_map.ToString();
        EXPECT_EQ(rows[0]["attributes"][field].ToString(), values.first_answer) << column;
        EXPECT_EQ(rows[1]["attributes"][field].ToString(), values.second_answer) << column;
      }
    }
  }
}

// The layer takes its name from the file's, which the file geodatabase would change on its own.
TEST_F(CsvThroughPortal, PublishesEveryRowOfAFileNamedAsTheStoreKeepsNoTable) {
  for (const char* file : {"date.csv", "objectid.csv", "sde_points.csv", "delta_x.csv"}) {
    SCOPED_TRACE(file);
    // The service gets a harmless name, such as "dateService", so that only the layer's name,
    // taken from the file, is put to the test.
    const std::string service = FileSystemPath(file).BaseName() + "Service";
    const std::string item = AddCsv(service, SalesCsv(), file);
    JsonObject reply;
    ASSERT_OK(Publish(item, Proposed(item, service), reply)) << GetErrorDescription();
    // Counts the rows as well, since a publish that reports success could still have left the
    // table empty.
    EXPECT_EQ(Names(service).size(), 12u);
  }
}

// Both publishes open the managed geodatabase and copy into it at the same time, round after round.
TEST_F(CsvThroughPortal, TwoItemsWithLayersOfOneNamePublishedAtOnceKeepTheirOwnRows) {
  // Both files keep the default name sales.csv, which is what gives their layers one name; the
  // prefixes tell the rows apart afterwards.
  const std::string north = AddCsv("North", SalesCsv("North"));
  const std::string south = AddCsv("South", SalesCsv("South"));
  const JsonObject north_parameters = Proposed(north, "NorthSales");
  const JsonObject south_parameters = Proposed(south, "SouthSales");
  // Both layers are "sales", after their files.
  EXPECT_EQ(north_parameters["layerInfo"]["name"].Text(), south_parameters["layerInfo"]["name"].Text());
  constexpr int kRounds = 8;
  for (int round = 0; round < kRounds; ++round) {
    const std::string north_name = fmt::format("NorthSales{}", round);
    const std::string south_name = fmt::format("SouthSales{}", round);
    // Copies, so that setting a round's name does not change the parameters shared by the rounds.
    // They are made before the threads start, and each thread uses only its own.
    JsonObject north_round = north_parameters.Clone();
    JsonObject south_round = south_parameters.Clone();
    north_round.Set("name", north_name);
    south_round.Set("name", south_name);
    // Starts as a failure, so a result that was never written cannot pass for a success.
    HRESULT north_result = E_FAIL;
    HRESULT south_result = E_FAIL;
    std::string north_error;
    std::string south_error;
    JsonObject north_reply;
    JsonObject south_reply;
    // Each thread writes only its own result, error and reply, so no lock is needed; the main
    // thread reads them after the joins. The error text is taken in the thread that made the call,
    // right after it.
    std::thread first([&] {
      north_result = Publish(north, north_round, north_reply);
      north_error = GetErrorDescription();
    });
    std::thread second([&] {
      south_result = Publish(south, south_round, south_reply);
      south_error = GetErrorDescription();
    });
    // Both threads are joined before the first ASSERT, because an ASSERT leaves the function, and
    // destroying a thread that was not joined ends the program.
    first.join();
    second.join();
    ASSERT_OK(north_result) << "round " << round << ": " << north_error;
    ASSERT_OK(south_result) << "round " << round << ": " << south_error;
    for (const auto& [service, prefix] : {std::pair{north_name, "North"}, std::pair{south_name, "South"}}) {
      const std::vector<std::string> names = Names(service);
      ASSERT_EQ(names.size(), 12u) << service;
      // Starts at the third row, as the first two are the same in both files. With the count
      // above, this catches rows that are lost, doubled or taken from the other item.
      for (size_t i = 2; i < names.size(); ++i) EXPECT_THAT(names[i], ::testing::StartsWith(prefix)) << service;
    }
  }
}

// The job refuses them: a new service item goes, with the job's first error as its status, and an overwritten one
// keeps its service, which answers its old rows.
TEST_F(CsvThroughPortal, RefusesParametersThatNameAColumnTheFileLacksAndKeepsWhatWasThere) {
  const std::string item = AddCsv("Sales", SalesCsv());
  JsonObject parameters = Proposed(item, "Broken");
  JsonArray fields = parameters["layerInfo"]["fields"].Elements();
  // The array is not set back, so the added field reaches the request through the parameters that
  // it belongs to.
  fields.Add(JsonObject{{"name", "Missing"}, {"type", "kelmFieldTypeString"}, {"alias", "Missing"}});
  const size_t items = ItemCount();
  JsonObject reply;
  // Posts without waiting, unlike Publish: the request is accepted even with the wrong field, and
  // the reply names the new service item, whose status then shows the failure of the job.
  ASSERT_OK(server_.Rest().Post(Sharing() + "/content/users/admin/publish",
                                {{"itemId", item}, {"filetype", "csv"}, {"publishParameters", parameters.ToString()}},
                                reply));
  const std::string broken = reply["services"].Elements()[0]["serviceItemId"].Text();
  JsonObject status;
  ASSERT_OK(AwaitItemStatus(server_.Rest(), Sharing(), broken, status));
  EXPECT_EQ(status["status"].Text(), "failed");
  EXPECT_THAT(status["statusMessage"].Text(), HasSubstr("Missing"));
  JsonObject gone;
  EXPECT_TRUE(FAILED(server_.Rest().Get(Sharing() + "/content/items/" + broken, gone)));
  // The count covers the admin's items as a whole, so it also catches a leftover other than the
  // service item itself.
  EXPECT_EQ(ItemCount(), items);
  EXPECT_EQ(server_.Get(server_.RestUrl() + "/services").ToString().find("Broken"), std::string::npos);

  // Now a good publish under the name Sales, to have a service that the broken parameters can then
  // be published over.
  ASSERT_OK(Publish(item, Proposed(item, "Sales"), reply)) << GetErrorDescription();
  const std::string service_item = reply["services"].Elements()[0]["serviceItemId"].Text();
  parameters.Set("name", "Sales");
  EXPECT_TRUE(FAILED(Publish(item, parameters, reply, /*overwrite=*/true)));
  EXPECT_THAT(GetErrorDescription(), HasSubstr("Missing"));
  // The failed overwrite still names the existing item, and that item stays, with "failed" as its
  // status, while its service goes on answering the twelve rows.
  EXPECT_EQ(reply["services"].Elements()[0]["serviceItemId"].Text(), service_item);
  ASSERT_OK(server_.Rest().Get(Sharing() + "/content/items/" + service_item + "/status", status));
  EXPECT_EQ(status["status"].Text(), "failed");
  EXPECT_EQ(Names("Sales").size(), 12u);
}

// A file of 200,000 columns used to keep a worker busy for good, naming its columns.
TEST_F(CsvThroughPortal, OfMoreColumnsThanATableHoldsIsRefusedAtOnceOnEachRoad) {
  // About 1.5 MB of header, c0 to c199999, over a single row with one value.
  std::string header = "c0";
  for (int c = 1; c < 200'000; ++c) header += fmt::format(",c{}", c);
  const std::string item = AddCsv("Wide", header + "\r\n1\r\n");
  // Taken after the upload, so the limit of 60 seconds covers just the two refusals, by the
  // analysis and by the publish.
  const auto start = std::chrono::steady_clock::now();
  JsonObject reply;
  EXPECT_TRUE(FAILED(
      server_.Rest().Post(Sharing() + "/content/features/analyze", {{"itemid", item}, {"filetype", "csv"}}, reply)));
  EXPECT_THAT(GetErrorDescription(), HasSubstr("has 200000 columns, more than a table can hold: 1999 at most."));
  // Written by hand, since the refused analysis proposes nothing. It names no fields and asks for
  // no locations, so the number of columns is what remains to refuse.
  EXPECT_TRUE(FAILED(Publish(item, JsonObject{{"name", "Wide"}, {"locationType", "none"}}, reply)));
  EXPECT_THAT(GetErrorDescription(), HasSubstr("has 200000 columns"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
  // An ordinary item must still be answered afterwards, so the wide file has not tied up the
  // server.
  EXPECT_EQ(Analyze(AddCsv("Sales", SalesCsv()))["records"].Elements().Size(), 10u);
}

// An analysis answers only once its job has ended. One that runs past the server's portalTaskSeconds, or whose caller
// has given up, is cancelled, so that its worker is free again; here the one worker of the server.
TEST(CsvAnalysis, IsCancelledPastItsTimeOrOnceItsCallerHasGone) {
  // The rows only have to make the analysis last for seconds. The remainders keep the latitudes
  // between 0.5 and 79.5 and the longitudes between 0.25 and 169.25.
  std::string rows = "Id,Name,Latitude,Longitude\r\n";
  for (int i = 0; i < 1'500'000; ++i) rows += fmt::format("{},Shop {},{}.5,{}.25\r\n", i, i, i % 80, i % 170);
  const FileSystemPath long_csv = TestFolder() / "long.csv";
  const FileSystemPath small_csv = TestFolder() / "small.csv";
  ASSERT_OK(long_csv.Write(rows));
  ASSERT_OK(small_csv.Write(SalesCsv()));
  // A signed-in user of one server. The order of the members matters: the token is made from the
  // server, and the connection from the token. It holds only a reference, so the server must be
  // declared first and outlive it.
  struct User {
    const TestServer& server;
    std::string token = server.CreateUser("ann");
    RestConnection rest = server.WithToken(token);

    std::string Add(const FileSystemPath& csv) const {
      MultipartForm form;
      form.AddValuePart("f", "json");
      form.AddValuePart("title", csv.BaseName());
      form.AddValuePart("type", "CSV");
      form.AddFilePart("file", csv, "text/csv");
      JsonObject reply;
      EXPECT_OK(rest.PostMultipart(server.SharingUrl() + "/content/users/ann/addItem", std::move(form), reply));
      return reply["id"].Text();
    }
    // Returns the result unchecked, because one caller expects a failure and the others a success.
    HRESULT Analyze(const std::string& item) const {
      JsonObject reply;
      return rest.Post(server.SharingUrl() + "/content/features/analyze", {{"itemid", item}, {"filetype", "csv"}},
                       reply);
    }
  };
  const auto seconds_since = [](auto start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  {
    // Lives in a block of its own, so this server is gone before the next one starts.
    const TestServer server({{"instances", 1}, {"portalTaskSeconds", 1}});
    const User ann{server};
    EXPECT_TRUE(FAILED(ann.Analyze(ann.Add(long_csv))));
    // The error names the setting, so that an administrator knows which limit was hit.
    EXPECT_THAT(GetErrorDescription(), HasSubstr("portalTaskSeconds"));
  }
  const TestServer server({{"instances", 1}, {"portalTaskSeconds", 100'000}});  // Its waits are 100 times shorter.
  const User ann{server};
  const std::string item = ann.Add(long_csv);
  auto start = std::chrono::steady_clock::now();
  // A complete run first, to measure how long this analysis takes here; the bounds below are
  // shares of that time and not fixed seconds.
  ASSERT_OK(ann.Analyze(item));
  const double whole = seconds_since(start);
  // The caller below gives up after one second, so the job must have much more than that left.
  // With a whole of 4 seconds, an uncancelled job would need about 3 more, clearly over the bound
  // of 2.
  ASSERT_GT(whole, 4) << "The analysis is too quick to be given up.";
  // curl ends after one second and closes its connection, as a caller does who walks away. Its own
  // result does not matter.
  RunProgram({"curl", "-s", "-m", "1", "-o", "/dev/null", "-d", "f=json", "-d", "filetype=csv", "-d", "itemid=" + item,
              "-d", "token=" + ann.token, server.SharingUrl() + "/content/features/analyze"});
  // Counts the busy workers of the publishing tools. A missing figure becomes -1 and not 0, so it
  // is not taken for a free worker, and the loop then runs on until the check below fails.
  const auto busy = [&] {
    return server.Get(server.AdminUrl() + "/services/System/PublishingTools.GPServer/statistics")["summary"]["busy"]
        .AsInt()
        .value_or(-1);
  };
  // Starts anew once curl has gone, so that only the time needed to cancel is measured.
  start = std::chrono::steady_clock::now();
  while (busy() != 0 && seconds_since(start) < whole) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_LT(seconds_since(start), whole / 2) << "The job of the caller that gave up ran on.";
  // With one worker, this can succeed only if the abandoned job has really let go of it.
  EXPECT_OK(ann.Analyze(ann.Add(small_csv)));
}

}  // namespace
}  // namespace zandrel
