#include <gmock/gmock.h>

#include "itemhandlers/excel/excel_handler.h"
#include "itemhandlers/hosted_publish_fixture.h"
#include "support/captured_log.h"
#include "support/sample_workbook.h"

// Workbooks published as hosted feature services by the server that runs the handler.
namespace zandrel {
namespace {

using ::testing::HasSubstr;
using ::testing::IsSupersetOf;

class ExcelPublish : public HostedPublish {
 protected:
  // A handler over a new work folder that holds the sample workbook.
  std::unique_ptr<ExcelHandler> Handler(const std::string& file_name) {
    const FileSystemPath folder = NewWorkFolder();
    WriteSampleWorkbook(folder / file_name);
    return std::make_unique<ExcelHandler>(&messages_, folder, server_->Connection());
  }

  // The analysis with the second sheet's layer first, which publishing takes.
  JsonObject SecondSheet(ExcelHandler& handler, const std::string& name) {
    JsonObject result;
    EXPECT_OK(handler.Analyze(JsonObject{}, std::nullopt, result)) << GetErrorDescription();
    JsonObject parameters = result["publishParameters"].Members();
    parameters.Set("name", name);
    const JsonArray layers = parameters["layers"].Elements();
    EXPECT_EQ(layers.Size(), 2u);
    parameters.Set("layers", JsonArray{layers[1]});
    return parameters;
  }
};

TEST_F(ExcelPublish, PublishesTheSheetThatTheFirstLayerNames) {
  for (const std::string file_name : {"book.xlsx", "book.xls"}) {
    SCOPED_TRACE(file_name);
    const std::string name = file_name == "book.xls" ? "OldSales" : "Sales";
    auto handler = Handler(file_name);
    JsonObject parameters = SecondSheet(*handler, name);
    // The capabilities of a new service's layer come from "layerInfo".
    parameters.Set("layerInfo", JsonObject{{"capabilities", "Query,Extract"}});
    parameters.Set("targetSR", JsonObject{{"wkid", 4326}});
    JsonObject options = NewServiceItem(name, parameters);
    std::string results;
    ASSERT_OK(handler->Publish(parameters, std::nullopt, &options, results)) << GetErrorDescription();
    EXPECT_THAT(results, HasSubstr("RESTUrl"));
    EXPECT_FALSE(parameters.Has("layerInfo"));

    const JsonObject layer = server_->Get(ServiceUrl(name) + "/0");
    EXPECT_EQ(layer["type"].Text(), "Feature Layer");
    EXPECT_THAT(FieldNames(layer["fields"]), IsSupersetOf({"Street", "City", "Amount", "Grid"}));
    const JsonObject query =
        server_->Get(ServiceUrl(name) + "/0/query", {{"where", "Street = '1 High Street'"}, {"outFields", "*"}});
    ASSERT_EQ(query["features"].Elements().Size(), 1u) << query.ToString();
    const JsonValue& feature = query["features"].Elements()[0];
    EXPECT_EQ(feature["attributes"]["Amount"].AsDouble(), 10.5);
    // The sheet's grid reference, in the middle of Washington.
    EXPECT_NEAR(feature["geometry"]["y"].AsDouble().value_or(0), 38.889, 1e-2);
    EXPECT_NEAR(feature["geometry"]["x"].AsDouble().value_or(0), -77.035, 1e-2);

    // Every row and value of the sheet, the one without a grid reference too.
    const std::string info = Exported(name);
    for (const char* value : {"Street (String) = 1 High Street", "Street (String) = 2 Low Road",
                              "Street (String) = 3 Mill Lane", "Amount (Real) = 20.25", "City (String) = Brook"}) {
      EXPECT_THAT(info, HasSubstr(value));
    }
  }
}

TEST_F(ExcelPublish, RefusesAWorkbookWithoutTheNamedSheet) {
  auto handler = Handler("book.xlsx");
  JsonObject parameters = SecondSheet(*handler, "Winter");
  JsonObject layer = parameters["layers"].Elements()[0].Members();
  layer.Set("excelSheetId", 7);
  layer.Set("excelSheetName", "Winter");
  JsonObject options = NewServiceItem("Winter", parameters);
  std::string results;
  const CapturedLog log;
  EXPECT_EQ(handler->Publish(parameters, std::nullopt, &options, results), E_FAIL);
  // The sheet is looked for by its id first, then by its name.
  EXPECT_THAT(log.Text(), HasSubstr("pubParms.layers[0].excelSheetId is 7.\n"));
  EXPECT_THAT(log.Text(), HasSubstr("Didn't find sheet name based on sheet id. Trying to use "
                                    "pubParams.layers[0].excelSheetName instead.\n"));
  EXPECT_THAT(GetErrorDescription(), HasSubstr("Winter"));
  EXPECT_FALSE(options.Has("sdFullPath"));
  EXPECT_EQ(server_->Get(server_->RestUrl() + "/services").ToString().find("Hosted"), std::string::npos);
}

}  // namespace
}  // namespace zandrel
