/*
 * Checks the operations that switch attachments, sync, replica tracking and editor tracking on and
 * off for tables. Most tests send requests through the fixture and then compare the answer with
 * the table's definition, its rows or its recorded changes; the last one drives
 * FSAdminOperationRunner directly with an operation made for it. Much of the weight lies on
 * requests that fail halfway: what they changed must be undone, and what was there before must
 * stay.
 */
#include "admin_fixture.h"
#include "featureservices/admin/capabilities/fs_operation.h"
#include "platform/geodatabase/catalog/change_tracking.h"
#include "support/fake_clock.h"
#include "support/process.h"

namespace zandrel {
namespace {

using ::testing::ElementsAre;
using Capabilities = AdminFixture;

TEST_F(Capabilities, AttachmentsComeAndGoAndWarnWhenNothingIsToDo) {
  EXPECT_EQ(Do("enableAttachments", "'dataset':'wells'"),
            "{'dataset':'db.gvx.wells__ATTACH','datasetView':'','primaryKey':'GlobalID','foreignKey':'REL_GLOBALID'}");
  EXPECT_THAT(FieldNames("wells__ATTACH"), ::testing::Contains("KEYWORDS"));
  // Asking for what is already there gives a single warning and no second attachment table.
  EXPECT_THAT(Ask("enableAttachments", "'dataset':'wells'").warnings, ElementsAre(1178));

  Do("disableAttachments", "'dataset':'wells'");
  // The attachment table is gone from the database again, not just detached from "wells".
  EXPECT_THAT(DatasetNames(), ElementsAre("visits", "wells"));
  const Answer again = Ask("disableAttachments", "'dataset':'wells'");
  EXPECT_OK(again.hr);
  EXPECT_THAT(again.warnings, ElementsAre(1179));
}

TEST_F(Capabilities, SyncSwitchesOnThreeThingsAndOffOne) {
  // Gives "visits" its attachments before sync, so that the next answer shows a table with them
  // beside one without. Its empty global ID name there fits with attachments being keyed on such a
  // field already, while "wells" gets its field from enableSync.
  Do("enableAttachments", "'dataset':'visits'");
  EXPECT_EQ(Do("enableSync", "'datasets':['wells','visits']"),
            "[{'dataset':'wells','datasetView':'','datasetGlobalIdFieldName':'GlobalID'},"
            "{'dataset':'visits','datasetView':'','datasetGlobalIdFieldName':'',"
            "'attachmentDataset':'db.gvx.visits__ATTACH','attachmentDatasetView':''}]");
  // Archiving reaches the attachment table as well, not only the table named in the request.
  EXPECT_TRUE(Definition("visits__ATTACH").archiving);

  EXPECT_EQ(Do("disableSync", "'datasets':['wells']"), "[]");
  EXPECT_FALSE(Definition("wells").archiving);
  // Disabling sync ends archiving only. Replica tracking stays on until it is switched off by its
  // own operation.
  EXPECT_TRUE(Definition("wells").replica_tracking);
  EXPECT_EQ(Do("disableReplicaTracking", "'datasets':['wells']"), "[]");
  EXPECT_FALSE(Definition("wells").replica_tracking);
  EXPECT_EQ(Do("enableReplicaTracking", "'datasets':['visits']"),
            "[{'dataset':'visits','attachmentDataset':'db.gvx.visits__ATTACH'}]");
}

TEST_F(Capabilities, EditorTrackingReusesFieldsThatFitAndFillsTheNewOnes) {
  // Holds the time still while it lives, so that the time written by the tool equals the UtcNow()
  // compared further down.
  const FakeClock clock;
  // A text field cannot hold the edit date, so the name "Edited" is taken without being usable and
  // the tool has to make "Edited_1".
  Do("addFields",
     "'dataset':'wells','datasetsInScope':[],'fieldDefinitions':[{'name':'Edited','type':'kelmFieldTypeString'}]");
  // Names the existing text field "name" as the creator's field, which fits and is reused. The
  // quotes in the pattern keep 'creatorField' from being replaced too.
  JsonObject request = Json(ReplaceAll(EnableTracking({"wells"}), "'Creator'", "'name'"));
  // Set on the object because Json would turn the apostrophe into a double quote. The name must
  // reach the row unchanged.
  request.Set("requestContext", JsonObject{{"serverLoggedInUser", "o'neil"}});
  EXPECT_EQ(Ask("enableEditorTracking", request).response.Elements()[0]["editFieldsInfo"].ToString(),
            R"({"creationDateField":"Made","creatorField":"name","editDateField":"Edited_1","editorField":"Editor"})");
  {
    // The reused field keeps its old value, while the new ones are filled for the row that was
    // already there. The block closes the table before the next requests, which need it free.
    const TablePtr table = Open("wells");
    Row row;
    ASSERT_OK(table->GetRow(1, row));
    EXPECT_EQ(row[table->FindField("name")], FieldValue("first"));
    EXPECT_EQ(row[table->FindField("Editor")], FieldValue("o'neil"));
    EXPECT_EQ(row[table->FindField("Edited_1")], FieldValue(UtcNow()));
  }

  const std::string registered =
      "{'dataset':'wells','editFieldsInfo':"
      "{'creatorField':'name','editorField':'Editor','creationDateField':'Made','editDateField':'Edited_1'}}";
  // The request names "Creator" and "Edited" this time, but a table that is already tracked
  // answers with the fields it has. Disabling reports them once more, and for "visits", which was
  // not tracked, just the name.
  EXPECT_EQ(Do("enableEditorTracking", EnableTracking({"wells"})), "[" + registered + "]");
  EXPECT_EQ(Do("disableEditorTracking", "'datasets':['wells','visits']"), "[" + registered + ",{'dataset':'visits'}]");
  EXPECT_FALSE(Definition("wells").editor_tracking.IsEnabled());
}

TEST_F(Capabilities, ARollBackUndoesOnlyWhatTheRequestChanged) {
  const auto by_name = [](const std::vector<std::string>& names) {
    return "'datasets':['" + Join(names, "','") + "']";
  };
  // For each capability, the members of its enabling request and the property of the table that
  // shows it is on. Plain function pointers suffice, as none of the lambdas captures anything.
  const struct {
    std::string capability;
    std::string (*enable)(const std::vector<std::string>&);
    bool (*is_on)(const TableDefinition&);
  } cases[] = {
      {"ReplicaTracking", by_name, [](const TableDefinition& table) { return table.replica_tracking; }},
      {"Sync", by_name, [](const TableDefinition& table) { return table.archiving; }},
      {"EditorTracking", EnableTracking,
       [](const TableDefinition& table) { return table.editor_tracking.IsEnabled(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.capability);
    Do("enable" + c.capability, c.enable({"wells"}));
    const auto expect_rolled_back = [&](const Answer& answer, const char* error) {
      EXPECT_EQ(answer.hr, GDB_E_DATASET_NOT_FOUND);
      EXPECT_THAT(answer.errors, ::testing::Contains(error));
      EXPECT_TRUE(c.is_on(Definition("wells")));
      EXPECT_FALSE(c.is_on(Definition("visits")));
    };
    // "wells" is on beforehand and "visits" is off. The missing "nope" fails the request, so
    // "visits" must be switched off again, but "wells" must stay on, since this request did not
    // enable it.
    expect_rolled_back(Ask("enable" + c.capability, c.enable({"wells", "visits", "nope"})),
                       "Admin Enable operation has failed");
    // The opposite case: "wells" must come back on, and "visits", which was off already, must not
    // be enabled by the rollback.
    expect_rolled_back(Ask("disable" + c.capability, by_name({"wells", "visits", "nope"})),
                       "Admin Disable operation has failed");
  }
}

TEST_F(Capabilities, ARefusedDisablingKeepsHistoryAndRecordedChanges) {
  Do("enableSync", "'datasets':['wells','visits']");
  // Leaves a trace in two places, the recorded changes and the history table. Both would be lost
  // if a disabling took them away before the whole request was sure to succeed.
  ASSERT_OK(Open("wells")->DeleteRow(1));
  // Stays open through the loop, so that the requests naming "visits" meet a schema lock. "wells"
  // stands first in each list and so has its turn before the failure.
  const TablePtr held = Open("visits");
  for (const char* operation : {"disableSync", "disableReplicaTracking"}) {
    EXPECT_EQ(Ask(operation, "'datasets':['wells','nope']").hr, GDB_E_DATASET_NOT_FOUND);
    EXPECT_EQ(Ask(operation, "'datasets':['wells','visits']").hr, GDB_E_SCHEMA_LOCK_CONFLICT);
  }
  TableChanges changes;
  ASSERT_OK(GetChanges(*Open("wells"), 0, "", changes));
  EXPECT_EQ(changes.deletes.size(), 1);
  // Looks at the history table from outside, with GDAL's ogrinfo: the deleted row must still be
  // there with its old name.
  EXPECT_THAT(
      RunProgram({"ogrinfo", "-ro", "-q", DatabasePath().Text(), "-sql", "SELECT name FROM GDB_History_wells"}).out,
      ::testing::HasSubstr("= first"));
}

TEST_F(Capabilities, ARollBackThatFailsStopsAndSaysSo) {
  struct Operation : FSOperation {
    using FSOperation::FSOperation;
    HRESULT Enable(const JsonValue& dataset, JsonArray&) override {
      if (dataset.IsNull()) return E_INVALIDARG;
      // Each dataset leaves a step that undoes it, with its name copied, as `dataset` is only a
      // reference to the caller's value. The step also uses `this`, so the operation must outlive
      // the run.
      OnRollBack([this, name = dataset.Text()] {
        undone += name;
        return name == "b" ? E_DISKFULL : S_OK;
      });
      return S_OK;
    }
    HRESULT Disable(const JsonValue&, JsonArray&) override { return E_NOTIMPL; }
    std::string undone;
  };
  const ComPtr<IGPMessages> messages = NewGPMessages();
  const WorkspacePtr workspace = Connect();
  Operation operation({*messages, *workspace});
  std::string response;
  // The null fails with E_INVALIDARG and starts the rollback. The steps run in the order they were
  // added: "a" succeeds, "b" fails, "c" is not tried. The run returns the rollback's error, not
  // the one that caused it.
  EXPECT_EQ(FSAdminOperationRunner(operation, Switch::kEnable).Run({"a", "b", "c", nullptr}, response), E_DISKFULL);
  EXPECT_EQ(operation.undone, "ab");
  EXPECT_EQ(messages->All().back().text, "Admin operation: internal error");
}

}  // namespace
}  // namespace zandrel
