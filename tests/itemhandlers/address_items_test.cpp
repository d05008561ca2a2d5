#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

#include "itemhandlers/hosted_publish_fixture.h"
#include "platform/framework/text/text.h"
#include "support/portal_publishing.h"
#include "support/scripted_server.h"
#include "support/test_server.h"
#include "support/testing.h"

// A CSV item of addresses through the portal, located by the server's own geocode service.
namespace zandrel {
namespace {

using ::testing::HasSubstr;

// Five rows, of which the geocoder knows three.
constexpr const char* kSales =
    "Street;Town;Sale Price\n1 High Street;Oxford;10\n12 Broad Street;Oxford;20\n9 Far Away;Nowhere;30\n"
    "3 Mill Lane;Oxford;40\n;;50\n";

class AddressItems : public ::testing::Test {
 protected:
  AddressItems() : token_(server_.CreateUser("ann")), ann_(server_.WithToken(token_)) {
    geocoder_ = CreateOxfordGeocoder(server_);
    MultipartForm form;
    form.AddValuePart("title", "Sales");
    form.AddValuePart("type", "CSV");
    form.AddFilePart("file", WriteTestFile("item/sales.csv", kSales));
    JsonObject added;
    EXPECT_OK(ann_.PostMultipart(server_.SharingUrl() + "/content/users/ann/addItem", form, added));
    item_ = added["id"].Text();
  }

  size_t ItemCount() {
    JsonObject content;
    EXPECT_OK(ann_.Get(server_.SharingUrl() + "/content/users/ann", content));
    return content["items"].Elements().Size();
  }

  // The publish parameters that the analysis of the item for the geocoder proposes, under the name.
  HRESULT Proposed(const std::string& geocoder, const std::string& name, JsonObject& parameters) {
    JsonObject analysis;
    RETURN_IF_FAILED(ann_.Post(server_.SharingUrl() + "/content/features/analyze",
                               {{"itemid", item_},
                                {"filetype", "csv"},
                                {"analyzeParameters", JsonObject{{"geocodeServiceUrl", geocoder}}.ToString()}},
                               analysis));
    parameters = analysis["publishParameters"].Members();
    parameters.Set("name", name);
    return S_OK;
  }

  // `published` is the answer, which comes before the job ends.
  HRESULT Publish(const JsonObject& parameters, JsonObject& published) {
    return ann_.Post(server_.SharingUrl() + "/content/users/ann/publish",
                     {{"itemId", item_}, {"filetype", "csv"}, {"publishParameters", parameters.ToString()}}, published);
  }

  HRESULT PublishThrough(const std::string& geocoder, const std::string& name, JsonObject& published) {
    JsonObject parameters;
    RETURN_IF_FAILED(Proposed(geocoder, name, parameters));
    return Publish(parameters, published);
  }

  TestServer server_;
  std::string token_;
  RestConnection ann_;
  std::string geocoder_;
  std::string item_;
};

TEST_F(AddressItems, PublishedByAddressTheRowsThatAreNotPlacedAreInReview) {
  JsonObject parameters;
  ASSERT_OK(Proposed(geocoder_, "Sales", parameters));
  ASSERT_EQ(parameters["locationType"].Text(), "address") << parameters.ToString();
  JsonObject published;
  ASSERT_OK(PublishAndWait(ann_, server_.SharingUrl() + "/content/users/ann/publish",
                           {{"itemId", item_}, {"filetype", "csv"}, {"publishParameters", parameters.ToString()}},
                           published))
      << GetErrorDescription();
  const std::string url = published["services"].Elements()[0]["serviceurl"].Text();
  const JsonObject service = server_.Get(url);
  ASSERT_EQ(service["tables"].Elements().Size(), 1u) << service.ToString();
  EXPECT_EQ(service["tables"].Elements()[0]["name"].Text(), "Review");
  const auto rows = [&](int id) {
    return server_.Get(fmt::format("{}/{}/query", url, id), {{"where", "1=1"}})["features"].Elements().Size();
  };
  const size_t placed = rows(0);
  const size_t reviewed = rows(service["tables"].Elements()[0]["id"].AsInt().value_or(-1));
  EXPECT_EQ(placed, 3u);
  EXPECT_EQ(placed + reviewed, 5u);
  // The test server looks for the caller's token in every file once it has stopped.
}

TEST_F(AddressItems, AGeocoderThatCannotBeReachedLeavesNoServiceAndNoItem) {
  const size_t items = ItemCount();
  // What the analysis proposed, for a geocoder that is gone by the time of the publish.
  JsonObject parameters;
  ASSERT_OK(Proposed(geocoder_, "Lost", parameters));
  parameters.Set("geocodeServiceUrl", "http://127.0.0.1:9/tolvar/rest/services/Gone/GeocodeServer");
  JsonObject published;
  ASSERT_OK(Publish(parameters, published));
  // The item is gone, and its status tells why.
  const std::string service_item = published["services"].Elements()[0]["serviceItemId"].Text();
  JsonObject status;
  ASSERT_OK(AwaitItemStatus(ann_, server_.SharingUrl(), service_item, status));
  EXPECT_EQ(status["status"].Text(), "failed");
  EXPECT_THAT(status["statusMessage"].Text(), HasSubstr("geocode service"));
  JsonObject item;
  EXPECT_TRUE(FAILED(ann_.Get(server_.SharingUrl() + "/content/items/" + service_item, item)));
  EXPECT_EQ(ItemCount(), items);
  EXPECT_EQ(server_.Get(server_.RestUrl() + "/services").ToString().find("Lost"), std::string::npos);
}

// A copy of a geocoder elsewhere, which holds each batch until it is released and then places no row.
class HeldGeocoder {
 public:
  explicit HeldGeocoder(const JsonObject& description) {
    server_.On(kPath, description.ToString());
    server_.On(std::string(kPath) + "/geocodeAddresses", [this](const ScriptedServer::Request&) {
      asked_ = true;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (!released_ && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      return ScriptedServer::Answer{R"({"spatialReference": {"wkid": 4326}, "locations": []})"};
    });
  }
  ~HeldGeocoder() { Release(); }

  std::string Url() const { return server_.Url(kPath); }
  // Whether a batch has come, within a minute.
  bool WaitUntilAsked() const {
    for (int i = 0; i < 3000 && !asked_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return asked_;
  }
  void Release() { released_ = true; }

 private:
  static constexpr const char* kPath = "/rest/services/Streets/GeocodeServer";
  std::atomic<bool> asked_ = false;
  std::atomic<bool> released_ = false;
  ScriptedServer server_;  // Last: it ends, and waits for its answers, before the flags go.
};

// The publish answers while its job still waits for the geocoder; the item is "processing" until the job has ended.
TEST_F(AddressItems, PublishAnswersBeforeItsJobEndsAndTheItemsStatusFollowsTheJob) {
  HeldGeocoder held(server_.Get(geocoder_));
  JsonObject published;
  ASSERT_OK(PublishThrough(held.Url(), "Slow", published));
  const JsonValue& service = published["services"].Elements()[0];
  EXPECT_EQ(service["type"].Text(), "Feature Service");
  EXPECT_EQ(service["serviceurl"].Text(), server_.RestUrl() + "/services/Hosted/Slow/FeatureServer");
  EXPECT_THAT(service["jobId"].Text(), ::testing::StartsWith("j"));
  const std::string status_url = server_.SharingUrl() + "/content/items/" + service["serviceItemId"].Text() + "/status";
  JsonObject status;
  ASSERT_OK(ann_.Get(status_url, status));
  EXPECT_EQ(status["status"].Text(), "processing");
  // The job's first batch has reached the geocoder: the job is under way, and the item still processing.
  ASSERT_TRUE(held.WaitUntilAsked()) << server_.Log();
  ASSERT_OK(ann_.Get(status_url, status));
  EXPECT_EQ(status["status"].Text(), "processing");

  held.Release();
  ASSERT_OK(AwaitItemStatus(ann_, server_.SharingUrl(), service["serviceItemId"].Text(), status));
  EXPECT_EQ(status["status"].Text(), "completed") << status.ToString();
  EXPECT_EQ(server_.Get(service["serviceurl"].Text() + "/0")["id"].AsInt(), 0);
}

// The server is killed while the job runs. At its next start the new item goes, its status says why, and the name is
// free again.
TEST_F(AddressItems, AnItemWhosePublishTheServerLostIsSettledAtTheNextStart) {
  const size_t items = ItemCount();
  HeldGeocoder held(server_.Get(geocoder_));
  JsonObject published;
  ASSERT_OK(PublishThrough(held.Url(), "Lost", published));
  ASSERT_TRUE(held.WaitUntilAsked()) << server_.Log();
  server_.Stop(SIGKILL);
  held.Release();
  server_.Start();
  JsonObject status;
  ASSERT_OK(server_.Rest().Get(server_.SharingUrl() + "/content/items/" +
                                   published["services"].Elements()[0]["serviceItemId"].Text() + "/status",
                               status));
  EXPECT_EQ(status["status"].Text(), "failed");
  EXPECT_THAT(status["statusMessage"].Text(), HasSubstr("server stopped"));
  EXPECT_EQ(server_.Get(server_.SharingUrl() + "/content/users/ann")["items"].Elements().Size(), items);
  EXPECT_EQ(server_
                .Get(server_.SharingUrl() + "/portals/self/isServiceNameAvailable",
                     {{"name", "Lost"}, {"type", "FeatureService"}})["available"]
                .AsBool(),
            true);
}

// A geocoder that no federated server runs gets neither the caller's identity nor their portal token, however often
// the caller's runs use it.
TEST_F(AddressItems, AGeocoderOutsideThePortalNeverGetsTheCallersToken) {
  ScriptedServer foreign;
  const std::string path = "/rest/services/Streets/GeocodeServer";
  foreign.On(path, server_.Get(geocoder_).ToString());
  foreign.On(path + "/geocodeAddresses", [](const ScriptedServer::Request&) {
    return ScriptedServer::Answer{R"({"spatialReference": {"wkid": 4326}, "locations": []})"};
  });
  for (const char* name : {"First", "Second"}) {
    JsonObject parameters;
    ASSERT_OK(Proposed(foreign.Url(path), name, parameters));
    JsonObject published;
    ASSERT_OK(PublishAndWait(ann_, server_.SharingUrl() + "/content/users/ann/publish",
                             {{"itemId", item_}, {"filetype", "csv"}, {"publishParameters", parameters.ToString()}},
                             published))
        << GetErrorDescription();
  }
  std::vector<ScriptedServer::Request> requests = foreign.Requests(path);
  const std::vector<ScriptedServer::Request> batches = foreign.Requests(path + "/geocodeAddresses");
  ASSERT_FALSE(batches.empty());
  requests.insert(requests.end(), batches.begin(), batches.end());
  for (const ScriptedServer::Request& request : requests) {
    EXPECT_EQ(request.authorization.find(token_), std::string::npos) << request.path;
    for (const auto& [key, value] : request.parameters) {
      EXPECT_EQ(value.find(token_), std::string::npos) << request.path << " " << key;
    }
  }
}

}  // namespace
}  // namespace zandrel
