/*
 * Sends schema administration requests that must be refused, and checks both the error they report
 * and that the database stays as it was. Rows of operation, request members and expected error go
 * through ExpectRefused, which reads the schema before the first request and compares it after the
 * last. The test of the database connection calls Send directly, because it has to leave out or
 * spoil the connection info itself. Another test keeps a table open so that schema locks fail. The
 * last one runs a request as a server job, which succeeds once and is refused when repeated.
 */
#include "admin_fixture.h"
#include "support/test_server.h"

namespace zandrel {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

class AdminRequest : public AdminFixture {
 protected:
  // The members are the inside of a JSON object without its braces, and may be empty. The error is
  // a fragment: it has to occur within one of the reported errors, with the same case, so a row
  // can leave out a prefix or a variable tail.
  struct Refusal {
    std::string operation;
    std::string members;
    std::string error;
  };

  // Asks for the operations one after another against the same database, so a row may rely on the
  // earlier rows having changed nothing. A refusal means a failed result, a matching error and a
  // null response together; a partly filled response fails the test.
  static void ExpectRefused(const std::vector<Refusal>& refusals) {
    const std::string before = Schema();
    for (const auto& [operation, members, error] : refusals) {
      // Names the row in any failure below, since the expectations share the same source lines for
      // the whole table.
      SCOPED_TRACE(operation + " " + members);
      const Answer answer = Ask(operation, members);
      EXPECT_TRUE(FAILED(answer.hr));
      EXPECT_THAT(answer.errors, ::testing::Contains(HasSubstr(error)));
      EXPECT_TRUE(answer.response.IsNull());
      // This is the password used in the connection string of NeedsADatabaseThatOpens; no message,
      // error or otherwise, may repeat it.
      EXPECT_THAT(answer.all_messages, Not(HasSubstr("hunter2")));
    }
    // Compared once, after the loop, so a difference tells that some row changed the schema but
    // not which one. To find it, shorten the table.
    EXPECT_EQ(Schema(), before);
  }
};

TEST_F(AdminRequest, NeedsADatabaseThatOpens) {
  // The request has no databaseConnectionInfo at all, which is reported differently from the empty
  // object tried next.
  const Answer unnamed = Send("enableSync", {{"datasets", JsonArray{}}});
  EXPECT_EQ(unnamed.errors.at(0), "ERROR: DatabaseConnectionInfo property not present in the request.");
  EXPECT_THAT(unnamed.all_messages, HasSubstr("LastUpdatedTime@"));

  // An empty object passes the check for presence and fails as a connection string. The specific
  // error comes first and the general one second, the reverse of the order for a missing file
  // below.
  const Answer unknown = Send("enableSync", Json("'databaseConnectionInfo':{}"));
  EXPECT_EQ(unknown.errors.at(0), "ERROR: Wrong database connection connection info string.");
  EXPECT_EQ(unknown.errors.at(1), MessageText(Message::kCannotReadParameter));

  const std::string gone = (TestFolder() / "gone.gpkg").Text();
  const Answer missing = Send("enableSync", Json("'datasets':[],'databaseConnectionInfo':{'connectionString':"
                                                 "'USER=gvx;PASSWORD=hunter2;DATABASE=" +
                                                 gone + "'}"));
  EXPECT_TRUE(FAILED(missing.hr));
  // ElementsAre also fixes the number of errors, so a third one that quoted the connection string
  // would fail here.
  EXPECT_THAT(missing.errors, ElementsAre(MessageText(Message::kCannotReadParameter),
                                          "ERROR: The database '" + gone + "' does not exist."));
  EXPECT_THAT(missing.all_messages, Not(HasSubstr("hunter2")));
  // The attempt to open must not create the file, or a second request with the same mistyped path
  // would find a database.
  EXPECT_FALSE(FileSystemPath(gone).Exists());
}

TEST_F(AdminRequest, ABadOneChangesNothing) {
  // These fragments are joined into the rows below. Those that end in a colon or an open bracket
  // need a value and the closing brackets from the row that uses them.
  const std::string layer = "'dataset':'x','datasetsInScope':[],'geometryField':'g','fieldDefinitions':[],";
  const std::string add = "'dataset':'wells','datasetsInScope':[],'fieldDefinitions':";
  const std::string good = "{'name':'depth','type':'kelmFieldTypeDouble'}";
  const std::string domains = "'datasetsInScope':[],'datasetDomainsArray':[{'dataset':'wells','fieldDomains':";
  const std::string table = "'dataset':'x','datasetsInScope':[],'fieldDefinitions':";
  const std::string range = "'domain':{'type':'range','name':'kinds','range':[1,3]}";
  // A correct field that brings a domain with it. Placed before a faulty item, it gives the
  // operation something to undo: the field or table and the domain 'kinds'.
  const std::string limited = "{'name':'size','type':'kelmFieldTypeInteger'," + range + "}";
  // Many rows put a correct item before a faulty one, as in 'wells','wells','nope' or two indexes
  // both named 'a', so that stopping at the fault is not enough and earlier work must not remain.
  // ENABLESYNC gets as far as the dataset check and VISITS collides with visits, so neither name
  // depends on case. The feature class and table deletions are not interchangeable: visits is not
  // found as a feature class, nor wells as a table.
  ExpectRefused({
      {"explode", "", "ERROR: Operation is not supported."},
      {"ENABLESYNC", "", "ERROR: Dataset property not present in the request."},
      {"enableSync", "'datasets':[3]", "EnableSync internal error."},
      {"disableReplicaTracking", "'datasets':['nope']", "Dataset nope not found."},
      {"enableAttachments", "'dataset':'wells; DROP TABLE visits'", "ERROR: Table not found."},
      {"enableSync", "'datasets':['wells','wells','nope']", "EnableSync: dataset name not found."},
      {"enableEditorTracking", EnableTracking({"wells", "nope"}), "Dataset nope not found."},
      {"enableEditorTracking", "'datasetFields':[],'requestContext':{}", "serverLoggedInUser not found."},
      {"enableEditorTracking", ReplaceAll(EnableTracking({"wells"}), "'Editor'", "'x=1;--'"), "EnableFields failed."},
      {"createTable", "", "ERROR: dataset property not present in the request."},
      {"createTable", "'dataset':'VISITS'", "ERROR: Table already exists."},
      {"createTable", "'dataset':'x'", "ERROR: Missing datasets in scope."},
      {"createTable", "'dataset':'a b','datasetsInScope':[],'fieldDefinitions':[]", "Creating feature class failed."},
      {"createTable", "'dataset':'x','datasetsInScope':[],'fieldDefinitions':[" + good + "," + good + "]",
       "ERROR: Fields validation failed."},
      {"createTable", table + "[" + limited + ",{'name':'b'}]", "ERROR: Inconsistency in the Field Definitions found."},
      {"createTable", table + "[" + limited + "],'enableSync':true,'enableAttachments':true,'editorTrackingFields':{}",
       "ERROR: Enable Editor Tracking operation failed."},
      {"createDatasets", "'datasets':[{" + table + "[" + limited + "]},7]", "ERROR: Missing dataset."},
      {"createFeatureClass", layer + "'geometryType':'blob','spatialReference':{}", "Creating fields failed."},
      {"createFeatureClass", layer + "'geometryType':'kelmGeometryPoint','spatialReference':{'wkid':1}",
       "ERROR: Creating spatial reference failed."},
      {"deleteFeatureClass", "'dataset':'visits'", "ERROR: Dataset not found."},
      {"deleteTable", "'dataset':'wells'", "ERROR: Table not found."},
      {"addFields", add + "[{'name':'name'},{'name':'kind'}]", "ERROR: Field name collisions found: name, kind."},
      {"addFields", add + "[" + good + ",{'name':'b'}]", "ERROR: Field creation failed."},
      {"addFields", add + "[" + limited + ",{'name':'b','type':'kelmFieldTypeInteger','defaultValue':'many'}]",
       "ERROR: Inconsistency in the Field Definitions found."},
      {"deleteFields", "'dataset':'wells','fieldNames':['name','nope']", "ERROR: Field name not found."},
      {"addIndexes", "'dataset':'wells','indexDefinitions':[{'name':'a','fields':'name'},{'name':'b','fields':'no'}]",
       "ERROR: Wrong index definitions."},
      {"addIndexes", "'dataset':'wells','indexDefinitions':[{'name':'a','fields':'name'},{'name':'a','fields':'kind'}]",
       "ERROR: Index creation failed."},
      {"deleteIndexes", "'dataset':'wells','indexNames':[]", "ERROR: Wrong input parameters."},
      {"deleteIndexes", "'dataset':'wells','indexNames':['Shape_INDEX','no']", "ERROR: Index name not found."},
      {"rebuildSpatialIndex", "'dataset':'visits'", "ERROR: Spatial index not found."},
      {"addDomains", "'datasetDomainsArray':[]", "ERROR: Service datasets not present in the request."},
      {"deleteDomains", "'datasetsInScope':[1]", "ERROR: The service datasets property is wrong."},
      {"addDomains", domains + "[{'field':'kind','typeId':1}]}]", "types or subtypes are not supported."},
      {"addDomains", domains + "[{'field':'kind','domain':null}]}]", "ERROR: Domain property is null for field: kind"},
      {"addDomains", domains + "[{'field':'kind'," + range + "},{'field':'name','domain':{'name':'b'}}]}]", "domain"},
      {"addDomains",
       ReplaceAll(KindDomain("wells", "kinds", 3), "}]}]",
                  "}]},{'dataset':'visits','fieldDomains':[{'field':'kind','domain':{'type':'range','name':'',"
                  "'range':[1,2]}}]}]"),
       "A domain needs a name."},
      {"deleteDomains", KindDomain("wells", "kinds", 3), "ERROR: Domain does not exist: kinds"},
      {"deleteRelationshipClass", "", "relationshipClassName or relationshipDatasetsAndKeys property not present"},
      {"deleteRelationshipClass", "'relationshipDatasetsAndKeys':{'originDataset':'a','destinationForeignKey':'k'}",
       "parameter: destinationDataset, originPrimaryKey, originForeignKey, destinationPrimaryKey"},
  });
}

TEST_F(AdminRequest, ATableInUseCannotBeChanged) {
  // The handle has to live until ExpectRefused returns; releasing it earlier would let these
  // otherwise valid requests through.
  const TablePtr held = Open("wells");
  const std::string no_lock = "ERROR: kelmExclusiveSchemaLock can not be acquired.";
  // Puts an entry for visits, which is not held, ahead of the one for wells. The refusal then
  // comes at the second dataset, and a domain already given to visits has to be taken back. The
  // sync and replica rows use the same order.
  const std::string both = ReplaceAll(KindDomain("wells", "kinds", 3), "Array':[",
                                      "Array':[{'dataset':'visits','fieldDomains':[{'field':'kind','domain':"
                                      "{'type':'range','name':'kinds','range':[1,3]}}]},");
  ExpectRefused({
      {"addFields", "'dataset':'wells','datasetsInScope':[],'fieldDefinitions':[]", no_lock},
      {"deleteFields", "'dataset':'wells','fieldNames':['name']", no_lock},
      {"addIndexes", "'dataset':'wells','indexDefinitions':[{'name':'a','fields':'name'}]", no_lock},
      {"deleteIndexes", "'dataset':'wells','indexNames':['Shape_INDEX']", no_lock},
      {"rebuildSpatialIndex", "'dataset':'wells'", no_lock},
      {"enableAttachments", "'dataset':'wells'", "ERROR: GlobalIDs can not be added."},
      {"enableSync", "'datasets':['visits','wells']", "ERROR: GlobalIDs can not be added."},
      {"enableReplicaTracking", "'datasets':['visits','wells']", "ERROR: Failed to acquire exclusive lock."},
      {"enableEditorTracking", EnableTracking({"wells"}), "kelmExclusiveSchemaLock can not be ACQUIRED."},
      {"addDomains", both, "another connection has it open"},
      {"updateDomains", both, "another connection has it open"},
      {"deleteFeatureClass", "'dataset':'wells'", "ERROR: Dataset can not be deleted."},
  });
}

TEST(AdminJob, ChangesTheServersManagedDatabase) {
  const TestServer server;
  const std::string request =
      R"({"databaseConnectionInfo": {"useManaged": false}, "dataset": "notes", "datasetsInScope": [],)"
      R"( "fieldDefinitions": [], "enableAttachments": true})";
  const JobOutcome created = server.RunJob("PublishingTools", "ManageFeatureService", {"createTable", request});
  // Stops the test here on failure, because the next line reads the first result, which a failed
  // job need not have.
  ASSERT_EQ(created.status, JobStatus::kSucceeded) << created.messages;
  EXPECT_THAT(ToText(created.results.at(0)), HasSubstr("notes__ATTACH"));

  // The identical request now fails because the table exists, which shows that the first job's
  // change outlived that job.
  const JobOutcome again = server.RunJob("PublishingTools", "ManageFeatureService", {"createTable", request});
  EXPECT_EQ(again.status, JobStatus::kFailed);
  EXPECT_THAT(again.messages, HasSubstr("ERROR: Table already exists."));
}

}  // namespace
}  // namespace zandrel
