/*
 * Makes schema changes that succeed, in whole or in part, and checks what they leave in the
 * database, along with failures that need some earlier change to provoke. Do sends a request whose
 * answer is compared as text, while Ask gives the result and errors for inspection. The tests then
 * look at the database itself through Open, Definition, FieldOf, HasDomain and DatasetNames,
 * rather than rely on the answer. Steps within a test build on each other, so their order matters:
 * a retry with the same name often proves that the failed attempt left nothing behind.
 */
#include "admin_fixture.h"
#include "platform/geodatabase/catalog/replicas.h"

namespace zandrel {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using SchemaChange = AdminFixture;

// Builds the members of a relationship from wells.OBJECTID to visits.kind. Doubled braces are
// literal ones for fmt, so the text ends with the rest followed by one closing brace. The rest
// must not be empty, since a comma stands before it.
std::string Relationship(std::string_view name, std::string_view cardinality, std::string_view rest) {
  return fmt::format(
      "'relationshipClassName':'{}','useExistingTable':false,'relationshipClassDefinition':{{'originDataset':'wells',"
      "'destinationDataset':'visits','isComposite':false,'originPrimaryKey':'OBJECTID','originForeignKey':'kind',"
      "'forwardLabel':'f','backwardLabel':'b','notification':'','cardinality':'KELMRELCARDINALITY{}',{}}}",
      name, cardinality, rest);
}

// Needed for the many-to-many case, and used again to find that relationship when deleting it. It
// has no comma at either end, so callers add their own.
constexpr const char* kDestinationKeys = "'destinationPrimaryKey':'OBJECTID','destinationForeignKey':'visit'";

TEST_F(SchemaChange, CreatesALayerWithEverything) {
  const Answer answer = Ask(
      "createFeatureClass",
      "'dataset':'pipes','datasetsInScope':[],'geometryField':'geom','geometryType':'kelmGeometryPolyline','hasZ':true,"
      "'spatialReference':{'wkid':102100},'enableSync':true,'enableAttachments':true,'fieldDefinitions':[{'name':'size'"
      ","
      "'type':'kelmFieldTypeInteger','nullable':false,'defaultValue':2,"
      "'domain':{'type':'range','name':'sizes','range':[1,9]}}],"
      "'indexDefinitions':[{'name':'by_size','fields':'size'}],'editorTrackingFields':" +
          std::string(kTrackingFields));
  ASSERT_OK(answer.hr) << answer.all_messages;
  std::vector<std::string> members;
  // The order of the members is part of the expectation, not just their presence.
  for (const JsonMember& member : answer.response.Members()) members.push_back(member.name);
  EXPECT_THAT(members, ElementsAre("editFieldsInfo", "datasetView", "attachmentDataset", "attachmentDatasetView",
                                   "primaryKey", "foreignKey", "tableExtent", "domainMap"));
  EXPECT_EQ(answer.response["tableExtent"]["spatialReference"]["wkid"].AsInt(), 102100);

  const TablePtr table = Open("pipes");
  EXPECT_TRUE(table->GetGeometryDef().has_z);
  EXPECT_TRUE(Definition("pipes__ATTACH").replica_tracking);
  Row row = table->NewRow();
  // The new row already holds the default 2 before anything is assigned, so the first insert
  // satisfies both the range and the ban on nulls.
  EXPECT_EQ(row[table->FindField("size")], FieldValue(int64_t{2}));
  EXPECT_OK(table->InsertRow(row));
  // The range is 1 to 9, so 10 is just beyond it; the empty value is null, which 'nullable':false
  // forbids.
  for (const FieldValue& bad : {FieldValue(int64_t{10}), FieldValue()}) {
    row[table->FindField("size")] = bad;
    EXPECT_EQ(table->InsertRow(row), GDB_E_INVALID_VALUE);
  }
}

TEST_F(SchemaChange, ABatchIsCreatedWholeAndDeletedAsFarAsItCanBe) {
  // Ends inside the open array after dataset 'a', so that each use appends a second dataset and
  // closes the brackets. 'a' is correct, and the fault comes after it.
  const std::string batch = "'datasetsInScope':[],'datasets':[{'dataset':'a','fieldDefinitions':[],'enableSync':true},";
  EXPECT_EQ(Ask("createDatasets", batch + "{'dataset':'b','geometryType':'','geometryField':''}]").hr, E_UNEXPECTED);
  EXPECT_TRUE(FAILED(Ask("createDatasets", batch + "{'dataset':'visits','fieldDefinitions':[]}]").hr));
  EXPECT_THAT(DatasetNames(), ElementsAre("visits", "wells"));

  // Creating 'a' works now only because the two failed batches left no table of that name.
  EXPECT_EQ(Do("createDatasets", batch + "{'dataset':'b','fieldDefinitions':[]}]"),
            "{'datasets':[{'dataset':'a'},{'dataset':'b'}]}");
  // The batch entry for 'a' asked for sync, yet its archiving stays off.
  EXPECT_FALSE(Definition("a").archiving);

  // Unlike creation, deletion goes on after a failure: wells and 'a' are gone although the request
  // fails. 'no' is at 0 and 'none' at 3; the empty name at 2 is not reported but still counts as a
  // position.
  const Answer deleted = Ask("deleteDatasets", "'datasets':['no','wells','','none','a']");
  EXPECT_THAT(deleted.errors, ::testing::Contains("Failed to delete datasets starting at index: [0,3]"));
  EXPECT_THAT(DatasetNames(), ElementsAre("b", "visits"));
}

TEST_F(SchemaChange, ARefusedDeletionKeepsAttachmentsAndHistory) {
  Do("enableAttachments", "'dataset':'wells'");
  Do("enableSync", "'datasets':['wells']");
  Replica replica{.name = "field", .layers = {{.dataset = "wells"}}};
  // The registered replica is what stands in the way of the deletion; once it is unregistered, the
  // same request succeeds.
  ASSERT_OK(RegisterReplica(*Connect(), replica));
  const std::string before = Schema();
  EXPECT_EQ(Ask("deleteFeatureClass", "'dataset':'wells'").errors.at(0), "ERROR: Dataset can not be deleted.");
  EXPECT_EQ(Schema(), before);

  ASSERT_OK(UnregisterReplica(*Connect(), replica.id));
  Do("deleteFeatureClass", "'dataset':'wells'");
  EXPECT_THAT(DatasetNames(), ElementsAre("visits"));
}

TEST_F(SchemaChange, ANewFieldSharesADomainOnlyWithinTheService) {
  Do("addDomains", KindDomain("wells", "kinds", 3));
  // The scope is inserted as given, so callers supply the quotes and commas, and it fills the
  // first placeholder although it is the second parameter.
  const auto add = [](std::string_view name, std::string_view scope) {
    return Do("addFields", fmt::format("'dataset':'visits','datasetsInScope':[{}],'fieldDefinitions':[{{'name':'{}',"
                                       "'type':'kelmFieldTypeInteger',"
                                       "'domain':{{'type':'range','name':'kinds','range':[1,3]}}}}]",
                                       scope, name));
  };
  // The domain asked for equals the one on wells, but wells is outside this scope, so visits gets
  // a copy, kinds_1. With wells in scope, in whatever case, field b shares 'kinds' itself.
  EXPECT_EQ(add("a", "'visits'"), "{'domainMap':[{'originalDomainName':'kinds','createdDomainName':'kinds_1'}]}");
  add("b", "'WELLS','visits'");
  EXPECT_EQ(FieldOf("visits", "a").domain, "kinds_1");
  EXPECT_EQ(FieldOf("visits", "b").domain, "kinds");
}

TEST_F(SchemaChange, ASecondGlobalIdIsPassedOverAndAKeptFieldIsAFailure) {
  Do("addFields",
     "'dataset':'visits','datasetsInScope':[],'fieldDefinitions':[{'name':'a','type':'kelmFieldTypeGlobalID'},"
     "{'name':'b','type':'kelmFieldTypeGlobalID'},{'name':'c','type':'kelmFieldTypeDate','required':true}]");
  EXPECT_THAT(FieldNames("visits"), ElementsAre("OBJECTID", "name", "kind", "a", "c"));

  // OBJECTID cannot be deleted and makes the call fail, but the fields after it still go, 'c'
  // included although it was created as required. An unknown name, by contrast, stops the whole
  // request.
  EXPECT_EQ(Ask("deleteFields", "'dataset':'visits','fieldNames':['OBJECTID','c','name']").hr, E_FAIL);
  EXPECT_THAT(FieldNames("visits"), ElementsAre("OBJECTID", "kind", "a"));
}

TEST_F(SchemaChange, ANewFieldThatCannotBeNullFillsTheRowsThatExist) {
  const std::string add =
      "'dataset':'visits','datasetsInScope':[],'fieldDefinitions':[{'name':'a','type':'kelmFieldTypeInteger',"
      "'nullable':false";
  // Existing rows would have no value for the field. The retry adds the same name with a default,
  // so the failed attempt must not have left the column.
  EXPECT_EQ(Ask("addFields", add + "}]").errors.at(0), "ERROR: Adding field to the table failed.");
  Do("addFields", add + ",'defaultValue':4}]");
  Row row;
  ASSERT_OK(Open("visits")->GetRow(1, row));
  EXPECT_EQ(row.back(), FieldValue(int64_t{4}));
}

TEST_F(SchemaChange, IndexesAreAddedRebuiltAndDeleted) {
  const std::string before = Schema();
  const char* add = "'dataset':'wells','indexDefinitions':[{'name':'both','fields':'name,kind','isUnique':true}]";
  Do("addIndexes", add);
  std::vector<Index> indexes;
  ASSERT_OK(Open("wells")->GetIndexes(indexes));
  // FieldsAre matches by position and needs one matcher for each member of Index, so a member
  // added there breaks this line.
  EXPECT_THAT(indexes.back(), ::testing::FieldsAre("both", ElementsAre("name", "kind"), false, true));
  EXPECT_EQ(Ask("addIndexes", add).errors.at(0), "ERROR: Wrong index definitions.");

  Do("rebuildSpatialIndex", "'dataset':'wells'");
  // The index was added as 'both', so names are matched without regard to case. The schema then
  // has to equal the one from before, rebuilt spatial index included.
  Do("deleteIndexes", "'dataset':'wells','indexNames':['BOTH']");
  EXPECT_EQ(Schema(), before);
}

TEST_F(SchemaChange, DomainsAreSharedCopiedUpdatedAndDeleted) {
  Do("addDomains", KindDomain("wells", "kinds", 3));
  // A different range under a name already in use gives a numbered copy. Once the update makes the
  // ranges equal again, visits returns to 'kinds' and the unused copy disappears.
  EXPECT_THAT(Do("addDomains", KindDomain("visits", "kinds", 4)), HasSubstr("'createdDomainName':'kinds_1'"));
  Do("updateDomains", KindDomain("visits", "kinds", 3));
  EXPECT_EQ(FieldOf("visits", "kind").domain, "kinds");
  EXPECT_FALSE(HasDomain("kinds_1"));
  EXPECT_THAT(Do("addDomains", KindDomain("visits", "kinds", 3)), HasSubstr("'createdDomainName':'kinds'"));

  // The last argument narrows the scope to wells, while visits uses the domain too, so changing it
  // would reach a dataset outside the service.
  EXPECT_THAT(Ask("updateDomains", KindDomain("wells", "kinds", 7, "'wells'")).errors.at(0),
              HasSubstr("beyond the scope"));
  Do("updateDomains", KindDomain("wells", "kinds", 8));
  Domain domain;
  ASSERT_OK(FindDomain(*Connect(), "kinds", domain));
  EXPECT_EQ(domain.maximum, FieldValue(int64_t{8}));

  // Deleting takes the domain off the field named in the request; the domain itself goes when its
  // last field, here in visits, lets go of it.
  Do("deleteDomains", KindDomain("wells", "kinds", 8));
  EXPECT_EQ(FieldOf("wells", "kind").domain, "");
  EXPECT_TRUE(HasDomain("kinds"));
  Do("deleteDomains", KindDomain("visits", "kinds", 8));
  EXPECT_FALSE(HasDomain("kinds"));
}

TEST_F(SchemaChange, AFailedDomainChangeKeepsTheDomainsThatWereThere) {
  Do("addDomains", KindDomain("wells", "kinds", 3));
  // A domain of coded values, so a range under the same name can neither replace nor share it.
  ASSERT_OK(AddDomain(*Connect(), {.name = "words", .coded_values = {{"a", "A"}}}));
  EXPECT_TRUE(FAILED(Ask("updateDomains", KindDomain("wells", "words", 3)).hr));
  // A domain without a name is refused only when it is to be stored, after the wells have changed.
  const std::string nameless =
      "}]},{'dataset':'visits','fieldDomains':[{'field':'kind','domain':{'type':'range','name':'','range':[1,2]}}]}]";
  // The two names take different paths: 'kinds' would raise the maximum of an existing domain to
  // 8, and 'sizes' would create a domain and move wells.kind to it. Both must be undone when
  // visits fails.
  for (const char* name : {"kinds", "sizes"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(FAILED(Ask("updateDomains", ReplaceAll(KindDomain("wells", name, 8), "}]}]", nameless)).hr));
    Domain kinds;
    ASSERT_OK(FindDomain(*Connect(), "kinds", kinds));
    EXPECT_EQ(kinds.maximum, FieldValue(int64_t{3}));
    EXPECT_EQ(FieldOf("wells", "kind").domain, "kinds");
    EXPECT_FALSE(HasDomain("sizes"));
  }

  // Opened only now, since the updates above need wells free to reach their later fault. A copy
  // named words_1 would be the way round the clash, and must not remain when wells cannot be
  // changed.
  const TablePtr held = Open("wells");
  EXPECT_EQ(Ask("addDomains", KindDomain("wells", "words", 3)).hr, E_FAIL);
  EXPECT_EQ(FieldOf("wells", "kind").domain, "kinds");
  EXPECT_TRUE(HasDomain("words"));
  EXPECT_FALSE(HasDomain("words_1"));
}

TEST_F(SchemaChange, RelationshipClassesAreFoundByTheirKeys) {
  EXPECT_EQ(Do("createRelationshipClass", Relationship("one", "ONETOMANY", "'isAttributed':false")), "{}");
  Do("createRelationshipClass", Relationship("two", "ONETOMANY", "'isAttributed':false"));
  EXPECT_THAT(
      Do("createRelationshipClass",
         Relationship("links", "MANYTOMANY",
                      std::string(kDestinationKeys) +
                          ",'isAttributed':true,'fieldDefinitions':[{'name':'note','type':'kelmFieldTypeString'}]")),
      HasSubstr("{'name':'note','alias':'note','type':'kelmFieldTypeString','editable':true,'nullable':true,"
                "'domain':null,'length':255}"));

  // Left open so that the destination keys can be added. Without them, 'one' and 'two' match and
  // are reported as ambiguous, while 'links' is not listed though its origin keys are the same;
  // with them, 'links' is found.
  const std::string keys =
      "'relationshipDatasetsAndKeys':{'originDataset':'WELLS','destinationDataset':'visits',"
      "'originPrimaryKey':'objectid','originForeignKey':'kind'";
  EXPECT_EQ(Ask("deleteRelationshipClass", keys + "}").errors.at(0),
            "ERROR: multiple relationships match request: db.gvx.one, db.gvx.two");
  Do("deleteRelationshipClass", "'relationshipClassName':'one'");
  Do("deleteRelationshipClass", keys + "}");
  EXPECT_THAT(DatasetNames(), ElementsAre("links", "visits", "wells"));
  Do("deleteRelationshipClass", keys + "," + kDestinationKeys + "}");
  EXPECT_THAT(DatasetNames(), ElementsAre("visits", "wells"));
}

TEST_F(SchemaChange, AnExistingTableStaysOneUntilItsRelationshipIsSound) {
  Do("createTable",
     "'dataset':'links','datasetsInScope':[],'fieldDefinitions':[{'name':'kind','type':'kelmFieldTypeInteger'},"
     "{'name':'visit','type':'kelmFieldTypeInteger'}]");
  // The quotes in the patterns matter: replacing 'visits' with its quotes leaves the key field
  // 'visit' alone. The misspelt destination must fail before the table is turned into a
  // relationship, or the corrected request after it would be refused as a duplicate.
  const std::string request =
      ReplaceAll(Relationship("links", "MANYTOMANY", std::string(kDestinationKeys) + ",'isAttributed':true"),
                 "'useExistingTable':false", "'useExistingTable':true");
  EXPECT_EQ(Ask("createRelationshipClass", ReplaceAll(request, "'visits'", "'vists'")).errors.at(0),
            "ERROR: Destination dataset name not found.");
  EXPECT_THAT(Do("createRelationshipClass", request), HasSubstr("'name':'visit'"));
  EXPECT_EQ(Ask("createRelationshipClass", request).errors.at(0),
            "ERROR: Relationship class with the same name does exist.");
}

}  // namespace
}  // namespace zandrel
