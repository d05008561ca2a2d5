/*
 * Runs the address import against a geocode service that a test server hosts, with no scripted
 * replies. The service is built from a GeoJSON file of two addresses, and a CSV of five rows is
 * sent through it into a scratch geodatabase. The two known addresses become features and the
 * other three rows go to review.
 */
#include <gtest/gtest.h>

#include "itemhandlers/geocoding/geocoding_import.h"
#include "support/test_server.h"
#include "support/testing.h"

// The import against the server's own geocode service, as a publish by addresses reaches it.
namespace zandrel {
namespace {

TEST(LocalGeocoder, PlacesTheRowsThatItKnowsAndReviewsTheRest) {
  TestServer server;
  const FileSystemPath reference = WriteTestFile("reference/addresses.geojson", R"({"type": "FeatureCollection",
    "features": [
      {"type": "Feature", "geometry": {"type": "Point", "coordinates": [10, 50]},
       "properties": {"Address": "1 High Street", "City": "Avon"}},
      {"type": "Feature", "geometry": {"type": "Point", "coordinates": [11, 51]},
       "properties": {"Address": "2 Low Road", "City": "Avon"}}]})");
  // The service property is given as text. Batches of two split the five rows over three requests.
  const std::string url = server.CreateService(
      "Town", "GeocodeServer", {{"properties", JsonObject{{"path", reference.Text()}, {"SuggestedBatchSize", "2"}}}});
  TablePtr source;
  ASSERT_EQ(Table::Open(WriteTestFile("item/sales.csv",
                                      "Street;Town;Sale Price\n"
                                      "1 High Street;Avon;10\n"
                                      "2 Low Road;Avon;20\n"
                                      "9 Far Away;Nowhere;30\n"
                                      "2 Low;Elsewhere;40\n"
                                      ";;50\n"),
                        source),
            S_OK);
  WorkspacePtr scratch;
  ASSERT_EQ(Workspace::Create(WorkspaceKind::kFileGeodatabase, TestFolder() / "scratch.gdb", scratch), S_OK);

  const ServerMsgMgr messages;
  JsonObject location{{"geocodeServiceUrl", url},
                      {"addressFields", JsonObject{{"Address", "Street"}, {"City", "Town"}}}};
  AddressImportResult result;
  // There is no fixture to empty the cache, so the test does so itself before the import and again
  // at its end.
  GeocodeServiceFactory::ClearCache();
  ASSERT_EQ(ImportCsvWithAddresses({.messages = &messages, .outputName = "sales"}, {}, *source, {}, location, *scratch,
                                   result),
            S_OK);
  // "2 Low" in Elsewhere has half of the words of an address: below the least score.
  EXPECT_EQ(result.accepted, 2);
  // The three are the unknown address, the half match and the row with neither street nor town,
  // which is kept for review and not dropped.
  EXPECT_EQ(result.rejected, 3);
  int64_t placed = 0;
  int64_t reviewed = 0;
  ASSERT_EQ(result.featureClass->Count({}, placed), S_OK);
  ASSERT_EQ(result.review->Count({}, reviewed), S_OK);
  EXPECT_EQ(placed + reviewed, 5);
  EXPECT_EQ(reviewed, result.rejected);
  // The import was given no targetSR, so the features come out in Web Mercator, although the
  // reference points are in degrees.
  EXPECT_EQ(result.featureClass->GetGeometryDef().spatial_reference.Wkid(), kWebMercatorWkid);
  GeocodeServiceFactory::ClearCache();
}

}  // namespace
}  // namespace zandrel
