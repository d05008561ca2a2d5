/*
 * Checks how a publish request is matched to a handler and how that handler is then driven,
 * without starting a TestServer. The tests follow a request's path: a keyword becomes a file type,
 * the options fill the init parameters, the factory creates a handler and the driver calls it.
 * RecordingHandler takes the place of a real handler and writes its calls into a vector that the
 * test owns. Failures are checked by their HRESULT, and in some tests also by the sentence that
 * GetErrorDescription gives.
 */
#include "itemhandlers/handler_factory.h"

#include <string>
#include <utility>
#include <vector>

#include "handlers/scene/scene_package_handler_manager.h"
#include "handlers/scene/scene_package_handler_tarrowind.h"
#include "handlers/services/bds_map_handler.h"
#include "handlers/services/dynamic_map_handler.h"
#include "handlers/services/scene_handler.h"
#include "handlers/services/tiles_handler.h"
#include "handlers/services/vector_tiles_handler.h"
#include "platform/com/error_info.h"
#include "support/testing.h"

namespace zandrel {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The table covers the match itself: case is ignored, but a trailing space is not trimmed, and
// "gpx" and the empty keyword give kUnknown.
TEST(PortalFileType, KeywordsMatchWithoutCaseAndNothingElse) {
  const std::pair<std::string_view, PortalFileType> rows[] = {
      {"sd", PortalFileType::kServiceDefinition},
      {"Sd", PortalFileType::kServiceDefinition},
      {"SERVICEDEFINITION", PortalFileType::kServiceDefinition},
      {"shapefile", PortalFileType::kShapefile},
      {"compactTilePackage", PortalFileType::kCompactTilePackage},
      {"Excel", PortalFileType::kExcel},
      {"gpx", PortalFileType::kUnknown},
      {"", PortalFileType::kUnknown},
      {"CSV ", PortalFileType::kUnknown},
  };
  for (const auto& [keyword, type] : rows) EXPECT_EQ(GetPortalFileType(keyword), type) << keyword;
  // Codes 1 to 15 must survive the trip to a keyword and back. Two types sharing one keyword would
  // fail here, since the keyword can lead back to only one of them. A new type beyond 15 needs
  // this bound raised.
  for (int code = 1; code <= 15; ++code) {
    const auto type = static_cast<PortalFileType>(code);
    EXPECT_EQ(GetPortalFileType(PortalFileTypeKeyword(type)), type) << code;
  }
}

// The scan runs from -1 to 40, past both ends of the codes 1 to 15 that have keywords, so a check
// that accepted a whole open range would be caught. ElementsAre wants exactly these four codes, in
// the ascending order the loop gives.
TEST(PortalFileType, OnlySceneTileVectorTileAndCompactTilePackagesAreDeployed) {
  std::vector<int> packages;
  for (int code = -1; code <= 40; ++code) {
    if (IsPackageFileType(static_cast<PortalFileType>(code))) packages.push_back(code);
  }
  EXPECT_THAT(packages, ElementsAre(9, 12, 13, 15));
}

// Records which operations the driver called.
class RecordingHandler : public PortalFileHandler {
 public:
  // The base is constructed before the members, so messages_ is no more than an address at this
  // point and the base constructor must not use the object behind it.
  RecordingHandler(std::vector<std::string>& calls, HRESULT init_result)
      : PortalFileHandler(&messages_, TestFolder(), {}), calls_(calls), init_result_(init_result) {}

  HRESULT Init(const PortalHandlerInitParams& params) override {
    calls_.push_back("Init " + params.fileName);
    return init_result_;
  }
  HRESULT Publish(const JsonObject& parameters, const std::optional<PropertySet>& geocode, JsonObject* options,
                  std::string& results) override {
    // The suffix shows whether the driver passed a geocode property set, so the expected strings
    // cover that argument too.
    calls_.push_back("Publish " + parameters["name"].Text() + (geocode ? " geocode" : ""));
    results = "published";
    // Null options turn into a failure, so a row that expects S_OK also proves that the driver
    // handed the options on.
    return options != nullptr ? S_OK : E_POINTER;
  }
  HRESULT DoDeployPackage(const JsonObject&, const std::optional<PropertySet>&, JsonObject*,
                          std::string& results) override {
    calls_.push_back("DoDeployPackage");
    results = "deployed";
    return S_OK;
  }

 private:
  ServerMsgMgr messages_;
  // Only a reference is kept: the vector must be declared before the handler and outlive it, as in
  // the loop of the test below.
  std::vector<std::string>& calls_;
  HRESULT init_result_;
};

TEST(RunPublishHandler, DeploysPackagesPublishesTheRestAndStopsWhenInitFails) {
  const JsonObject parameters{{"name", "Roads"}};
  // The geocode token goes with the " geocode" in the expected Publish calls. One options object
  // serves all the rows, so the second row gets its geocode only if the first run leaves the token
  // usable.
  JsonObject options{{"geocodeServiceToken", "t0ken"}};
  PortalHandlerInitParams params;
  params.fileName = "theData.zip";
  struct Row {
    PortalFileType type;
    HRESULT init;
    HRESULT expected;
    std::vector<std::string> calls;
    std::string result;
  };
  // The type decides the second call: a shapefile gives Init and then Publish, a compact tile
  // package Init and then DoDeployPackage. In the Excel row Init returns E_ACCESSDENIED, so the
  // driver must hand back that very code, call nothing more and leave the result empty.
  const Row rows[] = {
      {PortalFileType::kShapefile, S_OK, S_OK, {"Init theData.zip", "Publish Roads geocode"}, "published"},
      {PortalFileType::kGeoPackage, S_OK, S_OK, {"Init theData.zip", "Publish Roads geocode"}, "published"},
      {PortalFileType::kCompactTilePackage, S_OK, S_OK, {"Init theData.zip", "DoDeployPackage"}, "deployed"},
      {PortalFileType::kScenePackage, S_OK, S_OK, {"Init theData.zip", "DoDeployPackage"}, "deployed"},
      {PortalFileType::kExcel, E_ACCESSDENIED, E_ACCESSDENIED, {"Init theData.zip"}, ""},
  };
  for (const Row& row : rows) {
    // A fresh vector, handler and result for each row keep the calls of one row out of the next.
    std::vector<std::string> calls;
    RecordingHandler handler(calls, row.init);
    std::string result;
    const PublishHandlerRequest request{
        .type = row.type, .upload_id = "-1", .publish_parameters = &parameters, .publish_options = &options};
    EXPECT_EQ(RunPublishHandler(handler, request, params, result), row.expected) << ToCode(row.type);
    EXPECT_EQ(calls, row.calls) << ToCode(row.type);
    EXPECT_EQ(result, row.result);
  }
}

TEST(GetInitParams, ReadsTheItemFromTheUploadTheSourceUrlOrTheInlineCollection) {
  const ServerMsgMgr messages;
  {
    // With both an upload id and a source URL, the upload wins: the URL is neither copied into the
    // record nor taken out of the options.
    JsonObject options{{"sourceUrl", "http://portal/items/1/data"}, {"outputType", "VectorTiles"}};
    PortalHandlerInitParams params;
    ASSERT_OK(GetInitParams(messages, options, PortalFileType::kCsv, "u1", params));
    EXPECT_EQ(params.uploadItemId, "u1");
    EXPECT_EQ(params.sourceUrl, "");
    EXPECT_EQ(params.outputType, "VectorTiles");
    EXPECT_TRUE(options.Has("sourceUrl"));
  }
  {
    // The source URL moves from the options into the record; the file name falls back to the type's own.
    JsonObject options{{"sourceUrl", "http://portal/items/1/data"}};
    PortalHandlerInitParams params;
    // An upload id of "-1" stands for no upload, so the source URL is used. Without an outputType
    // in the options, the record gets FeatureService.
    ASSERT_OK(GetInitParams(messages, options, PortalFileType::kFileGeodatabase, "-1", params));
    EXPECT_EQ(params.sourceUrl, "http://portal/items/1/data");
    EXPECT_EQ(params.fileName, "theData.zip");
    EXPECT_EQ(params.outputType, "FeatureService");
    EXPECT_FALSE(options.Has("sourceUrl"));
  }
  {
    JsonObject options{{"featureCollection", JsonObject{{"layers", JsonArray()}}}};
    PortalHandlerInitParams params;
    ASSERT_OK(GetInitParams(messages, options, PortalFileType::kFeatureCollection, "-1", params));
    // This must be an ASSERT, because the next line dereferences the optional.
    ASSERT_TRUE(params.featureCollection.has_value());
    EXPECT_TRUE(params.featureCollection->Has("layers"));
    EXPECT_EQ(params.fileName, "theData.txt");
  }
  // With no upload, no source URL and no inline collection there is nothing to read, so both a
  // collection and a file type must end in E_FAIL.
  for (const PortalFileType type : {PortalFileType::kFeatureCollection, PortalFileType::kCsv}) {
    JsonObject options;
    PortalHandlerInitParams params;
    EXPECT_EQ(GetInitParams(messages, options, type, "-1", params), E_FAIL) << ToCode(type);
  }
}

TEST(PublishWithHandler, ATypeWithoutAHandlerFailsWithASentenceThatNamesIt) {
  const ServerMsgMgr messages;
  JsonObject options;
  // A map service never has one: the publish tool refuses it before.
  const HandlerContext context{.messages = &messages, .work_folder = TestFolder(), .publish_options = &options};
  std::string result;
  const PublishHandlerRequest request{
      .type = PortalFileType::kMapService, .upload_id = "u1", .publish_options = &options};
  // Any failure code will do here; what is pinned is the type's keyword in the error's sentence.
  EXPECT_TRUE(FAILED(PublishWithHandler(request, context, result)));
  EXPECT_THAT(GetErrorDescription(), HasSubstr("MAPSERVICE"));
}

// The test is on the dynamic type: a null handler gives false, and a class derived from Handler
// also gives true.
template <class Handler>
bool Is(const HandlerPtr& handler) {
  return dynamic_cast<Handler*>(handler.get()) != nullptr;
}

// Each derived service has its handler, by its output type in any case; a tenant's scene has its own.
TEST(CreateDerivedServiceHandler, ChoosesByTheOutputTypeAndATenantsSceneByItsOptions) {
  const ServerMsgMgr messages;
  // The presence of tenantInfo in the publish options is all that differs between the two
  // contexts, so it alone must switch SceneService to the other handler.
  const JsonObject tenant{{"tenantInfo", JsonObject{{"tenantId", "t"}}}};
  const HandlerContext plain{.messages = &messages, .work_folder = TestFolder()};
  const HandlerContext of_tenant{.messages = &messages, .work_folder = TestFolder(), .publish_options = &tenant};
  EXPECT_TRUE(Is<FeatureServiceToTilesHandler>(CreateDerivedServiceHandler("tiles", plain)));
  EXPECT_TRUE(Is<FeatureServiceToDynMSHandler>(CreateDerivedServiceHandler("HostedMapService", plain)));
  EXPECT_TRUE(Is<FeatureServiceToDynMSHandler>(CreateDerivedServiceHandler("WFS", plain)));
  EXPECT_TRUE(Is<FeatureServiceToBdsMSHandler>(CreateDerivedServiceHandler("BDSMapService", plain)));
  EXPECT_TRUE(Is<FeatureServiceToVectorHandler>(CreateDerivedServiceHandler("VectorTiles", plain)));
  EXPECT_TRUE(Is<FeatureServiceToSceneHandler>(CreateDerivedServiceHandler("SceneService", plain)));
  EXPECT_TRUE(Is<FeatureServiceToSceneVanuHandler>(CreateDerivedServiceHandler("SceneService", of_tenant)));
  EXPECT_TRUE(Is<SDHandler>(CreatePublishHandler(PortalFileType::kServiceDefinition, plain)));
  EXPECT_TRUE(Is<ScenePackageHandlerManager>(CreatePublishHandler(PortalFileType::kScenePackage, plain)));
  // The same scene package type leads to another handler once the context's tarrowind flag is set.
  const HandlerContext containerised{.messages = &messages, .work_folder = TestFolder(), .tarrowind = true};
  EXPECT_TRUE(Is<ScenePackageHandlerTarrowind>(CreatePublishHandler(PortalFileType::kScenePackage, containerised)));
}

TEST(PublishFeatureService, NeedsAnOutputTypeThatAHandlerServes) {
  const ServerMsgMgr messages;
  const HandlerContext context{.messages = &messages, .work_folder = TestFolder()};
  std::string result;
  JsonObject options;
  // The request holds a pointer to the options, so the outputType set further down reaches the
  // second call without a new request.
  const PublishHandlerRequest request{.type = PortalFileType::kFeatureService, .publish_options = &options};
  EXPECT_EQ(PublishFeatureService(request, context, result), E_FAIL);
  EXPECT_THAT(GetErrorDescription(), HasSubstr("Invalid publish options"));
  // A type that no handler makes is refused with nothing to say.
  options.Set("outputType", "Hologram");
  EXPECT_EQ(PublishFeatureService(request, context, result), E_FAIL);
  // The empty description also shows that the sentence of the first failure, "Invalid publish
  // options", does not linger after the second.
  EXPECT_EQ(GetErrorDescription(), "");
}

}  // namespace
}  // namespace zandrel
