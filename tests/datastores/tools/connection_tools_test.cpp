/*
 * Exercises two geoprocessing tools: one rewrites a database connection string as plain text,
 * quoted text or JSON, the other tells whether a data store can be reached. Most tests run a tool
 * in process through ToolRun, giving its parameters in order and reading its first output, its
 * HRESULT and its messages; the last one goes through jobs on a test server with an uploaded
 * connection file. The tests also keep watch on where a password may show up: in JSON that was
 * asked to decrypt, but not in other text, warnings, logs or files.
 */
#include <filesystem>

#include "datastores/tools/get_database_connection_string.h"
#include "datastores/tools/validate_server_data_store.h"
#include "platform/framework/settings/secrets.h"
#include "platform/geodatabase/connection_string.h"
#include "platform/geoprocessing/tool_run.h"
#include "support/postgres_server.h"
#include "support/process.h"
#include "support/test_server.h"
#include "support/testing.h"

namespace zandrel {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Holds both characters that a connection string treats specially, the quote and the semicolon, so
// code that splits or quotes carelessly breaks on it. The tests search for its tail, cr;et,
// because that part reads the same whether the quote before it is left alone, doubled or escaped
// for JSON.
constexpr std::string_view kPassword = R"(se"cr;et)";

// Builds the input from properties instead of writing it out, so that BuildConnectString does the
// quoting that the user name and kPassword need.
std::string OurConnection(std::string_view password) {
  PropertySet properties;
  properties.Set(ConnectionProperty::kDbClient, "postgresql");
  properties.Set(ConnectionProperty::kInstance, "/run/db");
  properties.Set(ConnectionProperty::kDatabase, "gis");
  properties.Set(ConnectionProperty::kUser, R"(o"neil)");
  properties.Set(ConnectionProperty::kPassword, password);
  std::string text;
  EXPECT_OK(BuildConnectString(properties, text));
  return text;
}

// Joins the message texts, each ended by a newline. The type filter works only with all set to
// false: Texts(m, kWarning, false) gives the warnings, while Texts(m, kWarning) still gives every
// message.
std::string Texts(const IGPMessages& messages, GPMessageType only = GPMessageType::kInformative, bool all = true) {
  std::string texts;
  for (const GPMessage& message : messages.All()) {
    if (all || message.type == only) texts += message.text + "\n";
  }
  return texts;
}

bool HasCode(const IGPMessages& messages, int code) {
  return std::ranges::any_of(messages.All(), [&](const GPMessage& message) { return message.code == code; });
}

// Runs the caller's tool object under a new ToolRun, so anything the object itself remembers would
// carry over from one call to the next. The checks here do not stop the test: after an unexpected
// result the first output is still returned, and the messages are printed with the failure.
std::string RunConnectionString(const ComPtr<IGPFunction>& tool, const std::string& input, const std::string& options,
                                HRESULT expected = S_OK) {
  ToolRun run(tool);
  EXPECT_OK(run.SetInOrder({"CONNECTION_STRING", input, options}));
  EXPECT_EQ(run.Execute(), expected) << Texts(run.Messages());
  return ToText(run.Outputs().at(0));
}

TEST(GetDatabaseConnectionStringTest, GivesEachFormAndOnlyJsonWithDecryptShowsThePassword) {
  const ComPtr<IGPFunction> tool = MakeComObject<GPGetDatabaseConnectionString>(nullptr);
  const std::string input = OurConnection(kPassword);

  const std::string plain = RunConnectionString(tool, input, "");
  EXPECT_THAT(plain, HasSubstr("ENCRYPTED_PASSWORD="));
  EXPECT_THAT(plain, Not(HasSubstr("cr;et")));

  // Asks for decrypt without asJson: the password must stay hidden, since decrypting counts for
  // the JSON form alone.
  const std::string quoted = RunConnectionString(tool, input, R"({"useQuotedValues": true, "decrypt": true})");
  EXPECT_THAT(quoted, HasSubstr(R"(DBCLIENT="postgresql";)"));
  EXPECT_THAT(quoted, HasSubstr(R"(USER="o""neil")"));  // A quote inside is doubled, so the text reads back.
  EXPECT_THAT(quoted, Not(HasSubstr("cr;et")));
  PropertySet read_back;
  ASSERT_OK(ParseConnectString(quoted, read_back));
  EXPECT_EQ(read_back[ConnectionProperty::kUser].Text(), R"(o"neil)");

  JsonObject json;
  ASSERT_OK(JsonObject::Parse(RunConnectionString(tool, input, R"({"asJson": true, "useQuotedValues": true})"), json));
  EXPECT_TRUE(json.Has("ENCRYPTED_PASSWORD"));
  // The same json object takes the second answer, so the check for a missing ENCRYPTED_PASSWORD
  // also needs Parse to replace the earlier properties and not add to them.
  ASSERT_OK(JsonObject::Parse(RunConnectionString(tool, input, R"({"asJson": true, "decrypt": true})"), json));
  EXPECT_FALSE(json.Has("ENCRYPTED_PASSWORD"));
  EXPECT_EQ(json["PASSWORD"].Text(), kPassword);
  EXPECT_EQ(json["DATABASE"].Text(), "gis");

  // The same tool object, run again without options, forgets the last run's.
  EXPECT_EQ(RunConnectionString(tool, input, ""), plain);
}

TEST(GetDatabaseConnectionStringTest, RefusesWhatItCannotTurn) {
  const ComPtr<IGPFunction> tool = MakeComObject<GPGetDatabaseConnectionString>(nullptr);
  const std::string ole_db = "Provider=SQLOLEDB;Data Source=db;Initial Catalog=gis";
  // An OLE DB string comes back unchanged as text; asking for it as JSON is what fails.
  EXPECT_EQ(RunConnectionString(tool, ole_db, ""), ole_db);
  RunConnectionString(tool, ole_db, R"({"asJson": true})", E_FAIL);
  EXPECT_EQ(GetErrorDescription(), "Only connection string output is supported for oledb.");

  ToolRun bad_options(tool);
  ASSERT_OK(bad_options.SetInOrder({"CONNECTION_STRING", OurConnection("p"), "{not json"}));
  EXPECT_FALSE(SUCCEEDED(bad_options.Execute()));
  EXPECT_TRUE(HasCode(bad_options.Messages(), 583));

  ToolRun wrong_password(tool);
  PropertySet properties;
  // This text cannot be decrypted, so the run has to fail with decrypt on, and the output must
  // stay empty instead of holding JSON without a usable password.
  properties.Set(ConnectionProperty::kEncryptedPassword, "not encrypted at all");
  std::string text;
  ASSERT_OK(BuildConnectString(properties, text));
  ASSERT_OK(wrong_password.SetInOrder({"CONNECTION_STRING", text, R"({"asJson": true, "decrypt": true})"}));
  EXPECT_FALSE(SUCCEEDED(wrong_password.Execute()));
  EXPECT_EQ(ToText(wrong_password.Outputs().at(0)), "");
}

// Returns the tool's verdict and gives the run's own result in hr, because the two differ: a store
// that cannot be reached is a successful run whose output is not "true", whereas an unknown type
// makes the run fail. Pass a run to read its messages afterwards; without one, a fresh tool is
// used and dropped.
bool Validate(std::string_view store, std::string_view type, HRESULT& hr, ToolRun* run = nullptr) {
  ToolRun own(MakeComObject<GPValidateServerDataStore>(nullptr));
  ToolRun& used = run ? *run : own;
  EXPECT_OK(used.SetInOrder({std::string(store), std::string(type)}));
  hr = used.Execute();
  return ToText(used.Outputs().at(0)) == "true";
}

TEST(ValidateServerDataStoreTest, AFolderThatCanBeListedIsReachableEvenWhenEmpty) {
  ASSERT_OK((TestFolder() / "empty").CreateDirectories());
  HRESULT hr = E_FAIL;
  // The type is given in lower case here and in upper case below, and both are accepted. The
  // missing folder therefore gives false as a verdict, with hr still a success.
  EXPECT_TRUE(Validate((TestFolder() / "empty").Text(), "file_share", hr));
  EXPECT_OK(hr);
  EXPECT_FALSE(Validate((TestFolder() / "missing").Text(), "FILE_SHARE", hr));
  EXPECT_OK(hr);
  // A type outside the list is refused by the tool's validation, and by the validator as an invalid argument.
  EXPECT_FALSE(Validate(TestFolder().Text(), "FILESHARE", hr));
  EXPECT_FALSE(SUCCEEDED(hr));
  const ComPtr<IDataStoreValidator> validator =
      QueryAs<IDataStoreValidator>(MakeComObject<GPValidateServerDataStore>(nullptr).Get());
  // Starts as true so that the check below proves the validator writes false even when it refuses
  // the type.
  bool can_access = true;
  EXPECT_EQ(validator->ValidateAccess(TestFolder().Text(), "FILESHARE", can_access), E_INVALIDARG);
  EXPECT_FALSE(can_access);
}

TEST(ValidateServerDataStoreTest, AGeoPackageWithoutTablesIsRefusedSayingSo) {
  const FileSystemPath source = TestFolder() / "wells.geojson";
  ASSERT_OK(source.Write(R"({"type": "FeatureCollection", "features": [{"type": "Feature", "properties": {},
      "geometry": {"type": "Point", "coordinates": [1, 2]}}]})"));
  const FileSystemPath gpkg = TestFolder() / "emptied.gpkg";
  // The commands depend on their order: the first makes a GeoPackage with the table wells, named
  // by -nln, and the second drops that table. What is left is a valid file with nothing in it,
  // which a file created empty would not be.
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"ogr2ogr", "-f", "GPKG", gpkg.Native(), source.Native(), "-nln", "wells"},
        {"ogrinfo", gpkg.Native(), "-sql", "DROP TABLE wells"}}) {
    const ProcessResult ran = RunProgram(command);
    ASSERT_EQ(ran.exit_status, 0) << ran.err;
  }
  ToolRun run(MakeComObject<GPValidateServerDataStore>(nullptr));
  HRESULT hr = E_FAIL;
  EXPECT_FALSE(Validate("DATABASE=" + gpkg.Text(), "CONNECTION_STRING", hr, &run));
  EXPECT_OK(hr);
  const std::string warnings = Texts(run.Messages(), GPMessageType::kWarning, false);
  EXPECT_THAT(warnings, HasSubstr("The GeoPackage '" + gpkg.Text() + "' holds no table."));
}

// Only the password changes between the accepted and the refused string, so the warning must be
// about authentication. It has to carry PostgreSQL's own message without repeating the password
// that was tried.
TEST(ValidateServerDataStoreTest, OpensPostgresOrSaysWhyNotInWarning1308) {
  const PostgresDatabase database;
  const PostgresServer& server = database.Server();
  PropertySet properties;
  properties.Set(ConnectionProperty::kDbClient, "postgresql");
  properties.Set(ConnectionProperty::kInstance, server.Folder().Text());
  properties.Set(ConnectionProperty::kDatabase, database.Name());
  properties.Set(ConnectionProperty::kUser, PostgresServer::kUser);
  properties.Set(ConnectionProperty::kPassword, server.Password());
  std::string right;
  ASSERT_OK(BuildConnectString(properties, right));
  HRESULT hr = E_FAIL;
  EXPECT_TRUE(Validate(right, "CONNECTION_STRING", hr));

  // The semicolon makes the value need quotes, so a message that cut the string at each semicolon
  // would still leak a part of it.
  properties.Set(ConnectionProperty::kPassword, "wrong;one");
  std::string wrong;
  ASSERT_OK(BuildConnectString(properties, wrong));
  ToolRun run(MakeComObject<GPValidateServerDataStore>(nullptr));
  EXPECT_FALSE(Validate(wrong, "CONNECTION_STRING", hr, &run));
  EXPECT_OK(hr);
  ASSERT_TRUE(HasCode(run.Messages(), 1308));
  const std::string warnings = Texts(run.Messages(), GPMessageType::kWarning, false);
  EXPECT_THAT(warnings, HasSubstr(R"(password authentication failed for user "zandrel")"));
  EXPECT_THAT(warnings, Not(HasSubstr("wrong;one")));

  // libpq's own form, which the Gvx factory refuses, opens through the SQL factory.
  EXPECT_TRUE(Validate(database.UserConnection(), "CONNECTION_STRING", hr));

  // Through the validator, with the factories named in the string: the later one holds.
  const ComPtr<IGPFunction> tool = MakeComObject<GPValidateServerDataStore>(nullptr);
  const ComPtr<IDataStoreValidator> validator = QueryAs<IDataStoreValidator>(tool.Get());
  ASSERT_TRUE(validator);
  bool can_access = false;
  // The validator is given the whole string, factory entries included, and must take them out
  // before it connects.
  ASSERT_OK(validator->ValidateAccess(
      right + ";ServerWksFac={00000000-0000-0000-0000-000000000001};ServerWksFac=" + ToString(kGvxWorkspaceFactory),
      "CONNECTION_STRING", can_access));
  EXPECT_TRUE(can_access);
}

TEST(ValidateServerDataStoreTest, GivesPostgresMessageAndDetailAsRecordsOfTheWarning) {
  const PostgresDatabase database;
  const PostgresServer& server = database.Server();
  const std::string role = database.Name() + "_visitor";
  // PostgreSQL lets PUBLIC connect to a new database by default. With that revoked, the role
  // passes the password check and is then turned away for lack of the CONNECT privilege, an error
  // that has a detail line beside its message.
  server.Sql(database.Name(), fmt::format("CREATE ROLE {} LOGIN PASSWORD 'visit'; REVOKE CONNECT ON DATABASE {} FROM "
                                          "PUBLIC;",
                                          role, database.Name()));
  // Roles belong to the whole server and would outlive this test's database, so the destructor
  // drops the role even when an ASSERT ends the test early. Being declared after database, drop is
  // destroyed first, while the database still exists.
  const struct DropRole {
    const PostgresServer& server;
    std::string role;
    ~DropRole() { server.Sql("postgres", "DROP ROLE " + role + ";"); }
  } drop{server, role};
  PropertySet properties;
  properties.Set(ConnectionProperty::kDbClient, "postgresql");
  properties.Set(ConnectionProperty::kInstance, server.Folder().Text());
  properties.Set(ConnectionProperty::kDatabase, database.Name());
  properties.Set(ConnectionProperty::kUser, role);
  properties.Set(ConnectionProperty::kPassword, "visit");
  std::string text;
  ASSERT_OK(BuildConnectString(properties, text));
  ToolRun run(MakeComObject<GPValidateServerDataStore>(nullptr));
  HRESULT hr = E_FAIL;
  EXPECT_FALSE(Validate(text, "CONNECTION_STRING", hr, &run));
  EXPECT_OK(hr);
  // Each record, the message and then the detail, starts on a new line with a tab. The error
  // description holds just these records; the warning puts its own sentence in front of them.
  const std::string expected = fmt::format(
      "\n\tpermission denied for database \"{}\"\n\tUser does not have CONNECT privilege.", database.Name());
  EXPECT_EQ(Texts(run.Messages(), GPMessageType::kWarning, false),
            "The server cannot reach the data store: " + expected + "\n");
  EXPECT_EQ(GetErrorDescription(), expected);
}

// The factory key is matched whatever its case, and the last one wins: of the two GUIDs the second
// is returned, and both entries leave the string. The password, which reads a;b"c once unquoted,
// keeps its quotes and its inner semicolon as written.
TEST(ValidateServerDataStoreTest, TakesTheFactoryOutAndKeepsQuotedValuesWhole) {
  std::string connection;
  GUID factory{};
  ASSERT_TRUE(GetConnectionParameters(
      R"(ServerWksFac={5297187B-FD2B-4A5F-8991-EB3F6F1CA502};DATABASE=gis;PASSWORD="a;b""c";SERVERWKSFAC={D9B4FA40-D6D9-11D1-AA81-00C04FA33A15})",
      connection, factory));
  EXPECT_EQ(connection, R"(DATABASE=gis;PASSWORD="a;b""c")");
  EXPECT_EQ(factory, kGvxWorkspaceFactory);
  EXPECT_FALSE(GetConnectionParameters("", connection, factory));
  // Masking has to follow the quotes: ending the value at the first semicolon would leave b" in
  // view. The second form is libpq's, where spaces part the entries and single quotes hold a value
  // with a space together.
  EXPECT_EQ(MaskedConnectionString(R"(USER=u;PASSWORD="a;b";ENCRYPTED_PASSWORD=x)"),
            "USER=u;PASSWORD=********;ENCRYPTED_PASSWORD=********");
  EXPECT_EQ(MaskedConnectionString("host=/run/db dbname=gis password='a b'"),
            "host=/run/db dbname=gis password=********");
}

TEST(GetDatabaseConnectionStringTest, ReadsAnUploadedConnectionFileCopiedWhereTheServerSaysSo) {
  const TestServer server({{"copyUploads", true}, {"instances", 1}});
  const FileSystemPath file = WriteTestFile("city.gvx", OurConnection(kPassword));
  std::string upload;
  ASSERT_OK(server.Admin().Upload(file, upload));
  EXPECT_TRUE(server.Admin().Connection().CopiesUploads());

  // The first parameter now says that the second is an upload's id and not a connection string;
  // the server finds the file by it.
  const JobOutcome plain =
      server.RunJob("PublishingTools", "GetDatabaseConnectionString", {"UPLOADED_CONNECTION_FILE_ID", upload, ""});
  ASSERT_EQ(plain.status, JobStatus::kSucceeded) << plain.messages;
  EXPECT_THAT(ToText(plain.results.at(0)), HasSubstr("ENCRYPTED_PASSWORD="));
  const JobOutcome json =
      server.RunJob("PublishingTools", "GetDatabaseConnectionString",
                    {"UPLOADED_CONNECTION_FILE_ID", upload, R"({"asJson": true, "decrypt": true})"});
  ASSERT_EQ(json.status, JobStatus::kSucceeded) << json.messages;
  JsonObject properties;
  ASSERT_OK(JsonObject::Parse(ToText(json.results.at(0)), properties));
  EXPECT_EQ(properties["PASSWORD"].Text(), kPassword);
  EXPECT_THAT(server.Log(), Not(HasSubstr("cr;et")));
  // The job's results stay readable by its owner, but no file of the server holds the password in the clear.
  EXPECT_EQ(server.WaitForJob(json.id).results, json.results);
  // Walks everything below the test folder, whatever the file's name or kind, so a new place where
  // the server stores job data is covered without a change here. A file that cannot be read fails
  // the test instead of being passed over.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(TestFolder().Text())) {
    if (!entry.is_regular_file()) continue;
    std::string content;
    ASSERT_OK(FileSystemPath(entry.path().string()).Read(content));
    EXPECT_EQ(content.find("cr;et"), std::string::npos) << entry.path();
  }
}

}  // namespace
}  // namespace zandrel
