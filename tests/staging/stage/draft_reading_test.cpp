/*
 * Turns short manifest texts into service drafts and checks what staging reads from them and which
 * version it then picks. DraftOf feeds the tests of ReadDraftFacts, whose refusals are told apart
 * by the text left in GetErrorDescription. The conversions, the portal's limit and the choice of a
 * version work on plain values, without a draft.
 */
#include "staging/stage/draft_reading.h"

#include "support/testing.h"

namespace zandrel::staging {
namespace {

using ::testing::HasSubstr;

// Doubled braces are fmt's way to write single ones, so {"kind": 1} becomes {"manifest": {"kind":
// 1}}; braces inside the argument are copied as they stand. The checks are the non-fatal kind,
// since a fatal one cannot leave a function that returns a value.
ServiceDraft DraftOf(std::string_view manifest) {
  JsonObject json;
  EXPECT_OK(JsonObject::Parse(fmt::format(R"({{"manifest": {}}})", manifest), json));
  ServiceDraft draft;
  EXPECT_OK(ServiceDraft::FromJson(json, draft));
  return draft;
}

TEST(DraftReading, ServiceTypesMatchTheirTextExactly) {
  EXPECT_EQ(ServiceTypeFromText("MapServer", false), ServiceType::kMap);
  EXPECT_EQ(ServiceTypeFromText("GPServer", false), ServiceType::kGP);
  EXPECT_EQ(ServiceTypeFromText("FeatureServer", false), ServiceType::kFeature);
  // With the flag set, the same text means a vector tile service. Unknown or wrongly cased text
  // gives nullopt, not a default type.
  EXPECT_EQ(ServiceTypeFromText("FeatureServer", true), ServiceType::kVectorTile);
  EXPECT_EQ(ServiceTypeFromText("VectorTileServer", false), ServiceType::kVectorTile);
  EXPECT_EQ(ServiceTypeFromText("mapserver", false), std::nullopt);
  EXPECT_EQ(ServiceTypeFromText("", false), std::nullopt);
}

TEST(DraftReading, ReadsWhatTheDraftSaysOfItsTarget) {
  DraftFacts facts;
  ASSERT_OK(ReadDraftFacts(DraftOf(R"({"kind": 5, "serverType": 1,
      "properties": {"CallingContext": 2, "PortalVersion": "7.0", "IsPortal": "TRUE", "tvxServerVersion": "10.7.1",
                     "serverRunTimeVersion": 203, "cookTilesLocally": "true", "portalURL": "https://p/"},
      "itemInfo": {"name": "Streets"},
      "resources": [{"name": "Roads"}],
      "configurations": [{"folderName": "", "service": {"serviceName": "Roads", "type": "FeatureServer"}}]})"),
                           facts));
  EXPECT_EQ(facts.calling_context, CallingContext::kPublishing);
  EXPECT_EQ(facts.server_type, ServerType::kHostingServer);
  // The configuration says FeatureServer; it is cookTilesLocally, given as the text "true", that
  // makes this a vector tile service.
  EXPECT_EQ(facts.service_type, ServiceType::kVectorTile);
  EXPECT_EQ(facts.manifest_version, 203);
  EXPECT_TRUE(facts.cook_tiles_locally);
  EXPECT_EQ(facts.portal_url, "https://p/");
  EXPECT_EQ(facts.portal_version, "7.0");
  EXPECT_EQ(facts.is_portal, true);
  EXPECT_EQ(facts.server_version, 10.7);
  EXPECT_EQ(facts.configuration_name, "Roads");
  // The name in itemInfo wins over the configuration's serviceName, which is kept beside it as
  // configuration_name.
  EXPECT_EQ(facts.service_name, "Streets");
}

TEST(DraftReading, WithoutBothPortalTextsThePortalIsNotKnown) {
  DraftFacts facts;
  // IsPortal is a JSON boolean here, not text, and that is enough to drop the version beside it:
  // the two are taken together or not at all.
  ASSERT_OK(ReadDraftFacts(DraftOf(R"({"properties": {"PortalVersion": "7.0", "IsPortal": true},
      "configurations": [{"service": {"serviceName": "Roads", "type": "MapServer"}}]})"),
                           facts));
  EXPECT_EQ(facts.portal_version, std::nullopt);
  EXPECT_EQ(facts.calling_context, CallingContext::kUnknown);
  EXPECT_EQ(facts.server_version, 0);
}

TEST(DraftReading, RefusesADraftThatCannotBeStaged) {
  const struct {
    // Every case fails with the same E_FAIL, so only the fragment of the message shows which check
    // refused the draft.
    const char *manifest, *error;
  } cases[] = {
      {R"({"kind": 3, "configurations": [{"service": {"serviceName": "R", "type": "MapServer"}}]})", "kind 3"},
      {R"({"kind": 1})", "no service configuration"},
      {R"({"resources": [{"name": "Other"}],
          "configurations": [{"service": {"serviceName": "R", "type": "MapServer"}}]})",
       "'Other'"},
      {R"({"configurations": [{"service": {"serviceName": "R"}}]})", "no type"},
      {R"({"configurations": [{"service": {"serviceName": "R", "type": "mapserver"}}]})", "'mapserver'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.manifest);
    DraftFacts facts;
    EXPECT_EQ(ReadDraftFacts(DraftOf(c.manifest), facts), E_FAIL);
    EXPECT_THAT(GetErrorDescription(), HasSubstr(c.error));
  }
}

TEST(DraftReading, ReleasesAreNumbersOfTheirFirstTwoParts) {
  // The comparison is exact: "10.7.1" has to give the very double that the literal 10.7 gives, not
  // a value close to it.
  EXPECT_EQ(CreateSimpleVersion("10.7.1"), 10.7);
  EXPECT_EQ(CreateSimpleVersion("10.6"), 10.6);
  EXPECT_EQ(CreateSimpleVersion("11"), 11);
  EXPECT_EQ(CreateSimpleVersion("ten"), 0);
  EXPECT_EQ(CreateSimpleVersion(""), 0);
}

TEST(DraftReading, PortalsReadVersionsUpToTheirOwn) {
  // A 7.0 portal caps the version at 203, so 310 comes down and 201 stays. An empty portal version
  // sets no cap.
  EXPECT_EQ(ClampVersionToPortal(310, "7.0"), 203);
  EXPECT_EQ(ClampVersionToPortal(201, "7.0"), 201);
  EXPECT_EQ(ClampVersionToPortal(310, "7.2"), 310);
  EXPECT_EQ(ClampVersionToPortal(310, ""), 310);
}

TEST(DraftReading, ChoosesTheStagingVersion) {
  // A case names only the inputs it is about; the others keep their defaults. The parameter beats
  // the manifest, and the manifest beats the service type. Later rules may still overwrite the
  // choice: with tiles cooked locally, a parameter of 200 ends as 310.
  const struct {
    const char* name;
    StagingVersionInputs inputs;
    int version;
    StringId last_source;
  } cases[] = {
      {"a map draft", {}, 310, StringId::kVersionFromServiceType},
      {"the manifest's", {.manifest_version = 203}, 203, StringId::kVersionFromManifest},
      {"the parameter over the manifest",
       {.parameter = 201, .manifest_version = 203},
       201,
       StringId::kVersionFromParameter},
      {"4 becomes 5", {.parameter = 4}, 5, StringId::kVersionOverwrittenUnsupported},
      {"101 becomes 5", {.parameter = 101}, 5, StringId::kVersionOverwrittenUnsupported},
      {"5 stays", {.parameter = 5}, 5, StringId::kVersionFromParameter},
      {"tiles made here take the current",
       {.parameter = 200, .cook_tiles_locally = true},
       310,
       StringId::kVersionOverwrittenForTiles},
      {"an online hosting server below 5.2",
       {.portal_version = "5.1", .server_type = ServerType::kHostingServer},
       102,
       StringId::kVersionOverwrittenUnsupported},
      {"a portal's hosting server below 5.2",
       {.portal_version = "5.1", .is_portal = true, .server_type = ServerType::kHostingServer},
       310,
       StringId::kVersionFromServiceType},
      {"an image service for a portal below 7.0",
       {.is_image_service = true, .portal_version = "6.1"},
       5,
       StringId::kVersionFromServiceType},
      {"an image service for a newer portal",
       {.is_image_service = true, .portal_version = "7.0"},
       5,
       StringId::kVersionFromServiceType},
      {"an image service of no known portal", {.is_image_service = true}, 5, StringId::kVersionFromServiceType},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<StagingVersionDecision> decisions = ChooseStagingVersion(c.inputs);
    ASSERT_FALSE(decisions.empty());
    // The last decision is the one that holds, so the order of the list matters.
    EXPECT_EQ(decisions.back().version, c.version);
    EXPECT_EQ(decisions.back().source, c.last_source);
  }
}

}  // namespace
}  // namespace zandrel::staging
