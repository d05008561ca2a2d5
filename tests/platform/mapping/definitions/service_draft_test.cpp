#include "platform/mapping/definitions/service_draft.h"

#include "platform/mapping/definitions/service_constants.h"
#include "support/testing.h"

namespace zandrel {
namespace {

using ::testing::HasSubstr;

constexpr char kHandWritten[] = R"({
  "manifest": {
    "kind": 1, "serverType": 0, "byReference": true,
    "properties": {"CallingContext": 0, "portalURL": "NoPortalConnection"},
    "resources": [{"name": "Roads", "documentPath": "roads.msd", "mapUri": "Layers"}],
    "configurations": [{"folderName": "City", "service": {
      "serviceName": "Roads", "type": "MapServer", "capabilities": "Map,Query",
      "properties": {"isCached": "false"}}}]},
  "sharingRequest": {"kind": 11, "portalUrl": "https://portal/", "serviceName": "Roads", "item": "{}"}
})";

ServiceDraft HandWritten() {
  JsonObject json;
  EXPECT_OK(JsonObject::Parse(kHandWritten, json));
  ServiceDraft draft;
  EXPECT_OK(ServiceDraft::FromJson(json, draft));
  return draft;
}

TEST(ServiceDraft, EachGroupIsAViewOfTheManifest) {
  ServiceDraft draft = HandWritten();
  using enum DraftPropertyGroup;
  EXPECT_EQ(draft.Property("callingcontext", kManifest).AsInt(), 0);
  EXPECT_EQ(draft.TextProperty("type", kService), "MapServer");
  EXPECT_EQ(draft.TextProperty(ServiceConstants::c_webCapabilities, kServiceInfo), "Map,Query");
  EXPECT_TRUE(draft.Property(ServiceConstants::c_webCapabilities, kService).IsNull());
  EXPECT_EQ(draft.TextProperty(ServiceConstants::c_isCached, kServiceProperties), "false");
  EXPECT_TRUE(draft.Property("isCached", kManifest).IsNull());

  ASSERT_OK(draft.SetProperty(ServiceConstants::c_isCached, kServiceProperties, "true"));
  ASSERT_OK(draft.SetProperty(ServiceConstants::c_webCapabilities, kServiceInfo, "Map"));
  ASSERT_OK(draft.SetProperty(ServiceConstants::c_serverRunTimeVersion, kManifest, 203));
  const ServiceConfiguration& configuration = *draft.Manifest().FirstConfiguration();
  EXPECT_EQ(configuration.Property("isCached"), "true");
  EXPECT_EQ(configuration.WebCapabilities(), "Map");
  EXPECT_EQ(draft.Manifest().properties["serverRunTimeVersion"].AsInt(), 203);

  draft.RemoveProperty(ServiceConstants::c_isCached, kServiceProperties);
  draft.RemoveProperty("CALLINGCONTEXT", kManifest);
  EXPECT_EQ(configuration.Property("isCached"), "");
  EXPECT_FALSE(draft.Manifest().properties.Has("CallingContext"));
}

TEST(ServiceDraft, ADraftWithoutConfigurationHasOnlyManifestProperties) {
  ServiceDraft draft;
  EXPECT_TRUE(draft.Property("type", DraftPropertyGroup::kService).IsNull());
  EXPECT_EQ(draft.SetProperty("isCached", DraftPropertyGroup::kServiceProperties, "true"), E_FAIL);
  EXPECT_OK(draft.SetProperty("PortalVersion", DraftPropertyGroup::kManifest, "7.0"));
}

TEST(ServiceDraft, FillsTheSharingRecordFromItsRequest) {
  SharingInfo info;
  EXPECT_TRUE(HandWritten().FillSharingInfo(info));
  EXPECT_EQ(info.kind, 11);
  EXPECT_EQ(info.portal_url, "https://portal/");
  EXPECT_EQ(info.item, "{}");

  SharingInfo untouched{.portal_url = "kept"};
  EXPECT_FALSE(ServiceDraft().FillSharingInfo(untouched));
  EXPECT_EQ(untouched.portal_url, "kept");
}

TEST(ServiceDraft, SavedAndLoadedItIsTheSame) {
  const ServiceDraft draft = HandWritten();
  const FileSystemPath file = TestFolder() / "roads.sddraft";
  ASSERT_OK(draft.Save(file));
  ServiceDraft loaded;
  ASSERT_OK(ServiceDraft::Load(file, loaded));
  EXPECT_EQ(JsonValue(loaded.ToJson()), JsonValue(draft.ToJson()));
  EXPECT_EQ(loaded.Request()->service_name, "Roads");
}

TEST(ServiceDraft, RefusesAFileThatIsNoDraft) {
  const struct {
    const char *text, *error;
  } cases[] = {
      {"{}", "manifest"},
      {R"({"manifest": []})", "manifest"},
      {R"({"manifest": {}, "sharingRequest": {"kind": "publish"}})", "kind"},
      {"not json", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ServiceDraft draft;
    EXPECT_EQ(ServiceDraft::Load(WriteTestFile("bad.sddraft", c.text), draft), E_INVALIDARG);
    EXPECT_THAT(GetErrorDescription(), HasSubstr(c.error));
  }
}

TEST(ServiceDraft, ANewDraftHasOneServiceAndItsResource) {
  const ServiceDraft draft = ServiceDraft::Create("Roads", "City", "MapServer", ServerType::kHostingServer);
  const ServiceManifest& manifest = draft.Manifest();
  EXPECT_EQ(manifest.kind, ManifestKind::kDraft);
  EXPECT_EQ(manifest.server_type, ServerType::kHostingServer);
  EXPECT_EQ(manifest.FirstResource()->name, "Roads");
  EXPECT_EQ(manifest.FirstConfiguration()->Name(), "City/Roads");
  EXPECT_EQ(manifest.FirstConfiguration()->Type(), "MapServer");
  EXPECT_EQ(manifest.id.size(), 38u);
}

}  // namespace
}  // namespace zandrel
