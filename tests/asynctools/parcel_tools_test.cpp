#include "asynctools/parcels/parcel_tools.h"

#include "platform/framework/settings/server_environment.h"
#include "platform/geodatabase/errors.h"
#include "platform/geodatabase/town_fabric.h"
#include "platform/geodatabase/versions/versions.h"
#include "platform/geoprocessing/tool_run.h"
#include "support/cancel_at.h"

namespace zandrel {
namespace {

class ParcelToolsTest : public TownFabric {
 protected:
  void SetUp() override {
    SetServerEnvironment(ServerEnvironment{});
    TownFabric::SetUp();
  }
  void TearDown() override { SetServerEnvironment(std::nullopt); }

  struct Outcome {
    HRESULT hr;
    JsonObject results;
    int32_t error = 0;  // The error response's extended code.
    std::vector<std::string> messages;
  };

  template <class T>
  Outcome Run(std::string client_request, std::string context = R"({"serverLoggedInUser": "admin"})",
              ITrackCancel* cancel = nullptr) {
    const auto tool = MakeComObject<T>(nullptr);
    ToolRun run(ComPtr<IGPFunction>(tool.Get()));
    EXPECT_OK(run.Set(
        "in_service_properties",
        JsonObject{{"gvxConnectionString", "DATABASE=" + File().Text() + ";USER=gvx"}, {"parcelFabricName", "Town"}}
            .ToString()));
    EXPECT_OK(run.Set("in_client_request", client_request));
    EXPECT_OK(run.Set("in_request_context", context));
    Outcome outcome{run.Execute(cancel), {}};
    const std::string text = ToText(run.Outputs().at(0));
    EXPECT_OK(JsonObject::Parse(text, outcome.results)) << text;
    outcome.error = static_cast<int32_t>(outcome.results["error"]["extendedCode"].AsInt64().value_or(0));
    for (const GPMessage& message : run.Messages().All()) outcome.messages.push_back(message.text);
    return outcome;
  }

  std::string Lot(double x, double y) {
    return fmt::format(R"({{"type": "Lots", "globalId": "{}"}})", ToString(LotAt(x, y).global_id));
  }

  // Whether the tool's messages lie between its two markers.
  static bool Framed(const std::vector<std::string>& messages) {
    const auto start = std::find(messages.begin(), messages.end(), "ParcelFabric_Starting_GPMessages");
    const auto stop = std::find(messages.begin(), messages.end(), "ParcelFabric_Stopping_GPMessages");
    return start < stop && stop != messages.end();
  }

  static int32_t Code(HRESULT hr) { return static_cast<int32_t>(hr.code); }
};

TEST_F(ParcelToolsTest, EditsInAVersionLeaveTheDefault) {
  for (const char* table : {"Lots", "Lots_Lines", "Town_Points"}) {
    TablePtr archived;
    ASSERT_OK(workspace_->OpenTable(table, archived));
    ASSERT_TRUE(archived->Definition().archiving);
  }
  std::shared_ptr<VersionCatalog> catalog;
  VersionPtr fix;
  ASSERT_OK(VersionCatalog::Open(*workspace_, catalog));
  ASSERT_OK(catalog->CreateVersion("ann.fix", VersionAccess::kPublic, "", "", fix));
  const std::string left = Lot(2, 2);

  Outcome deleted = Run<GPDeleteParcelsAsync>(fmt::format(R"({{"gdbVersion": "ann.fix", "parcels": [{}]}})", left));
  ASSERT_TRUE(deleted.results["success"].AsBool().value_or(false)) << deleted.results.ToString();
  EXPECT_TRUE(deleted.results["moment"].IsNumber());
  EXPECT_TRUE(Framed(deleted.messages));
  EXPECT_EQ(Count(*lots_), 2);  // The default as it was.

  Outcome merged = Run<GPMergeParcelsAsync>(
      fmt::format(R"({{"parentParcels": [{}, {}], "record": "{}", "targetParcelType": "Lots"}})", left, Lot(8, 8),
                  ToString(record_).substr(1, 36)));  // A record without braces.
  ASSERT_TRUE(merged.results["success"].AsBool().value_or(false)) << merged.results.ToString();
  EXPECT_EQ(Count(*lots_, "RetiredByRecord IS NULL"), 1);
  EXPECT_DOUBLE_EQ(ActiveArea(), 100);
}

// "RetiredByRecord", in any case, writes the record there; any other word writes it as the creator.
TEST_F(ParcelToolsTest, AssignsTheRecordToTheFieldThatTheRequestNames) {
  const struct {
    const char* attribute;
    int64_t retired;
  } cases[] = {{"CreatedByRecord", 0}, {"elsewhere", 0}, {"retiredbyrecord", 1}};
  for (const auto& each : cases) {
    const Outcome assigned = Run<GPAssignFeaturesToRecordAsync>(
        fmt::format(R"({{"parcelFeatures": [{}], "record": "{}", "writeAttribute": "{}"}})", Lot(2, 2),
                    ToString(record_), each.attribute));
    ASSERT_TRUE(assigned.results["success"].AsBool().value_or(false)) << assigned.results.ToString();
    EXPECT_EQ(Count(*lots_, "RetiredByRecord IS NOT NULL"), each.retired) << each.attribute;
  }
}

// A worker keeps its tool objects from job to job: what one request gave leaves nothing for the next, which takes the
// initial value of every member that it leaves out.
TEST_F(ParcelToolsTest, ARequestTakesNothingFromTheToolsEarlierRun) {
  GUID second;
  GUID third;
  ASSERT_OK(fabric_->AddRecord("R2", second));
  ASSERT_OK(fabric_->AddRecord("R3", third));
  const auto tool = MakeComObject<GPReassignFeaturesToRecordAsync>(nullptr);
  const auto reassign = [&](const std::string& request) {
    ToolRun run(ComPtr<IGPFunction>(tool.Get()));
    EXPECT_OK(run.Set(
        "in_service_properties",
        JsonObject{{"gvxConnectionString", "DATABASE=" + File().Text() + ";USER=gvx"}, {"parcelFabricName", "Town"}}
            .ToString()));
    EXPECT_OK(run.Set("in_client_request", request));
    EXPECT_OK(run.Set("in_request_context", R"({"serverLoggedInUser": "admin"})"));
    return run.Execute(nullptr);
  };
  TablePtr records;
  ASSERT_OK(workspace_->OpenTable("Town_Records", records));
  EXPECT_OK(reassign(fmt::format(R"({{"sourceRecord": "{}", "targetRecord": "{}", "deleteSourceRecord": true}})",
                                 ToString(record_), ToString(second))));
  EXPECT_EQ(Count(*records), 2);
  EXPECT_OK(
      reassign(fmt::format(R"({{"sourceRecord": "{}", "targetRecord": "{}"}})", ToString(second), ToString(third))));
  EXPECT_EQ(Count(*records), 2);  // The source record stays.
  EXPECT_EQ(Count(*lots_, "CreatedByRecord = '" + ToString(third) + "'"), 2);
}

// Each refusal is answered with the error response, fails the run, and leaves the fabric as it was.
TEST_F(ParcelToolsTest, RefusalsChangeNothing) {
  const std::string lot = Lot(2, 2);
  const std::string record = ToString(record_);
  const struct {
    const char* what;
    Outcome outcome;
    HRESULT expected;
  } cases[] = {
      {"no write attribute", Run<GPAssignFeaturesToRecordAsync>(fmt::format(R"({{"parcelFeatures": [{}]}})", lot)),
       GDB_E_INVALID_REQUEST},
      {"element of no object", Run<GPDeleteParcelsAsync>(R"({"parcels": [3]})"), GDB_E_INVALID_REQUEST},
      {"parcels as an object", Run<GPDeleteParcelsAsync>(R"({"parcels": {}})"), GDB_E_INVALID_REQUEST},
      {"extent of the wrong kind", Run<GPCreateSeedsAsync>(R"({"extent": "all"})"), GDB_E_INVALID_REQUEST},
      {"extent that does not convert", Run<GPCreateSeedsAsync>(R"({"extent": {"xmin": "a"}})"), E_INVALIDARG},
      {"reconstruct without extent", Run<GPReconstructFromSeedsAsync>("{}"), GDB_E_INVALID_REQUEST},
      {"clip with a bad shape",
       Run<GPClipParcelsAsync>(fmt::format(R"({{"parentParcels": [{}], "clippingParcels": [],
                                               "clippingGeometry": {{"rings": "x"}}}})",
                                           lot)),
       E_INVALIDARG},
      {"build extent of the wrong kind", Run<GPBuildParcelFabricAsync>(R"({"buildExtent": [1]})"),
       GDB_E_INVALID_REQUEST},
      {"labels of a number", Run<GPSetParcelLineLabelPositionAsync>(R"({"parcelFeatures": [3]})"),
       GDB_E_INVALID_REQUEST},
      {"analysis without type", Run<GPAnalyzeParcelsByLeastSquaresAdjustmentAsync>(R"({"convergenceTolerance": 1})"),
       GDB_E_INVALID_REQUEST},
      {"analysis type of a number",
       Run<GPAnalyzeParcelsByLeastSquaresAdjustmentAsync>(R"({"analysisType": 0, "convergenceTolerance": 1})"),
       GDB_E_INVALID_REQUEST},
      {"analysis without tolerance", Run<GPAnalyzeParcelsByLeastSquaresAdjustmentAsync>(R"({"analysisType": "x"})"),
       GDB_E_INVALID_REQUEST},
      {"duplicate with the zero record",
       Run<GPDuplicateParcelsAsync>(fmt::format(
           R"({{"parcels": [{}], "targetParcelType": "Tax", "targetParcelSubtype": 1, "record": "none"}})", lot)),
       GDB_E_INVALID_REQUEST_VALUE},
      {"reassign to the zero record",
       Run<GPReassignFeaturesToRecordAsync>(
           fmt::format(R"({{"sourceRecord": "{}", "targetRecord": "{{0}}"}})", record)),
       GDB_E_INVALID_REQUEST_VALUE},
      {"unknown version", Run<GPDeleteParcelsAsync>(fmt::format(R"({{"gdbVersion": "a.b", "parcels": [{}]}})", lot)),
       GDB_E_VERSION_NOT_FOUND},
  };
  for (const auto& each : cases) {
    EXPECT_EQ(each.outcome.error, Code(each.expected)) << each.what << ": " << each.outcome.results.ToString();
    EXPECT_EQ(each.outcome.hr, each.expected) << each.what;
    EXPECT_TRUE(Framed(each.outcome.messages)) << each.what;
  }
  EXPECT_EQ(Count(*lots_), 2);
  EXPECT_EQ(Count(*lines_), 7);
}

// Members that these requests may leave out count as left out when they come in another kind; a null analysis type
// is the weighted adjustment, as the empty text is, which the fabric refuses for want of a fixed point where the
// consistency check runs.
TEST_F(ParcelToolsTest, OptionalMembersOfAnotherKindAreLeftOut) {
  constexpr const char* kNoFixedPoint = "No fixed point holds the adjustment in place.";
  GUID second;
  ASSERT_OK(fabric_->AddRecord("R2", second));
  const std::string record = ToString(record_);
  const struct {
    const char* what;
    Outcome outcome;
    HRESULT expected;
    const char* said;  // The start of a message of the run, or of the error's first detail; null for none.
  } cases[] = {
      {"analysis of a string list",
       Run<GPAnalyzeParcelsByLeastSquaresAdjustmentAsync>(
           R"({"analysisType": "Consistency_Check", "convergenceTolerance": 0.001, "parcelFeatures": "all"})"),
       S_OK, "Consistency check: 14 observations"},
      {"analysis of a null type",
       Run<GPAnalyzeParcelsByLeastSquaresAdjustmentAsync>(R"({"analysisType": null, "convergenceTolerance": 0.001})"),
       GDB_E_INVALID_REQUEST_VALUE, kNoFixedPoint},
      {"analysis of an empty type",
       Run<GPAnalyzeParcelsByLeastSquaresAdjustmentAsync>(R"({"analysisType": "", "convergenceTolerance": 0.001})"),
       GDB_E_INVALID_REQUEST_VALUE, kNoFixedPoint},
      {"labels of a string", Run<GPSetParcelLineLabelPositionAsync>(R"({"parcelFeatures": "all"})"), S_OK, nullptr},
      {"update of a text",
       Run<GPApplyParcelLeastSquaresAdjustmentAsync>(R"({"movementTolerance": 0, "updateAttributes": "yes"})"), S_OK,
       nullptr},
      {"duplicate numbered by texts and flags",
       Run<GPDuplicateParcelsAsync>(fmt::format(R"({{"parcels": [{}], "targetParcelType": "Lots",
           "targetParcelSubtype": 1, "record": "{}", "repeatCount": "2", "updateField": 3, "startValue": true,
           "incrementValue": [1]}})",
                                                Lot(2, 2), record)),
       S_OK, nullptr},
      // No parents at all, which the fabric refuses.
      {"merge of string parents",
       Run<GPMergeParcelsAsync>(
           fmt::format(R"({{"parentParcels": "all", "record": "{}", "targetParcelType": "Lots"}})", record)),
       GDB_E_INVALID_REQUEST_VALUE, "A merge names the parcels that it merges."},
      {"reassign deleting by a text",
       Run<GPReassignFeaturesToRecordAsync>(fmt::format(
           R"({{"sourceRecord": "{}", "targetRecord": "{}", "deleteSourceRecord": "yes"}})", record, ToString(second))),
       S_OK, nullptr},
  };
  for (const auto& each : cases) {
    EXPECT_EQ(each.outcome.hr, each.expected) << each.what << ": " << each.outcome.results.ToString();
    EXPECT_EQ(each.outcome.results["success"].AsBool(), each.expected == S_OK) << each.what;
    if (!each.said) continue;
    std::vector<std::string> said = each.outcome.messages;
    for (const JsonValue& detail : each.outcome.results["error"]["details"].Elements()) said.push_back(detail.Text());
    EXPECT_TRUE(std::ranges::any_of(said, [&](const std::string& text) { return text.starts_with(each.said); }))
        << each.what;
  }
  // One copy, numbered nowhere; and the source record stays.
  EXPECT_EQ(Count(*lots_, "Subtype = 1"), 1);
  TablePtr records;
  ASSERT_OK(workspace_->OpenTable("Town_Records", records));
  EXPECT_EQ(Count(*records), 2);
}

// The messages of a run are the fabric's between the two markers; the tool adds none of its own.
TEST_F(ParcelToolsTest, AToolAddsNoMessagesOfItsOwn) {
  const Outcome rebuilt =
      Run<GPReconstructFromSeedsAsync>(R"({"extent": {"xmin": -5, "ymin": -5, "xmax": 25, "ymax": 15}})");
  ASSERT_TRUE(rebuilt.results["success"].AsBool().value_or(false)) << rebuilt.results.ToString();
  const auto start = std::ranges::find(rebuilt.messages, "ParcelFabric_Starting_GPMessages");
  EXPECT_EQ(std::vector<std::string>(start, rebuilt.messages.end()),
            (std::vector<std::string>{"ParcelFabric_Starting_GPMessages", "ParcelFabric_Stopping_GPMessages"}));
}

// What the frame refuses before it reads the client's request is answered too, between the markers, and fails the run;
// the request context, which it reads first, is required, and a cancel at the start ends the run before any reading.
TEST_F(ParcelToolsTest, TheFrameAnswersWhatItRefuses) {
  const auto cancel = MakeComObject<CancelAt>(2);  // The start-up asks first.
  const struct {
    const char* what;
    Outcome outcome;
    HRESULT expected;
  } cases[] = {
      {"context of no JSON", Run<GPDeleteParcelsAsync>("not json", "not json"), GDB_E_INVALID_REQUEST},
      {"owner flag of a text", Run<GPDeleteParcelsAsync>("[]", R"({"isServiceOwner": "yes"})"), GDB_E_INVALID_REQUEST},
      {"cancelled at the start", Run<GPDeleteParcelsAsync>("[]", R"({"serverLoggedInUser": "admin"})", cancel.Get()),
       E_ABORT},
  };
  for (const auto& each : cases) {
    EXPECT_EQ(each.outcome.error, Code(each.expected)) << each.what << ": " << each.outcome.results.ToString();
    EXPECT_EQ(each.outcome.hr, each.expected) << each.what;
    EXPECT_TRUE(Framed(each.outcome.messages)) << each.what;
  }
  EXPECT_EQ(cancel->asked_, 2);

  // Validation refuses an empty request context; the frame, run without it, refuses it before the client's request.
  const auto tool = MakeComObject<GPDeleteParcelsAsync>(nullptr);
  ToolRun run(ComPtr<IGPFunction>(tool.Get()));
  EXPECT_EQ(run.FindParameter("in_request_context")->Info().kind, GPParameterKind::kRequired);
  EXPECT_OK(run.Set("in_service_properties", R"({"parcelFabricName": "Town"})"));
  EXPECT_OK(run.Set("in_client_request", "not json"));
  EXPECT_EQ(tool->Execute(run.Values(), nullptr, run.Environment(), run.Messages()), E_INVALIDARG);
  JsonObject answer;
  ASSERT_OK(JsonObject::Parse(ToText(run.Outputs().at(0)), answer));
  EXPECT_EQ(answer["error"]["extendedCode"].AsInt64(), Code(E_INVALIDARG));
  std::vector<std::string> messages;
  for (const GPMessage& message : run.Messages().All()) messages.push_back(message.text);
  EXPECT_TRUE(Framed(messages));
  EXPECT_EQ(Count(*lots_), 2);
}

// A cancel seen at the very end, after the analysis wrote its results, takes them away again: those of the earlier
// analysis stay.
TEST_F(ParcelToolsTest, ACancelAfterTheAdjustmentKeepsTheEarlierOne) {
  const std::string left = fmt::format(
      R"({{"analysisType": "CONSISTENCY_CHECK", "convergenceTolerance": 0.001, "parcelFeatures": [{}]}})", Lot(2, 2));
  constexpr const char* kAll = R"({"analysisType": "CONSISTENCY_CHECK", "convergenceTolerance": 0.001})";
  constexpr const char* kAdmin = R"({"serverLoggedInUser": "admin"})";
  const auto analyze = [&](const std::string& request, ITrackCancel* cancel = nullptr) {
    return Run<GPAnalyzeParcelsByLeastSquaresAdjustmentAsync>(request, kAdmin, cancel);
  };
  ASSERT_TRUE(analyze(left).results["success"].AsBool().value_or(false));
  TablePtr shifts;
  ASSERT_OK(workspace_->OpenTable("Town_AdjustmentPoints", shifts));
  const int64_t of_left = Count(*shifts);
  const auto counting = MakeComObject<CancelAt>(1000);
  ASSERT_TRUE(analyze(kAll, counting.Get()).results["success"].AsBool().value_or(false));
  ASSERT_NE(Count(*shifts), of_left);
  ASSERT_TRUE(analyze(left).results["success"].AsBool().value_or(false));

  const auto late = MakeComObject<CancelAt>(counting->asked_);
  const Outcome cancelled = analyze(kAll, late.Get());
  EXPECT_EQ(cancelled.hr, E_ABORT);
  EXPECT_EQ(late->asked_, counting->asked_);
  EXPECT_EQ(Count(*shifts), of_left);
}

TEST_F(ParcelToolsTest, ACancelDuringTheAdjustmentUndoesIt) {
  // Cancels when it is asked for the third time: after the run has started, during the adjustment.
  const auto cancel = MakeComObject<CancelAt>(3);
  Outcome cancelled = Run<GPAnalyzeParcelsByLeastSquaresAdjustmentAsync>(
      R"({"analysisType": "consistency_check", "convergenceTolerance": 0.001})", R"({"serverLoggedInUser": "admin"})",
      cancel.Get());
  EXPECT_EQ(cancelled.hr, E_ABORT);
  EXPECT_EQ(cancelled.error, Code(E_ABORT));
  EXPECT_EQ(cancel->asked_, 3);  // The start of the run, the tool's own check, and the adjustment's first iteration.
  TablePtr shifts;
  ASSERT_OK(workspace_->OpenTable("Town_AdjustmentPoints", shifts));
  EXPECT_EQ(Count(*shifts), 0);

  Outcome analyzed = Run<GPAnalyzeParcelsByLeastSquaresAdjustmentAsync>(
      R"({"analysisType": "CONSISTENCY_CHECK", "convergenceTolerance": 0.001, "parcelFeatures": null})");
  ASSERT_TRUE(analyzed.results["success"].AsBool().value_or(false)) << analyzed.results.ToString();
  EXPECT_TRUE(std::any_of(analyzed.messages.begin(), analyzed.messages.end(), [](const std::string& text) {
    return text.starts_with("Consistency check: 14 observations");
  }));
}

}  // namespace
}  // namespace zandrel
