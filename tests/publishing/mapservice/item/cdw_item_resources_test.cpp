/*
 * Checks the resources and type keywords that a portal item carries for a map service with
 * snapshots. The fixture adds an item to a test server, and its configurations name that item by
 * id. One function writes the resources and the other removes them, and both find the item through
 * the configuration. The test is one sequence in which each step builds on what the last one left
 * on the item.
 */
#include "publishing/mapservice/item/cdw_item_resources.h"

#include "portal/client/portal_client.h"
#include "support/test_server.h"
#include "support/testing.h"

namespace zandrel {
namespace {

using ::testing::ElementsAre;

class CdwItemResources : public testing::Test {
 protected:
  void SetUp() override {
    const RequestParameters item{{"title", "Sales"}, {"type", "Map Service"}, {"typeKeywords", "Data,USESSNAPSHOT"}};
    item_id_ = server_.Post(server_.SharingUrl() + "/content/users/admin/addItem", item)["id"].Text();
    server_.Enter();
    ASSERT_OK(portal_.Initialize());
  }

  // The service information is JSON kept as text inside a property, so a test can also pass an
  // empty or unreadable string.
  ServiceConfiguration Configuration(std::string_view service_info) const {
    return ServiceConfiguration(
        "",
        JsonObject{{"serviceName", "Sales"},
                   {"type", "MapServer"},
                   {"properties", JsonObject{{"serviceInfo", service_info}}},
                   {"portalProperties",
                    JsonObject{{"portalItems", JsonArray{JsonObject{{"type", "MapServer"}, {"itemID", item_id_}}}}}}});
  }

  // Any failed request counts as a missing resource, whatever the reason.
  bool HasResource(std::string_view name) const {
    JsonObject reply;
    return SUCCEEDED(server_.Rest().Get(portal_.BuildItemUrl(item_id_) + "/resources/" + std::string(name), reply));
  }

  std::vector<std::string> Keywords() const {
    std::vector<std::string> keywords;
    EXPECT_OK(portal_.GetItemTypeKeywords(item_id_, keywords));
    return keywords;
  }

  const TestServer server_;
  std::string item_id_;
  PortalClient portal_;
};

TEST_F(CdwItemResources, GoOntoTheNewItemAndOffTheReplacedOne) {
  const ServiceConfiguration service = Configuration(R"({"usesCdwData": true})");
  // Without results the call fails, but the service information has already been written by then
  // and stays on the item.
  EXPECT_EQ(UpdatePortalServiceItemForCdwMapSvcWithSnapshots(service, TestFolder(), {.last_snapshot = 1000}), E_FAIL);
  EXPECT_TRUE(HasResource("cdwServiceInfo.json"));
  EXPECT_FALSE(HasResource("cdwSnapshotInfo.json"));
  const CdwSnapshots snapshots{.last_snapshot = 2000, .results = JsonObject{{"layers", JsonArray{3}}}};
  ASSERT_OK(UpdatePortalServiceItemForCdwMapSvcWithSnapshots(service, TestFolder(), snapshots));
  JsonObject reply;
  ASSERT_OK(server_.Rest().Get(portal_.BuildItemUrl(item_id_) + "/resources/cdwServiceInfo.json", reply));
  // The second call replaced the 1000 left by the failed one.
  EXPECT_EQ(reply["lastSnapshot"].AsInt(), 2000);
  ASSERT_OK(server_.Rest().Get(portal_.BuildItemUrl(item_id_) + "/resources/cdwSnapshotInfo.json", reply));
  EXPECT_EQ(reply.ToString(), R"({"layers":[3]})");

  // A service that does not use the data, or has no information, is passed over: resources and
  // keywords stay.
  EXPECT_EQ(RemoveCdwItemResources(Configuration(R"({"usesCdwData": false})")), S_FALSE);
  EXPECT_EQ(RemoveCdwItemResources(Configuration("")), S_FALSE);
  EXPECT_TRUE(HasResource("cdwServiceInfo.json"));
  EXPECT_THAT(Keywords(), ElementsAre("Data", "USESSNAPSHOT"));

  ASSERT_OK(RemoveCdwItemResources(service));
  EXPECT_FALSE(HasResource("cdwServiceInfo.json"));
  EXPECT_FALSE(HasResource("cdwSnapshotInfo.json"));
  // Only the snapshot keyword goes; the item's other keyword stays.
  EXPECT_THAT(Keywords(), ElementsAre("Data"));
  // Text that cannot be parsed is an error, unlike the empty text above.
  EXPECT_EQ(RemoveCdwItemResources(Configuration("not json")), E_INVALIDARG);
}

}  // namespace
}  // namespace zandrel
