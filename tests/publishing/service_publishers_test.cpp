/*
 * Builds two kinds of service publishers with no server behind them and calls single steps of them
 * by hand. What a step reads, such as the reference mode in service_ or the input folder in
 * created_, is set beforehand; the step's HRESULT is then checked, along with the error
 * description or the configuration it changed.
 */
#include "publishing/service_publishers.h"

#include "support/testing.h"

namespace zandrel {
namespace {

using ::testing::HasSubstr;

// What the publishers of geocode and geodata services refuse before anything is made.
TEST(ServicePublishers, RefuseDataThatTheirTypeCannotTake) {
  // Each row builds a publisher of its own, so no state passes from one mode to the next.
  const struct {
    const char* what;
    std::unique_ptr<SDPublisher> publisher;
    DataReferenceMode mode;
    HRESULT hr;
    const char* description;
  } cases[] = {
      {"geocode, mixed", std::make_unique<SDGeocodeServicePublisher>(nullptr, ServerConnection(), FileSystemPath()),
       DataReferenceMode::kMixed, E_INVALIDARG, R"(Cannot have "mixed" data stores with a geocode service.)"},
      {"geocode, by value", std::make_unique<SDGeocodeServicePublisher>(nullptr, ServerConnection(), FileSystemPath()),
       DataReferenceMode::kValue, S_OK, ""},
      {"geodata, by value", std::make_unique<SDGeoDataServicePublisher>(nullptr, ServerConnection(), FileSystemPath()),
       DataReferenceMode::kValue, E_INVALIDARG,
       "Unable to publish this service type by value (copying data to the server)."},
      {"geodata, mixed", std::make_unique<SDGeoDataServicePublisher>(nullptr, ServerConnection(), FileSystemPath()),
       DataReferenceMode::kMixed, E_INVALIDARG, "by value"},
      {"geodata, by reference",
       std::make_unique<SDGeoDataServicePublisher>(nullptr, ServerConnection(), FileSystemPath()),
       DataReferenceMode::kReference, S_OK, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A description left by the row before could satisfy this one: the "geodata, mixed" row looks
    // for "by value", which the text of "geodata, by value" contains.
    ClearErrorInfo();
    c.publisher->service_.data_reference = c.mode;
    EXPECT_EQ(c.publisher->DoCacheManifestValues(), c.hr);
    if (FAILED(c.hr)) EXPECT_THAT(GetErrorDescription(), HasSubstr(c.description));
  }
}

// On a containerised server the locator's folder is named below the service's input folder, which the server unpacks.
TEST(ServicePublishers, AGeocodeServiceNamesItsLocatorBelowTheInputFolderWhenContainerised) {
  SDGeocodeServicePublisher publisher(nullptr, ServerConnection(), FileSystemPath());
  publisher.created_.input_folder = TestFolder() / "a0123.GeocodeServer";
  EXPECT_FALSE(publisher.DoNeedsZippedInputFolderInTarrowind());
  ServiceConfiguration configuration(
      "", JsonObject{{"serviceName", "Town"},
                     {"type", "GeocodeServer"},
                     {"properties", JsonObject{{"LocatorWorkspacePath",
                                                (publisher.created_.input_folder / "extracted/v101").Text()}}}});
  // The configuration is rewritten in place: the part of the path up to "a0123.GeocodeServer"
  // gives way to the variable, and "/extracted/v101" stays.
  ASSERT_OK(publisher.DoUpdateGisResPathForTarrowind(configuration));
  EXPECT_EQ(configuration.Property("LocatorWorkspacePath"), "${tolvarinput}/extracted/v101");

  // A locator elsewhere, or none, cannot be reached from the container.
  configuration.SetProperty("LocatorWorkspacePath", (TestFolder() / "elsewhere").Text());
  // The same configuration is used again, so the property must be set anew before each call.
  EXPECT_EQ(publisher.DoUpdateGisResPathForTarrowind(configuration), E_FAIL);
  configuration.SetProperty("LocatorWorkspacePath", "");
  EXPECT_EQ(publisher.DoUpdateGisResPathForTarrowind(configuration), E_FAIL);
}

}  // namespace
}  // namespace zandrel
