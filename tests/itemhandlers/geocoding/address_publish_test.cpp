/*
 * Publishes a small semicolon-separated CSV by its address columns, through a geocoder hosted by
 * the same test server, and checks how the rows divide between a layer and a review table. The
 * fixture creates the geocoder once the server is up. Both tests take the publish parameters that
 * Analyze proposes, add a name and pass them to Publish. The second puts in a URL where no
 * geocoder answers and expects the failure to leave no hosted service behind.
 */
#include <gmock/gmock.h>

#include "itemhandlers/csv/csv_file_handler.h"
#include "itemhandlers/geocoding/geocode_service_proxy.h"
#include "itemhandlers/geocoding/tabular_geocoding.h"
#include "itemhandlers/hosted_publish_fixture.h"

// A CSV item published by its addresses through the server's own geocode service.
namespace zandrel {
namespace {

using ::testing::HasSubstr;

// Five rows: three that the reference addresses hold, one that they do not, and one without an address.
constexpr const char* kSales =
    "Street;Town;Sale Price\r\n"
    "1 High Street;Oxford;10\r\n"
    "12 Broad Street;Oxford;20\r\n"
    "9 Far Away;Nowhere;30\r\n"
    "3 Mill Lane;Oxford;40\r\n"
    ";;50\r\n";

// The proxy cache belongs to the process and not to a test, so it is emptied on both sides of each
// one. Otherwise a proxy to the server of an earlier test could be found again.
class AddressPublish : public HostedPublish {
 protected:
  void SetUp() override {
    GeocodeServiceFactory::ClearCache();
    HostedPublish::SetUp();
    // A fatal failure in the base SetUp returns from that function only. Without this check the
    // next line would go on with a server that may not exist.
    if (HasFatalFailure()) return;
    geocoder_ = CreateOxfordGeocoder(*server_);
  }
  void TearDown() override { GeocodeServiceFactory::ClearCache(); }

  std::unique_ptr<CsvFileHandler> Handler() {
    const FileSystemPath folder = NewWorkFolder();
    EXPECT_OK((folder / "sales.csv").Write(kSales));
    auto handler = std::make_unique<CsvFileHandler>(&messages_, folder, server_->Connection());
    handler->SetAddressGeocoding(MakeAddressGeocoding());
    return handler;
  }

  int64_t CountRows(const std::string& layer_url) const {
    return static_cast<int64_t>(server_->Get(layer_url + "/query", {{"where", "1=1"}})["features"].Elements().Size());
  }

  std::string geocoder_;
};

TEST_F(AddressPublish, PlacesTheRowsThatTheGeocoderKnowsAndKeepsTheOthersInReview) {
  auto handler = Handler();
  JsonObject analysis;
  ASSERT_OK(handler->Analyze(JsonObject{{"geocodeServiceUrl", geocoder_}, {"locationType", "address"}}, std::nullopt,
                             analysis))
      << GetErrorDescription();
  JsonObject parameters = analysis["publishParameters"].Members();
  EXPECT_EQ(parameters["locationType"].Text(), "address");
  // The analysis pairs the geocoder's fields with columns of other names, Address with Street and
  // City with Town. Publish below depends on this mapping, as the test adds none itself.
  EXPECT_EQ(parameters["addressFields"].ToString(), R"({"Address":"Street","City":"Town"})");
  parameters.Set("name", "Sales");
  JsonObject options = NewServiceItem("Sales", parameters);
  // A token of the caller's for the geocoder: it goes with the requests, and nowhere else.
  const PropertySet geocode_options{{"geocodeServiceToken", token_}, {"impersonatePortalUser", false}};
  std::string results;
  ASSERT_OK(handler->Publish(parameters, geocode_options, &options, results)) << GetErrorDescription();

  const JsonObject service = server_->Get(ServiceUrl("Sales"));
  ASSERT_EQ(service["tables"].Elements().Size(), 1u) << service.ToString();
  EXPECT_EQ(service["tables"].Elements()[0]["name"].Text(), "Review");
  const int review = service["tables"].Elements()[0]["id"].AsInt().value_or(-1);
  const int64_t placed = CountRows(ServiceUrl("Sales") + "/0");
  const int64_t reviewed = CountRows(ServiceUrl("Sales") + "/" + std::to_string(review));
  EXPECT_EQ(placed, 3);
  EXPECT_EQ(reviewed, 2);
  // Three placed and two reviewed make the five rows of the source, so no row is lost and none
  // lands in both tables.
  EXPECT_EQ(placed + reviewed, 5);
  EXPECT_EQ(server_->Log().find(token_), std::string::npos);
}

TEST_F(AddressPublish, RefusesAGeocoderThatCannotBeReached) {
  const std::string unreachable = "http://127.0.0.1:9/tolvar/rest/services/Gone/GeocodeServer";
  auto handler = Handler();
  JsonObject analysis;
  EXPECT_TRUE(FAILED(handler->Analyze(JsonObject{{"geocodeServiceUrl", unreachable}}, std::nullopt, analysis)));

  // Parameters that the geocoder of the analysis proposed, for one that is gone by the time of the publish.
  ASSERT_OK(handler->Analyze(JsonObject{{"geocodeServiceUrl", geocoder_}}, std::nullopt, analysis));
  JsonObject parameters = analysis["publishParameters"].Members();
  parameters.Set("name", "Lost");
  // Only the URL changes. The address mapping stays as the working geocoder proposed it, so the
  // failure comes from the connection.
  parameters.Set("geocodeServiceUrl", unreachable);
  JsonObject options = NewServiceItem("Lost", parameters);
  std::string results;
  EXPECT_TRUE(FAILED(handler->Publish(parameters, std::nullopt, &options, results)));
  EXPECT_THAT(GetErrorDescription(), HasSubstr("geocode service"));
  EXPECT_EQ(server_->Get(server_->RestUrl() + "/services").ToString().find("Hosted"), std::string::npos);
}

}  // namespace
}  // namespace zandrel
