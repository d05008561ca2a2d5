/*
 * Checks the admin JSON generated for a hosted feature service. The fixture saves a map document
 * with one layer, and Generate opens it through in-process servers, combines it with the given
 * configuration properties and the managed workspace, and fills the document that the tests
 * inspect. Capabilities go in and come back through a string held by reference. The last tests
 * call single steps of the generator without a map.
 */
#include "publishing/mapservice/definition/zds_admin_json.h"

#include "platform/geodatabase/connection_string.h"
#include "platform/geodatabase/sample_geodatabase.h"

namespace zandrel {
namespace {

JsonObject Json(std::string_view text) {
  JsonObject value;
  EXPECT_OK(JsonObject::Parse(text, value));
  return value;
}

// The wells of the managed store as a hosted feature service, with one template that names a field the table lacks.
class ZdsAdminJsonTest : public SampleGeodatabase {
 protected:
  void SetUp() override {
    // The base comes first: the file and the workspace used below belong to it.
    SampleGeodatabase::SetUp();
    std::string connection;
    ASSERT_OK(BuildConnectString(EnterpriseConnection(File()), connection));
    const JsonObject own = Json(R"({"templates": [
        {"name": "Well", "prototype": {"attributes": {"NAME": "x", "status": "dry"}}}, {"name": "Bare"}]})");
    Layer wells{.id = 0,
                .name = "Wells",
                .data = {.dataset = "Wells", .connection_string = connection},
                .service_definition = own};
    // Because forward is false, the generated definition must give the direction as "reverse".
    const GeographicTransformation shift{
        .wkid = 1612, .from = SpatialReference::Wgs84(), .to = SpatialReference::WebMercator(), .forward = false};
    ASSERT_OK(MapDocument{{Map{.layers = {wells}, .datum_transformations = {shift}}}}.Save(TestFolder() / "wells.msd"));
    manifest_.configurations = {ServiceConfiguration("", Json(R"({"serviceName": "Town", "type": "FeatureServer"})"))};
  }

  HRESULT Generate(const char* properties, JsonObject& document, std::string capabilities = "") {
    ZdsDefinitionInputs inputs{.manifest = &manifest_,
                               .configuration = ServiceConfiguration("", Json(properties)),
                               .managed_workspace = workspace_};
    // An ASSERT macro cannot be used here, since it returns without a value and this method
    // returns an HRESULT.
    EXPECT_OK(OpenInProcessServers(TestFolder() / "wells.msd", {}, inputs.servers));
    inputs.preferred_time_reference = preferred_;
    // Kept in a member because the generator writes to it: a test can read the result after the
    // temporary generator is gone.
    capabilities_ = std::move(capabilities);
    return ZdsAdminJson(std::move(inputs), capabilities_).Generate("/enterpriseDatabases/Managed", document);
  }

  ServiceManifest manifest_;
  // When unset, the document has no "preferredTimeReference" at all.
  std::optional<TimeReference> preferred_;
  std::string capabilities_;
};

TEST_F(ZdsAdminJsonTest, NamesTheManagedStoreAndCarriesTheConfigurationIntoServiceAndLayers) {
  preferred_ = TimeReference{"Europe/Oslo", false};
  JsonObject document;
  // The properties are strings: "TRUE" must be read without regard to case, and "12.5" must come
  // out as a number.
  ASSERT_OK(Generate(R"({"properties": {"enableZDefaults": "TRUE", "zDefaultValue": "12.5",
                                        "isFerrowService": "true"}})",
                     document, "Query,Sync"));
  const JsonObject database = document["adminServiceInfo"]["database"].Members();
  // The whole object is compared, so connection attributes beside the data source would fail the
  // test.
  EXPECT_EQ(JsonValue(database), Json(R"({"datasource": {"name": "/enterpriseDatabases/Managed"}})"));
  EXPECT_EQ(document["preferredTimeReference"],
            Json(R"({"timeZone": "Europe/Oslo", "respectsDaylightSaving": false})"));
  EXPECT_EQ(document["isFerrowService"], true);
  const JsonArray transformations = document["datumTransformations"].Elements();
  ASSERT_EQ(transformations.Size(), 1u);
  EXPECT_EQ(transformations[0]["wkid"], 1612);
  EXPECT_EQ(transformations[0]["transformDirection"], "reverse");
  for (const JsonValue& object : {JsonValue(document), document["layers"].Elements()[0]}) {
    EXPECT_EQ(object["capabilities"], "Query,Sync");
    EXPECT_EQ(object["enableZDefaults"], true);
    EXPECT_EQ(object["zDefault"], 12.5);
    EXPECT_EQ(object["allowUpdateWithoutMValues"], true);  // Absent: a hosted service allows it.
  }
  // This flag belongs to the service alone and is not copied to its layers.
  EXPECT_FALSE(document["layers"].Elements()[0].Members().Has("isFerrowService"));
}

TEST_F(ZdsAdminJsonTest, DefaultsAndRefusals) {
  JsonObject document;
  // "yes" is not accepted as true, so the Z defaults stay off without an error.
  ASSERT_OK(Generate(R"({"properties": {"enableZDefaults": "yes", "allowUpdateWithoutMValues": "FALSE",
                                        "isFerrowService": "false"}})",
                     document));
  // No capabilities were passed, so the generator chose these and wrote them back to the caller's
  // string.
  EXPECT_EQ(capabilities_, "Query,Editing");
  EXPECT_EQ(document["capabilities"], "Query,Editing");
  EXPECT_EQ(document["enableZDefaults"], false);
  EXPECT_EQ(document["zDefault"], 0.0);  // The generator's own.
  EXPECT_EQ(document["allowUpdateWithoutMValues"], false);
  // A false flag is left out of the document rather than written as false.
  EXPECT_EQ(document["isFerrowService"], JsonValue());
  EXPECT_FALSE(document.Has("preferredTimeReference"));

  // Unlike an unknown flag value, a default Z that is not a number fails the call.
  EXPECT_TRUE(FAILED(Generate(R"({"properties": {"zDefaultValue": "abc"}})", document)));
  EXPECT_EQ(Generate(R"({"type": "FeatureServer"})", document), E_FAIL);  // No properties at all.
}

TEST_F(ZdsAdminJsonTest, DropsTemplateAttributesThatNoFieldHas) {
  JsonObject document;
  ASSERT_OK(Generate(R"({"properties": {}})", document));
  const JsonArray templates = document["layers"].Elements()[0]["templates"].Elements();
  // The table has a NAME field but no "status", so only that attribute goes.
  EXPECT_EQ(templates[0]["prototype"]["attributes"], Json(R"({"NAME": "x"})"));
  // A template without a prototype stays as it is, and no empty prototype is added.
  EXPECT_EQ(templates[1], Json(R"({"name": "Bare"})"));
}

TEST(ZdsAdminJson, UnqualifiesFieldNamesOnlyWhenTheyNameADatabase) {
  WorkspacePtr workspace;
  ASSERT_OK(Workspace::Create(WorkspaceKind::kEnterprise, TestFolder() / "m.gpkg", workspace));
  std::string capabilities;
  const ZdsAdminJson with_store({.managed_workspace = workspace}, capabilities);
  const JsonArray fields = Json(R"({"f": [{"name": "db.owner.parcels.area", "alias": "owner.parcels.area",
                                           "modelName": "db.o.t.Model"}, 7]})")["f"]
                               .Elements();
  // The elements are changed in place. Four parts, as in "db.owner.parcels.area", are cut to
  // "area"; the three parts of the alias name no database and stay. The 7 is not an object and is
  // passed over.
  ASSERT_OK(with_store.UnqualifyFieldNames(fields));
  EXPECT_EQ(fields[0], Json(R"({"name": "area", "alias": "owner.parcels.area", "modelName": "Model"})"));

  const ZdsAdminJson without_store({}, capabilities);
  // Without a managed workspace the call fails instead of leaving the names as they are.
  EXPECT_EQ(without_store.UnqualifyFieldNames(fields), E_FAIL);
  EXPECT_FALSE(ZdsAdminJson::FindFieldByName(JsonArray(), "a"));
}

TEST(ZdsAdminJson, KeepsTheConnectionOutOfItsLogText) {
  const JsonObject document = Json(R"({"adminServiceInfo": {"database": {"connectionAttributes":
      {"connectionString": "PASSWORD=secret"}}}})");
  EXPECT_EQ(ZdsAdminJson::LoggableText(document).find("secret"), std::string::npos);
  EXPECT_NE(document.ToString().find("secret"), std::string::npos);  // The document itself keeps it.
}

}  // namespace
}  // namespace zandrel
