/*
 * Runs the difference, reconcile and post tools on a branch version and checks their answers,
 * their messages and the stored rows. SetUp makes a version that differs from the default by an
 * update, a delete and an insert; a test may add edits, sessions, a cancel or a failing disk
 * before it runs a tool. A refusal stands in the answer, in the return code of the run or in both,
 * and the tests tell these apart. To show that nothing was changed, they compare the database as
 * text before and after.
 */
#include "asynctools/version_tools.h"

#include <algorithm>

#include "platform/framework/diagnostics/injected_fault.h"
#include "platform/framework/diagnostics/sqlite_fault_site.h"
#include "platform/framework/settings/server_environment.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/errors.h"
#include "platform/geodatabase/internal/sqlite/database.h"
#include "platform/geodatabase/internal/store.h"
#include "platform/geodatabase/query_filter.h"
#include "platform/geodatabase/table.h"
#include "platform/geoprocessing/tool_run.h"
#include "request_values.h"
#include "support/cancel_at.h"
#include "support/testing.h"

namespace zandrel {
namespace {

// An enterprise geodatabase with the archived points "Wells" 1 "a" at (10 10), 2 "b" and 3 "c", shown as layer 0 of
// the service, and the version "ann.fix" in which 1 became "x", 2 was deleted and 4 "d" was added.
class VersionToolsTest : public ::testing::Test {
 protected:
  // The full-disk test also calls this for each of its rounds, so it builds everything anew from
  // database_.
  void SetUp() override {
    SetServerEnvironment(ServerEnvironment{});
    ASSERT_OK(Workspace::Create(WorkspaceKind::kEnterprise, database_, workspace_));
    ASSERT_OK(workspace_->CreateTable("Wells", {{"name", FieldType::kString, 5}, PointShape()}, wells_));
    for (const char* name : {"a", "b", "c"}) ASSERT_OK(Add(name));
    ASSERT_OK(wells_->SetArchiving(true));
    std::shared_ptr<VersionCatalog> catalog;
    ASSERT_OK(VersionCatalog::Open(*workspace_, catalog));
    ASSERT_OK(catalog->CreateVersion("ann.fix", VersionAccess::kPublic, "", "", fix_));
    ASSERT_OK(catalog->GetDatasetId("Wells", dataset_));
    // Between Begin and Commit the edits made through wells_ go into the version, and the default
    // keeps "a", "b" and "c". The version was created after those three rows, so they are no
    // inserts of its own.
    VersionEditScope scope(workspace_);
    ASSERT_OK(scope.Begin("ann.fix", {}));
    ASSERT_OK(Rename(1, "x"));
    ASSERT_OK(wells_->DeleteRow(2));
    ASSERT_OK(Add("d"));
    ASSERT_OK(scope.Commit());
  }
  void TearDown() override { SetServerEnvironment(std::nullopt); }

  HRESULT Add(const char* name) {
    Row row = wells_->NewRow();
    row[1] = std::string(name);
    row[2] = Geometry::FromPoint({10, 10});
    return wells_->InsertRow(row);
  }

  // Edits the version if an edit scope is open, as in SetUp, and otherwise the default, as in
  // ReconcileThenPost, where that makes a conflict.
  HRESULT Rename(int64_t object_id, const std::string& name) {
    int64_t count = 0;
    return wells_->UpdateRows({.object_ids = std::vector{object_id}}, {{"name", name}}, Stamping::kStamp, count);
  }

  // answered tells a run that wrote no answer from one whose answer is an empty object, since
  // results is empty for both. The messages are copied because the ToolRun ends with Run.
  struct Outcome {
    HRESULT hr;
    JsonObject results;
    bool answered;
    std::vector<std::string> messages;
  };

  // A version's GUID as the feature service writes it into the request context.
  static std::string Unbraced(const GUID& guid) { return std::string(Trim(ToString(guid), "{}")); }

  // Runs one job of the tool T on "ann.fix", unless the context names another version. The
  // privileges and the layer are set in any case, over what the caller may have given.
  template <class T>
  Outcome Run(std::string client_request, JsonObject context = {}, ITrackCancel* cancel = nullptr) {
    if (!context.Has("versionGuid")) context.Set("versionGuid", Unbraced(fix_->Guid()));
    context.Set("portalPrivileges", JsonArray{"features:user:fullEdit"});
    context.Set("layerIdToDatasetIds", JsonArray{JsonObject{{"layerId", 0}, {"datasetId", dataset_}}});
    const auto tool = MakeComObject<T>(nullptr);
    ToolRun run(ComPtr<IGPFunction>(tool.Get()));
    SetRequest(run, ServiceProperties(database_), client_request, context);
    Outcome outcome{run.Execute(cancel), {}, false, {}};
    for (const GPMessage& message : run.Messages().All()) outcome.messages.push_back(message.text);
    const std::string text = ToText(run.Outputs().at(0));
    outcome.answered = !text.empty();
    if (outcome.answered) EXPECT_OK(JsonObject::Parse(text, outcome.results)) << text;
    return outcome;
  }

  int32_t ErrorOf(const Outcome& outcome) {
    return static_cast<int32_t>(outcome.results["error"]["extendedCode"].AsInt64().value_or(0));
  }

  // Every row of every table, as the database holds them, but those of `left_out`.
  std::string Bytes(std::string_view left_out = {}) {
    // Plain SQL on the stored tables goes past the view of a single version: it sees the rows of
    // all versions and the bookkeeping, so a change to these shows too.
    Database& database = *workspace_->Storage().Sql();
    std::vector<Row> tables;
    EXPECT_OK(database.Query("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name", {}, tables));
    std::string content;
    for (const Row& table : tables) {
      if (TextOf(table[0]) == left_out) continue;
      std::vector<Row> rows;
      EXPECT_OK(database.Query("SELECT * FROM " + QuoteIdentifier(TextOf(table[0])), {}, rows));
      content += TextOf(table[0]) + "\n";
      for (const Row& row : rows) {
        // A value is written both as text and as an integer, so that a change can show in either
        // form. The ";" keeps neighbours apart: "ab" and "c" do not read like "a" and "bc".
        for (const FieldValue& value : row) content += TextOf(value) + std::to_string(IntegerOf(value)) + ";";
      }
    }
    return content;
  }

  FileSystemPath database_ = TestFolder() / "managed.gpkg";
  WorkspacePtr workspace_;
  TablePtr wells_;
  VersionPtr fix_;
  int64_t dataset_ = 0;
};

TEST_F(VersionToolsTest, DifferencesListTheVersionsEdits) {
  const Outcome ids = Run<GPDifferencesAsync>("{}");
  ASSERT_OK(ids.hr);
  EXPECT_EQ(JsonValue(ids.results),
            JsonValue(JsonObject{
                {"differences",
                 JsonArray{JsonObject{
                     {"layerId", 0}, {"inserts", JsonArray{4}}, {"updates", JsonArray{1}}, {"deletes", JsonArray{2}}}}},
                {"success", true}}));

  // The service has no layer 5. It is passed over without an error, and layer 0 is still answered.
  const Outcome features =
      Run<GPDifferencesAsync>(R"({"resultType": "features", "outSR": {"wkid": 3857}, "layers": [0, 5]})");
  ASSERT_OK(features.hr);
  const JsonValue& layer = features.results["features"].Elements()[0];
  EXPECT_EQ(layer["deletes"].Elements()[0]["attributes"]["name"].Text(), "b");  // With its last values.
  EXPECT_EQ(layer["updates"].Elements()[0]["attributes"]["name"].Text(), "x");
  // The well stands at 10 degrees east. In the metres of 3857 a degree of longitude is about
  // 111319.49, so x is 1113194.9.
  EXPECT_NEAR(layer["inserts"].Elements()[0]["geometry"]["x"].AsDouble().value_or(0), 1113194.9, 0.1);

  EXPECT_FALSE(Run<GPDifferencesAsync>(R"({"layers": [7]})").results.Has("differences"));
  for (const char* none : {R"({"outSR": null})", R"({"outSR": {}})"}) {  // As one not given.
    EXPECT_TRUE(Run<GPDifferencesAsync>(none).results.Has("differences")) << none;
  }

  // Rows whose times cannot be converted are not answered unconverted.
  const JsonObject transformer{{"fields", JsonArray{"seen"}}, {"timeZone", "UTC"}};
  const JsonObject context{{"layerIdToTimeValueTransformers",
                            JsonArray{JsonObject{{"layerId", 0}, {"timeValueTransformers", JsonArray{transformer}}}}}};
  const Outcome unconverted = Run<GPDifferencesAsync>(R"({"resultType": "features"})", context);
  EXPECT_OK(unconverted.hr);
  EXPECT_EQ(ErrorOf(unconverted), static_cast<int32_t>(GDB_E_FIELD_NOT_FOUND.code));
}

TEST_F(VersionToolsTest, APrivateVersionIsComparedForItsOwnerOnly) {
  std::shared_ptr<VersionCatalog> catalog;
  VersionPtr secret;
  ASSERT_OK(VersionCatalog::Open(*workspace_, catalog));
  ASSERT_OK(catalog->CreateVersion("ann.secret", VersionAccess::kPrivate, "", "", secret));
  // Without edits of its own too: a stranger learns nothing of it.
  const Outcome stranger =
      Run<GPDifferencesAsync>("{}", {{"versionGuid", Unbraced(secret->Guid())}, {"serverLoggedInUser", "bob"}});
  EXPECT_OK(stranger.hr);
  EXPECT_EQ(ErrorOf(stranger), static_cast<int32_t>(E_ACCESSDENIED.code));
  const Outcome owner =
      Run<GPDifferencesAsync>("{}", {{"versionGuid", Unbraced(secret->Guid())}, {"serverLoggedInUser", "ann"}});
  ASSERT_OK(owner.hr);
  // The version has no edits, so its owner gets "success" and no "differences" key. The stranger
  // is refused although there is nothing to list.
  EXPECT_EQ(JsonValue(owner.results), JsonValue(JsonObject{{"success", true}}));
}

// A stranger is refused a private version before his session is taken on it: while its owner holds her session, he
// hears that he may not reach the version, not that another session holds it.
TEST_F(VersionToolsTest, AStrangersSessionIsNotTakenOnAPrivateVersion) {
  std::shared_ptr<VersionCatalog> catalog;
  VersionPtr secret;
  ASSERT_OK(VersionCatalog::Open(*workspace_, catalog));
  ASSERT_OK(catalog->CreateVersion("ann.secret", VersionAccess::kPrivate, "", "", secret));
  // Were the session tried first, Bob would hear GDB_E_SESSION_REFUSED, the code for a version
  // that another session holds.
  ASSERT_OK(secret->AcquireServiceSession(NewGuid()));  // Ann's, as another request of hers would hold it.
  const std::string bobs = JsonObject{{"sessionId", ToString(NewGuid())}}.ToString();
  const JsonObject bob{{"versionGuid", Unbraced(secret->Guid())}, {"serverLoggedInUser", "bob"}};
  // The three runs happen while this list is built, so Ann's session has to be taken before it and
  // released after it. Each run gets a clone because Run adds keys to its context.
  const struct {
    const char* tool;
    Outcome outcome;
  } cases[] = {
      {"Differences", Run<GPDifferencesAsync>(bobs, bob.Clone())},
      {"Reconcile", Run<GPReconcileVersionAsync>(bobs, bob.Clone())},
      {"Post", Run<GPPostVersionAsync>(bobs, bob.Clone())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool);
    EXPECT_OK(c.outcome.hr);
    EXPECT_EQ(ErrorOf(c.outcome), static_cast<int32_t>(E_ACCESSDENIED.code));
  }
  secret->ReleaseServiceSession();
}

TEST_F(VersionToolsTest, BadInputLosesNothing) {
  const std::string before = Bytes();
  struct Case {
    const char* request;
    bool reconcile;
    HRESULT run;
    HRESULT answer;
  };
  // The place of the error depends on the request. For an unusable result type, layer list or
  // outSR the differences fail the run and also answer the code; a bad moment or a bad reconcile
  // request leaves the run at S_OK with the code in the answer.
  const Case kCases[] = {
      {R"({"resultType": "rows"})", false, GDB_E_INVALID_REQUEST_VALUE, GDB_E_INVALID_REQUEST_VALUE},
      {R"({"layers": ["0"]})", false, GDB_E_INVALID_REQUEST, GDB_E_INVALID_REQUEST},
      {R"({"outSR": 3857})", false, GDB_E_INVALID_REQUEST_VALUE, GDB_E_INVALID_REQUEST_VALUE},
      {R"({"fromMoment": 5})", false, S_OK, GDB_E_INVALID_REQUEST_VALUE},
      {R"({"moment": 1e300})", false, S_OK, GDB_E_INVALID_REQUEST_VALUE},  // No generation, not the present one.
      {"not json", true, S_OK, GDB_E_INVALID_REQUEST},
      {R"({"conflictDetection": "byRow"})", true, S_OK, GDB_E_INVALID_REQUEST_VALUE},
      {R"({"abortIfConflicts": "yes"})", true, S_OK, GDB_E_INVALID_REQUEST},
  };
  for (const Case& c : kCases) {
    const Outcome outcome = c.reconcile ? Run<GPReconcileVersionAsync>(c.request) : Run<GPDifferencesAsync>(c.request);
    EXPECT_EQ(outcome.hr, c.run) << c.request;
    EXPECT_EQ(ErrorOf(outcome), static_cast<int32_t>(c.answer.code)) << c.request;
  }
  // For rows that it cannot read the post fails the run and answers nothing. "[]" is valid JSON,
  // but not the object that a request has to be.
  for (const char* rows : {R"({"rows": {}})", R"({"rows": [{"layerId": "0", "objectIds": [1]}]})", "[]"}) {
    const Outcome post = Run<GPPostVersionAsync>(rows);
    EXPECT_EQ(post.hr, GDB_E_INVALID_REQUEST) << rows;
    EXPECT_FALSE(post.answered) << rows;
  }
  EXPECT_EQ(ErrorOf(Run<GPPostVersionAsync>("{}", {{"versionGuid", Unbraced(NewGuid())}})), -2147217129);
  EXPECT_EQ(ErrorOf(Run<GPDifferencesAsync>("{}", {{"versionGuid", "nothing"}})), -2147217129);  // 0x80041117
  // The default keeps no service sessions.
  std::shared_ptr<VersionCatalog> catalog;
  VersionPtr main;
  ASSERT_OK(VersionCatalog::Open(*workspace_, catalog));
  ASSERT_OK(catalog->DefaultVersion(main));
  EXPECT_EQ(ErrorOf(Run<GPDifferencesAsync>(JsonObject{{"sessionId", ToString(NewGuid())}}.ToString(),
                                            {{"versionGuid", Unbraced(main->Guid())}})),
            -2147217129);
  EXPECT_EQ(Bytes(), before);
}

// The braces are the frame's to put around the version's GUID: one that has them names no version, and is answered so.
TEST_F(VersionToolsTest, ABracedVersionGuidNamesNoVersion) {
  const std::string before = Bytes();
  // Run sets a version GUID only if the context has none, so this one reaches the tools with its
  // braces.
  const JsonObject braced{{"versionGuid", ToString(fix_->Guid())}};
  for (const Outcome& outcome : {Run<GPDifferencesAsync>("{}", braced), Run<GPReconcileVersionAsync>("{}", braced),
                                 Run<GPPostVersionAsync>("{}", braced)}) {
    EXPECT_OK(outcome.hr);
    EXPECT_EQ(ErrorOf(outcome), static_cast<int32_t>(GDB_E_NO_SERVICE_SESSION.code)) << outcome.results.ToString();
  }
  EXPECT_EQ(Bytes(), before);
}

// Of the version tools only the reconcile stamps its start; all stamp their end.
TEST_F(VersionToolsTest, OnlyTheReconcileStampsItsStart) {
  auto stamps = [](const Outcome& outcome, std::string_view stamp) {
    return std::ranges::count_if(outcome.messages, [&](const std::string& text) { return text.starts_with(stamp); });
  };
  const Outcome differences = Run<GPDifferencesAsync>("{}");
  const Outcome reconciled = Run<GPReconcileVersionAsync>("{}");
  const Outcome posted = Run<GPPostVersionAsync>("{}");
  for (const Outcome* outcome : {&differences, &reconciled, &posted}) {
    ASSERT_EQ(outcome->results["success"].AsBool(), true) << outcome->results.ToString();
    EXPECT_EQ(stamps(*outcome, "LastUpdatedTime@"), 1);
  }
  EXPECT_EQ(stamps(differences, "SubmittedTime@"), 0);
  EXPECT_EQ(stamps(reconciled, "SubmittedTime@"), 1);
  EXPECT_EQ(stamps(posted, "SubmittedTime@"), 0);
}

// A cancel seen after the work: the differences, which change nothing, answer it and succeed; the post, which is saved,
// keeps its answer and fails.
TEST_F(VersionToolsTest, ACancelAfterTheWorkIsAnsweredByWhatTheWorkDid) {
  const auto execute = [&](IGPFunction& tool, int cancel_at, JsonObject& answer) {
    ToolRun run{ComPtr<IGPFunction>(&tool)};
    SetRequest(run, ServiceProperties(database_), "{}",
               {{"versionGuid", Unbraced(fix_->Guid())},
                {"portalPrivileges", JsonArray{"features:user:fullEdit"}},
                {"layerIdToDatasetIds", JsonArray{JsonObject{{"layerId", 0}, {"datasetId", dataset_}}}}});
    const auto cancel = MakeComObject<CancelAt>(cancel_at);
    const HRESULT hr = tool.Execute(run.Values(), cancel.Get(), run.Environment(), run.Messages());
    EXPECT_OK(JsonObject::Parse(ToText(run.Outputs().at(0)), answer));
    // The cancel is set for the third check, and this keeps the third the last one. With one more
    // check in the tool the cancel would come before the end, and the test would not be about
    // finished work.
    EXPECT_EQ(cancel->asked_, 3);  // The start-up, the frame's first check and its last.
    return hr;
  };
  JsonObject answer;
  EXPECT_OK(execute(*MakeComObject<GPDifferencesAsync>(nullptr), 3, answer));
  EXPECT_EQ(ErrorOf({S_OK, answer}), static_cast<int32_t>(E_ABORT.code)) << answer.ToString();
  EXPECT_FALSE(answer.Has("differences"));

  // The post needs no reconcile here because the default has not changed since the version was
  // made. ReconcileThenPost shows the other case, where a rename in the default makes it refused.
  EXPECT_EQ(execute(*MakeComObject<GPPostVersionAsync>(nullptr), 3, answer), E_ABORT);
  EXPECT_EQ(answer["success"].AsBool(), true) << answer.ToString();
  Row row;
  ASSERT_OK(wells_->GetRow(1, row));
  EXPECT_EQ(row[1], FieldValue("x"));
}

TEST_F(VersionToolsTest, AReconcileInASessionThatIsHeldIsRefusedByWhoHoldsIt) {
  const GUID mine = NewGuid();
  ASSERT_OK(fix_->AcquireServiceSession(mine));  // As another request of the client would, meanwhile.
  // The holder's own session ID is refused as well, but with a code of its own. Another session,
  // and a request that names none, both get GDB_E_SESSION_REFUSED.
  EXPECT_EQ(ErrorOf(Run<GPReconcileVersionAsync>(JsonObject{{"sessionId", ToString(mine)}}.ToString())),
            static_cast<int32_t>(GDB_E_SESSION_ALREADY_HELD.code));
  EXPECT_EQ(ErrorOf(Run<GPReconcileVersionAsync>(JsonObject{{"sessionId", ToString(NewGuid())}}.ToString())),
            static_cast<int32_t>(GDB_E_SESSION_REFUSED.code));
  EXPECT_EQ(ErrorOf(Run<GPReconcileVersionAsync>("{}")), static_cast<int32_t>(GDB_E_SESSION_REFUSED.code));
  fix_->ReleaseServiceSession();
}

TEST_F(VersionToolsTest, ReconcileThenPost) {
  // No scope is open, so well 1 becomes "y" in the default while the version has "x": a conflict.
  ASSERT_OK(Rename(1, "y"));
  const std::string before = Bytes();
  // The abort wins over withPost: nothing is posted, and the stored rows are unchanged down to the
  // bookkeeping.
  const Outcome aborted = Run<GPReconcileVersionAsync>(R"({"abortIfConflicts": true, "withPost": true})");
  ASSERT_OK(aborted.hr);
  EXPECT_EQ(aborted.results["hasConflicts"].AsBool(), true);
  EXPECT_EQ(aborted.results["didPost"].AsBool(), false);
  EXPECT_EQ(Bytes(), before);

  // The default has changed since the version was made, and the aborted reconcile does not count
  // as one, so the post is refused.
  EXPECT_EQ(ErrorOf(Run<GPPostVersionAsync>("{}")), static_cast<int32_t>(GDB_E_VERSION_NOT_RECONCILED.code));
  // Both sides changed the name, so the conflict remains when attributes are compared instead of
  // whole rows.
  const Outcome reconciled = Run<GPReconcileVersionAsync>(R"({"conflictDetection": "byAttribute"})");
  ASSERT_OK(reconciled.hr);
  EXPECT_EQ(reconciled.results["hasConflicts"].AsBool(), true);

  // Posts the inserted well 4 alone; in the default well 1 keeps "y" until the rest is posted.
  const Outcome partial = Run<GPPostVersionAsync>(R"({"rows": [{"layerId": 0, "objectIds": [4]}]})");
  ASSERT_OK(partial.hr);
  EXPECT_EQ(partial.results["success"].AsBool(), true);
  EXPECT_TRUE(partial.results["moment"].AsInt64().has_value());
  Row row;
  ASSERT_OK(wells_->GetRow(4, row));
  ASSERT_OK(wells_->GetRow(1, row));
  EXPECT_EQ(row[1], FieldValue("y"));

  // Without abortIfConflicts the conflict does not stop the post and the version's side wins: "y"
  // becomes "x", and well 2 is gone from the default.
  const Outcome posted = Run<GPReconcileVersionAsync>(R"({"withPost": true})");
  ASSERT_OK(posted.hr);
  EXPECT_EQ(posted.results["didPost"].AsBool(), true);
  ASSERT_OK(wells_->GetRow(1, row));
  EXPECT_EQ(row[1], FieldValue("x"));
  EXPECT_EQ(wells_->GetRow(2, row), GDB_E_ROW_NOT_FOUND);
}

// A reconcile with post on a disk that fills at its first, second, third... write: each fails and says why, leaves the
// default and the version as they were, and posts when it is run again. Each count has a database of its own, opened
// where the writes are counted.
TEST_F(VersionToolsTest, AReconcileAndPostStoppedByAFullDiskChangesNothingAndPostsWhenRunAgain) {
  // Has to come before the rounds open their databases. The one that the fixture opened earlier is
  // not used by the rounds.
  InstallSqliteFaultSite();
  // The loop has no limit of its own. It ends at the first count above the number of writes, when
  // the run succeeds: with five writes, rounds 1 to 5 would fail and round 6 would return.
  for (int count = 1;; ++count) {
    SCOPED_TRACE(count);
    workspace_.reset();
    wells_.reset();
    fix_.reset();
    database_ = TestFolder() / fmt::format("managed{}.gpkg", count);
    // A fatal failure in a function called by hand ends just that function, so the test has to
    // look for it and stop.
    ASSERT_NO_FATAL_FAILURE(SetUp());
    // The count of changes may have gone on, which tells a client only to look again.
    const std::string before = Bytes("GDB_State");
    // Set after SetUp and the copy, so that the count begins with the writes of the reconcile. The
    // 0 afterwards takes the fault away before the checks and the second run.
    InjectFaultAt(count);
    const Outcome outcome = Run<GPReconcileVersionAsync>(R"({"withPost": true})");
    InjectFaultAt(0);
    if (SUCCEEDED(outcome.hr) && !outcome.results.Has("error")) {
      EXPECT_EQ(outcome.results["didPost"].AsBool(), true);
      // Success at count 1 would mean that the fault never met a write, and the test would have
      // shown nothing.
      EXPECT_GT(count, 1) << "No write was made.";
      return;
    }
    // The reason may stand in the answer or in the error description, so both are searched.
    // SQLite's own text is "database or disk is full".
    EXPECT_THAT(outcome.results.ToString() + GetErrorDescription(),
                ::testing::ContainsRegex("full|No space left on device"));
    // Otherwise a later round could find this round's description and pass on it.
    ClearErrorInfo();
    EXPECT_EQ(Bytes("GDB_State"), before);
    // This runs on the database of the failed run, so it also shows that no session was left on
    // the version, which would have it refused.
    const Outcome again = Run<GPReconcileVersionAsync>(R"({"withPost": true})");
    ASSERT_OK(again.hr);
    EXPECT_EQ(again.results["didPost"].AsBool(), true) << again.results.ToString();
    Row row;
    ASSERT_OK(wells_->GetRow(1, row));
    EXPECT_EQ(row[1], FieldValue("x"));
    EXPECT_EQ(wells_->GetRow(2, row), GDB_E_ROW_NOT_FOUND);
    // A failed EXPECT lets the loop go on, so the first round with a failure ends the test here.
    if (HasFailure()) return;
  }
}

}  // namespace
}  // namespace zandrel
