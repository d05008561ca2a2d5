#include "platform/geoprocessing/tool_run.h"

#include "platform/geoprocessing/gp_function_base.h"
#include "support/testing.h"

namespace zandrel {
namespace {

using ::testing::HasSubstr;

enum Param { kMode, kWait, kPassword, kFile, kArea, kResult };

// Writes its output, and then ends as the test tells it to.
class ProbeTool final : public GPFunctionBase {
 public:
  ProbeTool() : GPFunctionBase("Probe", "", {}) {}
  virtual ~ProbeTool() = default;

  HRESULT QueryInterface(const GUID&, void**) override { return E_NOINTERFACE; }
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }

  HRESULT get_ParameterInfo(ComPtr<IArray>& parameters) override {
    parameters = NewArray();
    const auto add = [&](GPParameterInfo info, GPDataType type, const GPData& value = {}) {
      const ComPtr<IGPValue> holder = NewGPValue(type);
      EXPECT_OK(holder->SetData(value));
      parameters->Add(NewGPParameter(std::move(info), holder).Get());
    };
    const auto optional = GPParameterKind::kOptional;
    add({.name = "mode", .domain = MakeValueListDomain("FAST, SLOW")}, GPDataType::kString, "Usual");
    add({.name = "wait", .kind = optional, .domain = MakeBooleanDomain("WAIT", "DO_NOT_WAIT")}, GPDataType::kBoolean,
        true);
    add({.name = "password", .kind = optional}, GPDataType::kHiddenString);
    add({.name = "file", .kind = optional, .domain = MakeFileDomain({".xml"})}, GPDataType::kFile);
    add({.name = "area",
         .kind = optional,
         .domain = MakeFeatureDomain({"OID", "updateGeom", GeometryType::kPolygon, SpatialReference::Wgs84()})},
        GPDataType::kFeatureSet);
    add({.name = "result", .direction = GPDirection::kOutput, .kind = GPParameterKind::kDerived}, GPDataType::kString);
    return S_OK;
  }

  HRESULT Execute(IArray& values, ITrackCancel*, IGPEnvironmentManager&, IGPMessages& messages) override {
    std::string result = fmt::format("{} {}", GetTextValue(values, kMode), *GetBooleanValue(values, kWait));
    for (const FeatureSet::Feature& feature : GetFeatureSet(values, kArea).features) {
      result += fmt::format(" {}:{}", feature.object_id, feature.shape.GetSpatialReference().LatestWkid());
    }
    SetValue(values, kResult, result);
    return ending(messages);
  }

  std::function<HRESULT(IGPMessages&)> ending = [](IGPMessages&) { return S_OK; };
};

TEST(ToolRun, ValidatesBeforeItExecutes) {
  const struct {
    std::string name, value;
    int error;
    std::string result;
  } cases[] = {
      {"mode", "slow", 0, "slow true"},
      {"mode", "Usual", 0, "Usual true"},
      {"WAIT", "do_not_wait", 0, "Usual false"},
      {"mode", "", 735, ""},
      {"mode", "medium", 800, ""},
      {"file", "absent.xml", 732, ""},
      {"file", "absent.txt", 814, ""},
      {"wait", "maybe", static_cast<int>(E_INVALIDARG.code), ""},
      // A shape without a spatial reference is taken to be in the set's.
      {"area", R"({"features": [{"geometry": {"rings": [[[0, 0], [1, 0], [0, 1], [0, 0]]]}}]})", 0,
       "Usual true 1:4326"},
      {"area", R"({"features": [{"geometry": {"xmin": 0, "ymin": 0, "xmax": 9, "ymax": 9,
                                  "spatialReference": {"wkid": 3857}}}]})",
       0, "Usual true 1:3857"},
      {"area", R"({"features": [{"geometry": {"rings": [[[0, 0], [1, 0], [0, 1], [0, 0]]]}},
                                {"geometry": {"x": 1, "y": 2}}]})",
       366, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + "=" + c.value);
    ProbeTool tool;
    ToolRun run(&tool);
    IgnoreFailure(run.Set(c.name, c.value));
    EXPECT_EQ(SUCCEEDED(run.Execute()), c.error == 0);
    EXPECT_EQ(run.Messages().All().back().code, c.error);
    EXPECT_EQ(ToText(run.Outputs().at(0)), c.result);
  }
}

TEST(ToolRun, EveryKindOfFailureLeavesOneErrorAndTheOutputs) {
  const std::pair<std::function<HRESULT(IGPMessages&)>, std::string> cases[] = {
      {[](IGPMessages&) { return Fail(E_FAIL, "Described."); }, "Described."},
      {[](IGPMessages&) { return E_INVALIDARG; }, "0x80070057"},
      {[](IGPMessages& m) { return CheckForErrors(Fail(E_FAIL, "Checked twice."), m); }, "Checked twice."},
      {[](IGPMessages& m) { return m.AddError(-1, "Only told."), S_OK; }, "Only told."},
      {[](IGPMessages&) -> HRESULT { throw std::runtime_error("Thrown."); }, "Thrown."},
  };
  for (const auto& [ending, text] : cases) {
    ProbeTool tool;
    tool.ending = ending;
    ToolRun run(&tool);
    EXPECT_TRUE(FAILED(run.Execute()));
    ASSERT_EQ(run.Messages().Count(), 3) << text;
    EXPECT_THAT(run.Messages().All().back().text, HasSubstr(text));
    EXPECT_FALSE(IsEmpty(run.Outputs().at(0)));
  }
}

TEST(ToolRun, TakesValuesByPositionAndHidesSecrets) {
  ProbeTool tool;
  ToolRun run(&tool);
  ASSERT_OK(run.SetInOrder({{}, false, "secret"}));
  ASSERT_OK(run.Execute());
  EXPECT_EQ(run.Messages().All().at(0).text, "Executing: Probe Usual DO_NOT_WAIT ***** # #");
  EXPECT_EQ(ToolRun(&tool).SetInOrder({{}, {}, {}, {}, {}, "one too many"}), E_INVALIDARG);
}

// Widens the list of modes when it is not to wait, and notes what it sees of the states and messages.
class ListingTool final : public GPFunctionBase {
 public:
  ListingTool() : GPFunctionBase("Listing", "", {}) {}
  virtual ~ListingTool() = default;

  HRESULT QueryInterface(const GUID& iid, void** object) override {
    if (iid != IGPFunction2::kIid) return E_NOINTERFACE;
    *object = static_cast<IGPFunction2*>(this);
    return S_OK;
  }
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }

  HRESULT get_ParameterInfo(ComPtr<IArray>& parameters) override { return probe_.get_ParameterInfo(parameters); }
  HRESULT Execute(IArray& values, ITrackCancel* cancel, IGPEnvironmentManager& env, IGPMessages& messages) override {
    return probe_.Execute(values, cancel, env, messages);
  }

  HRESULT UpdateParameters(IArray& values, IGPEnvironmentManager&) override {
    newly_altered.push_back(IsNewlyAltered(values, kMode));
    if (GetBooleanValue(values, kWait) == false) PutDomain(values, kMode, MakeValueListDomain("FAST, SLOW, MEDIUM"));
    return S_OK;
  }
  HRESULT UpdateMessages(IArray&, IGPEnvironmentManager&, IGPMessages& messages) override {
    for (const GPMessage& message : messages.All()) {
      if (message.parameter == kMode) codes_seen.push_back(message.code);
    }
    if (forgive_mode) messages.ClearParameter(kMode);
    return S_OK;
  }

  ProbeTool probe_;
  std::vector<bool> newly_altered;
  std::vector<int> codes_seen;
  bool forgive_mode = false;
};

TEST(ToolRun, ChecksValuesAgainstTheListsThatTheToolHasJustMade) {
  const struct {
    bool wait, forgive;
    int error;
  } cases[] = {{true, false, 800}, {false, false, 0}, {true, true, 0}};
  for (const auto& c : cases) {
    ListingTool tool;
    tool.forgive_mode = c.forgive;
    ToolRun run(&tool);
    ASSERT_OK(run.Set("mode", "medium"));
    ASSERT_OK(run.Set("wait", c.wait));
    EXPECT_EQ(SUCCEEDED(run.Validate()), c.error == 0);
    // The tool sees the error that it may take back.
    EXPECT_EQ(tool.codes_seen, c.wait ? std::vector<int>{800} : std::vector<int>{});
  }
}

TEST(ToolRun, ShowsTheToolWhatChangedSinceTheLastValidation) {
  ListingTool tool;
  ToolRun run(&tool);
  ASSERT_OK(run.Validate());  // Nothing is altered yet.
  ASSERT_OK(run.Set("mode", "fast"));
  ASSERT_OK(run.Validate());
  EXPECT_TRUE(GetValidated(run.Values(), kMode));
  ASSERT_OK(run.Set("wait", false));  // Validates again, with the mode unchanged.
  ASSERT_OK(run.Validate());
  ASSERT_OK(run.Set("mode", "slow"));
  ASSERT_OK(run.Validate());
  EXPECT_EQ(tool.newly_altered, (std::vector<bool>{false, true, false, true}));
}

}  // namespace
}  // namespace zandrel
