#include "asynctools/request_tool.h"

#include <algorithm>

#include "platform/framework/diagnostics/track_cancel.h"
#include "platform/framework/scope_exit.h"
#include "platform/framework/settings/server_environment.h"
#include "platform/geodatabase/errors.h"
#include "platform/geoprocessing/tool_run.h"
#include "support/cancel_at.h"
#include "support/testing.h"

namespace zandrel {
namespace {

// Reads a required "name", and answers with what the server environment held while it worked.
class ProbeRequestTool final : public RequestTool {
 public:
  static constexpr ClassInfo kClass{"ProbeRequestTool", "{0BADC0DE-0000-4000-8000-0000000000A1}"_guid};

  ProbeRequestTool(IUnknown* outer, RequestNeeds needs, CancelTracker* cancel_in_work = nullptr)
      : RequestTool(outer, kClass, "Probe", "Answer with the environment", needs), cancel_in_work_(cancel_in_work) {}

  int works = 0;

 private:
  HRESULT ReadRequest(const RequestInput& input) override {
    const JsonValue& name = input.client_request["name"];
    if (!name.IsString()) return Fail(GDB_E_INVALID_REQUEST, "No name.");
    name_ = name.Text();
    return S_OK;
  }

  HRESULT Work(const RequestInput& input, Workspace& workspace, ITrackCancel*, IGPMessages&,
               JsonObject& result) override {
    ++works;
    if (name_ == "fail") return Fail(GDB_E_DATASET_NOT_FOUND, "There is no dataset 'fail'.");
    if (cancel_in_work_) cancel_in_work_->Cancel();
    result.Set("name", name_);
    result.Set("version", ToString(input.version_guid));
    result.Set("kind", static_cast<int>(workspace.Kind()));
    for (const std::string_view entry :
         {ServerProperty::kLoggedInUser, ServerProperty::kPortalPrivileges, ServerProperty::kServiceUrl,
          ServerProperty::kServiceName, ServerProperty::kIsServiceOwner}) {
      result.Set(entry, GetServerProperty(entry));
    }
    return S_OK;
  }

  CancelTracker* cancel_in_work_;
  std::string name_;
};

class RequestToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ServerEnvironment environment;
    environment.properties.Set(ServerProperty::kPortalPrivileges, Variant(std::string("[\"earlier\"]")));
    SetServerEnvironment(environment);
    WorkspacePtr workspace;
    ASSERT_OK(Workspace::Create(WorkspaceKind::kEnterprise, database_, workspace));
  }
  void TearDown() override { SetServerEnvironment(std::nullopt); }

  struct Outcome {
    HRESULT hr;
    JsonObject results;
    int works;
    std::vector<std::string> messages;
  };

  Outcome RunProbe(std::string client_request, std::string request_context, RequestNeeds needs = {},
                   CancelTracker* cancel_in_work = nullptr) {
    const auto tool = MakeComObject<ProbeRequestTool>(nullptr, needs, cancel_in_work);
    ToolRun run(ComPtr<IGPFunction>(tool.Get()));
    EXPECT_OK(run.Set("in_service_properties", JsonObject{{"gvxConnectionString", Connection()}}.ToString()));
    EXPECT_OK(run.Set("in_client_request", client_request));
    if (!request_context.empty()) {
      EXPECT_OK(run.Set("in_request_context", request_context));
    }
    Outcome outcome{run.Execute(cancel_in_work), {}, tool->works, {}};
    for (const GPMessage& message : run.Messages().All()) outcome.messages.push_back(message.text);
    const std::string text = ToText(run.Outputs().at(0));
    if (!text.empty()) {
      EXPECT_OK(JsonObject::Parse(text, outcome.results)) << text;
    }
    return outcome;
  }

  std::string Connection() const { return "DATABASE=" + database_.Text() + ";USER=gvx"; }

  FileSystemPath database_ = TestFolder() / "managed.gpkg";
};

TEST_F(RequestToolTest, PublishesEveryIdentityEntryForTheRunOnly) {
  const Outcome plain = RunProbe(R"({"name": "a"})", R"({"serverLoggedInUser": "ann", "serviceNameInproc": "Fix"})");
  ASSERT_OK(plain.hr);
  EXPECT_EQ(JsonValue(plain.results), JsonValue(JsonObject{{"success", true},
                                                           {"name", "a"},
                                                           {"version", ToString(GUID{})},
                                                           {"kind", static_cast<int>(WorkspaceKind::kEnterprise)},
                                                           {"serverLoggedInUserInProc", "ann"},
                                                           {"portalPrivilegesInproc", nullptr},
                                                           {"serviceUrlInproc", nullptr},
                                                           {"serviceNameInproc", "Fix"},
                                                           {"isServiceOwnerInproc", "false"}}));
  EXPECT_EQ(GetServerProperty(ServerProperty::kPortalPrivileges).Text(), "[\"earlier\"]");
  EXPECT_TRUE(GetServerProperty(ServerProperty::kLoggedInUser).IsNull());

  const Outcome privileged = RunProbe(
      R"({"name": "a"})",
      R"({"serverLoggedInUser": "bob", "isServiceOwner": true, "portalPrivileges": ["p:x"], "serviceUrl": "u"})",
      {.privileges = true, .service_url = true});
  ASSERT_OK(privileged.hr);
  EXPECT_EQ(privileged.results["portalPrivilegesInproc"].Text(), R"(["p:x"])");
  EXPECT_EQ(privileged.results["serviceUrlInproc"].Text(), "u");
  EXPECT_EQ(privileged.results["isServiceOwnerInproc"].Text(), "true");
  EXPECT_EQ(GetServerProperty(ServerProperty::kPortalPrivileges).Text(), "[\"earlier\"]");
}

TEST_F(RequestToolTest, RefusesABadRequestBeforeAnythingIsOpened) {
  struct Case {
    const char* client_request;
    const char* request_context;
    RequestNeeds needs;
    HRESULT expected;
  };
  const Case kCases[] = {
      {"not json", "", {}, GDB_E_INVALID_REQUEST},
      {"[1]", "", {}, GDB_E_INVALID_REQUEST},
      {"{}", "", {}, GDB_E_INVALID_REQUEST},
      {R"({"name": 3})", "", {}, GDB_E_INVALID_REQUEST},
      {R"({"name": "a"})", "{", {}, GDB_E_INVALID_REQUEST},
      {R"({"name": "a"})", R"({"isServiceOwner": "yes"})", {}, GDB_E_INVALID_REQUEST},
      {R"({"name": "a"})", R"({"serverLoggedInUser": "ann"})", {.privileges = true}, GDB_E_NO_PRIVILEGES},
      {R"({"name": "a"})", R"({"portalPrivileges": "all"})", {.privileges = true}, GDB_E_INVALID_REQUEST},
  };
  for (const Case& c : kCases) {
    const Outcome outcome = RunProbe(c.client_request, c.request_context, c.needs);
    EXPECT_OK(outcome.hr) << c.client_request;
    EXPECT_EQ(outcome.works, 0) << c.client_request;
    EXPECT_EQ(outcome.results["success"].AsBool(), false) << c.client_request;
    EXPECT_EQ(outcome.results["error"]["extendedCode"].AsInt64(), static_cast<int32_t>(c.expected.code))
        << c.client_request;
  }
  EXPECT_TRUE(GetServerProperty(ServerProperty::kLoggedInUser).IsNull());
}

TEST_F(RequestToolTest, AFailedWorkIsAnsweredAndTheRunSucceeds) {
  const Outcome outcome = RunProbe(R"({"name": "fail"})", "");
  EXPECT_OK(outcome.hr);
  EXPECT_EQ(outcome.results["error"]["code"].AsInt(), 404);
  EXPECT_EQ(outcome.results["error"]["details"].Elements()[0].Text(), "There is no dataset 'fail'.");
  // The "LastUpdatedTime" stamp closes only a run whose work succeeded.
  EXPECT_FALSE(std::ranges::any_of(outcome.messages,
                                   [](const std::string& text) { return text.starts_with("LastUpdatedTime@"); }));
}

TEST_F(RequestToolTest, ACancelAfterTheWorkKeepsItsResult) {
  const auto cancel = MakeComObject<CancelTracker>();
  const Outcome outcome = RunProbe(R"({"name": "saved"})", "", {}, cancel.Get());
  EXPECT_EQ(outcome.hr, E_ABORT);
  EXPECT_EQ(outcome.results["success"].AsBool(), true);
  EXPECT_EQ(outcome.results["name"].Text(), "saved");
}

// A cancel seen at the start-up ends the run before the frame; one that the frame sees before it reads anything is
// answered. Both fail the run.
TEST_F(RequestToolTest, ACancelBeforeTheWorkFailsTheRun) {
  for (const int at : {1, 2}) {
    SCOPED_TRACE(at);
    const auto cancel = MakeComObject<CancelAt>(at);
    const auto tool = MakeComObject<ProbeRequestTool>(nullptr, RequestNeeds{}, nullptr);
    ToolRun run(ComPtr<IGPFunction>(tool.Get()));
    EXPECT_OK(run.Set("in_service_properties", JsonObject{{"gvxConnectionString", Connection()}}.ToString()));
    EXPECT_OK(run.Set("in_client_request", R"({"name": "a"})"));
    EXPECT_EQ(run.Execute(cancel.Get()), E_ABORT);
    EXPECT_EQ(cancel->asked_, at);
    EXPECT_EQ(tool->works, 0);
    const std::string answer = ToText(run.Outputs().at(0));
    if (at == 1) {
      EXPECT_EQ(answer, "");
    } else {
      JsonObject error;
      ASSERT_OK(JsonObject::Parse(answer, error)) << answer;
      EXPECT_EQ(error["error"]["extendedCode"].AsInt64(), static_cast<int32_t>(E_ABORT.code));
    }
  }
}

// Service properties without the connection string are answered with the open's failure, after who asks was
// published and the start stamped.
TEST_F(RequestToolTest, AServiceWithoutAConnectionIsAnsweredWithTheOpensFailure) {
  const auto tool = MakeComObject<ProbeRequestTool>(nullptr, RequestNeeds{}, nullptr);
  ToolRun run(ComPtr<IGPFunction>(tool.Get()));
  EXPECT_OK(run.Set("in_service_properties", "{}"));
  EXPECT_OK(run.Set("in_client_request", R"({"name": "a"})"));
  EXPECT_OK(run.Execute(nullptr));
  EXPECT_EQ(tool->works, 0);
  JsonObject answer;
  ASSERT_OK(JsonObject::Parse(ToText(run.Outputs().at(0)), answer));
  EXPECT_EQ(answer["error"]["extendedCode"].AsInt64(), static_cast<int32_t>(E_INVALIDARG.code)) << answer.ToString();
  EXPECT_EQ(answer["error"]["details"].Elements()[0].Text(), "The connection names no database.");
  EXPECT_TRUE(std::ranges::any_of(run.Messages().All(),
                                  [](const GPMessage& m) { return m.text.starts_with("SubmittedTime@"); }));
}

TEST_F(RequestToolTest, ARefusedRequestEndsAsTheToolAsks) {
  struct Case {
    FailureEnding refusal;
    HRESULT run;
    bool answered;
  };
  const Case kCases[] = {
      {FailureEnding::kAnswered, S_OK, true},
      {FailureEnding::kAnsweredAndFailed, GDB_E_INVALID_REQUEST, true},
      {FailureEnding::kFailed, GDB_E_INVALID_REQUEST, false},
  };
  for (const Case& c : kCases) {
    for (const char* request : {"[]", R"({"name": true})"}) {
      const Outcome outcome = RunProbe(request, "", {.refusal = c.refusal});
      EXPECT_EQ(outcome.hr, c.run) << request;
      EXPECT_EQ(outcome.works, 0);
      EXPECT_EQ(outcome.results.Has("error"), c.answered) << request;
    }
  }
  // A lack of privileges is answered whatever the tool's refusals are.
  const Outcome unprivileged =
      RunProbe(R"({"name": "a"})", "{}", {.privileges = true, .refusal = FailureEnding::kFailed});
  EXPECT_OK(unprivileged.hr);
  EXPECT_EQ(unprivileged.results["error"]["code"].AsInt(), 403);
}

// The feature service writes a version's GUID without braces, and the frame puts them around it: a text that has them
// already names no version.
TEST_F(RequestToolTest, ReadsTheVersionGuidAsTextWithoutBraces) {
  const struct {
    const char* text;
    GUID expected;
  } kCases[] = {
      {"3f2504e0-4f89-11d3-9a0c-0305e82c3301", "{3F2504E0-4F89-11D3-9A0C-0305E82C3301}"_guid},
      {"3F2504E0-4F89-11D3-9A0C-0305E82C3301", "{3F2504E0-4F89-11D3-9A0C-0305E82C3301}"_guid},
      {"{3F2504E0-4F89-11D3-9A0C-0305E82C3301}", GUID{}},
      {"DEFAULT", GUID{}},
      {"", GUID{}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    const Outcome outcome =
        RunProbe(R"({"name": "a"})", JsonObject{{"versionGuid", c.text}}.ToString(), {.version = true});
    ASSERT_OK(outcome.hr);
    EXPECT_EQ(outcome.results["version"].Text(), ToString(c.expected));
  }
}

TEST_F(RequestToolTest, StampsTheStartOnlyForTheToolsThatAskForIt) {
  auto stamps = [](const Outcome& outcome, std::string_view stamp) {
    return std::ranges::count_if(outcome.messages, [&](const std::string& text) { return text.starts_with(stamp); });
  };
  const Outcome stamped = RunProbe(R"({"name": "a"})", "");
  ASSERT_OK(stamped.hr);
  EXPECT_EQ(stamps(stamped, "SubmittedTime@"), 1);
  EXPECT_EQ(stamps(stamped, "LastUpdatedTime@"), 1);
  const Outcome unstamped = RunProbe(R"({"name": "a"})", "", {.start_stamp = false});
  ASSERT_OK(unstamped.hr);
  EXPECT_EQ(stamps(unstamped, "SubmittedTime@"), 0);
  EXPECT_EQ(stamps(unstamped, "LastUpdatedTime@"), 1);
}

TEST(RequestMembersTest, ReadsOnlyTheirOwnKind) {
  JsonObject request;
  ASSERT_OK(JsonObject::Parse(R"({"b": true, "n": 2, "f": 2.5, "t": "x", "a": [1, 2], "o": {}, "null": null,
                                  "big": 4294967296, "g": "{3F2504E0-4F89-11D3-9A0C-0305E82C3301}", "mixed": [1, "2"]})",
                              request));
  bool flag = false;
  int number = 7;
  int64_t big = 0;
  double real = 0;
  std::string text = "kept";
  JsonArray array;
  JsonObject object;
  GUID guid;
  std::vector<int64_t> ids;
  EXPECT_OK(ReadRequestMember(request, "b", flag));
  EXPECT_TRUE(flag);
  EXPECT_OK(ReadRequestMember(request, "n", number));
  EXPECT_EQ(number, 2);
  EXPECT_OK(ReadRequestMember(request, "f", real));
  EXPECT_EQ(real, 2.5);
  EXPECT_OK(ReadRequestMember(request, "big", big));
  EXPECT_OK(ReadRequestMember(request, "null", text));
  EXPECT_OK(ReadRequestMember(request, "absent", text));
  EXPECT_EQ(text, "kept");
  EXPECT_OK(ReadRequestMember(request, "a", ids));
  EXPECT_EQ(ids, (std::vector<int64_t>{1, 2}));
  EXPECT_OK(ReadRequestMember(request, "g", guid));
  EXPECT_EQ(guid, "{3F2504E0-4F89-11D3-9A0C-0305E82C3301}"_guid);
  EXPECT_OK(ReadRequestMember(request, "t", guid));
  EXPECT_EQ(guid, GUID{});

  EXPECT_EQ(ReadRequestMember(request, "n", flag), GDB_E_INVALID_REQUEST);
  EXPECT_EQ(ReadRequestMember(request, "t", flag), GDB_E_INVALID_REQUEST);
  EXPECT_EQ(ReadRequestMember(request, "t", number), GDB_E_INVALID_REQUEST);
  EXPECT_EQ(ReadRequestMember(request, "f", number), GDB_E_INVALID_REQUEST);
  EXPECT_EQ(ReadRequestMember(request, "big", number), GDB_E_INVALID_REQUEST);
  EXPECT_EQ(ReadRequestMember(request, "n", text), GDB_E_INVALID_REQUEST);
  EXPECT_EQ(ReadRequestMember(request, "n", guid), GDB_E_INVALID_REQUEST);
  EXPECT_EQ(ReadRequestMember(request, "o", array), GDB_E_INVALID_REQUEST);
  EXPECT_EQ(ReadRequestMember(request, "a", object), GDB_E_INVALID_REQUEST);
  EXPECT_EQ(ReadRequestMember(request, "mixed", ids), GDB_E_INVALID_REQUEST);
  EXPECT_EQ(RequireRequestMember(request, "null", text), GDB_E_INVALID_REQUEST);
  EXPECT_EQ(RequireRequestMember(request, "absent", real), GDB_E_INVALID_REQUEST);
}

}  // namespace
}  // namespace zandrel
