/*
 * Checks which publisher class CreatePublisher builds for each service type, and that a type it
 * does not support gives an error text and no object.
 */
#include "publishing/image/sd_image_service_publisher.h"
#include "publishing/mapservice/sd_map_service_publisher.h"
#include "publishing/publish_service_definition.h"
#include "publishing/service_publishers.h"
#include "support/testing.h"

namespace zandrel {
namespace {

TEST(PublisherFactory, BuildsThePublisherOfEachTypeAndRefusesTheRest) {
  ServerMsgMgr msg_mgr;
  // A failure is noted but the pointer is returned all the same; a null one makes the dynamic_cast
  // below null, so the check fails without a crash.
  const auto built = [&](std::string_view type) {
    std::unique_ptr<SDPublisher> publisher;
    EXPECT_OK(CreatePublisher(type, &msg_mgr, ServerConnection(), TestFolder(), publisher));
    return publisher;
  };
  EXPECT_NE(dynamic_cast<SDGeocodeServicePublisher*>(built("GeocodeServer").get()), nullptr);
  // Written in lower case to show that the case of the type does not matter.
  EXPECT_NE(dynamic_cast<SDGeoDataServicePublisher*>(built("geodataserver").get()), nullptr);
  EXPECT_NE(dynamic_cast<SDGlobeServicePublisher*>(built("GlobeServer").get()), nullptr);
  EXPECT_NE(dynamic_cast<SDGPServicePublisher*>(built("GPServer").get()), nullptr);
  EXPECT_NE(dynamic_cast<SDQXServicePublisher*>(built("QXServer").get()), nullptr);
  EXPECT_NE(dynamic_cast<SDSceneServicePublisher*>(built("SceneServer").get()), nullptr);
  EXPECT_NE(dynamic_cast<SDImageServicePublisher*>(built("ImageServer").get()), nullptr);
  EXPECT_NE(dynamic_cast<SDMapServicePublisher*>(built("MapServer").get()), nullptr);
  // A feature service has no publisher class of its own here and shares that of map services.
  EXPECT_NE(dynamic_cast<SDMapServicePublisher*>(built("FeatureServer").get()), nullptr);
  for (const char* type : {"GeometryServer", "", "Roads"}) {
    SCOPED_TRACE(type);
    std::unique_ptr<SDPublisher> publisher;
    EXPECT_EQ(CreatePublisher(type, &msg_mgr, ServerConnection(), TestFolder(), publisher), E_FAIL);
    EXPECT_EQ(DescribeFailure(E_FAIL), "Unable to instantiate publisher: unsupported service type");
    EXPECT_FALSE(publisher);
  }
}

}  // namespace
}  // namespace zandrel
