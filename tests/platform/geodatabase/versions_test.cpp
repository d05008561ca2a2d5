/*
 * Exercises versions of an archived table: edits made in a version stay out of the default until
 * they are reconciled and posted. The fixture archives the wells table, opens the catalog and
 * creates the version ann.fix from the three wells a, b and c. Tests then edit through a
 * VersionEditScope, which keeps changes only on Commit, and read through a VersionReadScope;
 * outside a scope, the same table object shows the default. Some tests also count rows in the
 * storage tables directly, to see what reconcile and post leave behind.
 */
#include "platform/geodatabase/versions/versions.h"

#include <fmt/core.h>

#include "platform/geodatabase/catalog/attachments.h"
#include "platform/geodatabase/internal/sqlite/database.h"
#include "platform/geodatabase/internal/store.h"
#include "sample_geodatabase.h"

namespace zandrel {
namespace {

class VersionsTest : public SampleGeodatabase {
 protected:
  // The order matters: the base class provides the workspace and the wells, the table must be
  // archiving before the version is made from it, and the catalog must be open to create the
  // version. The version's base moment therefore sees a, b and c with IDs 1 to 3.
  void SetUp() override {
    SampleGeodatabase::SetUp();
    ASSERT_OK(wells_->SetArchiving(true));
    ASSERT_OK(VersionCatalog::Open(*workspace_, catalog_));
    ASSERT_OK(catalog_->CreateVersion("ann.fix", VersionAccess::kPublic, "", "", fix_));
  }

  // Renames 1 to "x", deletes 2 and adds "d" in the version.
  void EditFix(const GUID& session = {}) {
    // The scope switches the whole workspace to the version, so the plain table calls below need
    // no version argument. The name is given as ANN.fix although it was created as ann.fix,
    // because version names are matched without regard to case.
    VersionEditScope scope(workspace_);
    ASSERT_OK(scope.Begin("ANN.fix", session));
    ASSERT_OK(Rename(1, "x"));
    ASSERT_OK(wells_->DeleteRow(2));
    ASSERT_OK(AddWell("d", 4));
    ASSERT_OK(scope.Commit());
  }

  // The values are collected before the read scope is destroyed on return, so they come from the
  // version, and the table shows the default again afterwards.
  Values NamesIn(Version& version) {
    VersionReadScope scope;
    EXPECT_OK(scope.Begin(version));
    return ValuesOf(*wells_, "name");
  }

  // The moments bound the search in the default's history, with both ends included. For a named
  // version the tests leave them at 0 and get the edits made in that version.
  std::vector<int64_t> Differences(Version& version, DifferenceType type, int64_t from = 0, int64_t to = 0) {
    std::vector<int64_t> ids;
    EXPECT_OK(version.GetDifferences(wells_->StoredName(), from, to, type, ids));
    return ids;
  }

  // Asks the SQLite storage directly and so sees the bookkeeping tables whatever version is in
  // use. The query must yield an integer, or std::get throws.
  int64_t Count(std::string_view sql) {
    FieldValue value;
    EXPECT_OK(workspace_->Storage().Sql()->QueryValue(sql, {}, value));
    return std::get<int64_t>(value);
  }

  std::shared_ptr<VersionCatalog> catalog_;
  VersionPtr fix_;
};

TEST_F(VersionsTest, AScopeBegunOnAVersionThatTheCallerFoundEditsIt) {
  {
    VersionEditScope scope(workspace_);
    ASSERT_OK(scope.Begin(fix_, {}));
    ASSERT_OK(Rename(1, "x"));
    ASSERT_OK(scope.Commit());
  }
  EXPECT_EQ(NamesIn(*fix_), (Values{"x", "b", "c"}));
  VersionPtr main;
  ASSERT_OK(catalog_->DefaultVersion(main));
  EXPECT_EQ(NamesIn(*main), (Values{"a", "b", "c"}));
}

// An upsert fires the update triggers under its own conflict handling, which noting the row twice must survive.
TEST_F(VersionsTest, AnUpsertInAVersionIsKept) {
  {
    VersionEditScope scope(workspace_);
    ASSERT_OK(scope.Begin(fix_, {}));
    // The object ID column is looked up rather than assumed. Since ID 1 already exists in the
    // version, the insert turns into an update of the name from a to x.
    const std::string oid = QuoteIdentifier(wells_->GetFields()[wells_->ObjectIdIndex()].name);
    ASSERT_OK(workspace_->Storage().Sql()->Execute(
        fmt::format("INSERT INTO {} ({}, name) VALUES (1, 'x') ON CONFLICT DO UPDATE SET name = excluded.name",
                    QuoteIdentifier(wells_->StoredName()), oid)));
    ASSERT_OK(scope.Commit());
  }
  EXPECT_EQ(NamesIn(*fix_), (Values{"x", "b", "c"}));
  EXPECT_EQ(ValuesOf(*wells_, "name"), (Values{"a", "b", "c"}));
}

TEST_F(VersionsTest, NamesAndLookups) {
  VersionPtr found;
  // An empty name and any owner before DEFAULT lead to the default version, in any case of
  // letters. The loop leaves it in found, and the next check shows that its reported name carries
  // the connected user, not the owner that was asked for.
  for (const char* name : {"", "DEFAULT", "default", "gvx.DEFAULT", "sde.Default"}) {
    ASSERT_OK(catalog_->FindVersion(name, found));
    EXPECT_TRUE(found->IsDefault()) << name;
  }
  EXPECT_EQ(found->Name(), workspace_->ConnectionProperties()["USER"].Text() + ".DEFAULT");
  ASSERT_OK(catalog_->FindVersion("ann.FIX", found));
  EXPECT_EQ(found, fix_);  // One object for one version.
  ASSERT_OK(catalog_->FindVersionByGuid(fix_->Guid(), found));
  EXPECT_EQ(found, fix_);
  // An unknown GUID is an ordinary answer, S_FALSE, whereas an unknown name below is an error. A
  // caller that tests only for failure would take the GUID lookup as a hit.
  EXPECT_EQ(catalog_->FindVersionByGuid(NewGuid(), found), S_FALSE);
  EXPECT_EQ(catalog_->FindVersion("ann.none", found), GDB_E_VERSION_NOT_FOUND);
  // Name and owner given apart form the same full name as ann.fix, so this is a duplicate. The
  // next call fails because DEFAULT is reserved, even under another owner.
  EXPECT_EQ(catalog_->CreateVersion("fix", VersionAccess::kPublic, "ann", "", found), E_ALREADYEXISTS);
  EXPECT_EQ(catalog_->CreateVersion("bob.DEFAULT", VersionAccess::kPublic, "", "", found), E_INVALIDARG);
}

TEST_F(VersionsTest, EditsOfAVersionLeaveTheDefault) {
  EditFix();
  EXPECT_EQ(ValuesOf(*wells_, "name"), (Values{"a", "b", "c"}));
  // From a, b, c the rename gives x, b, c, the delete x, c, and the insert x, c, d, with the new
  // row taking ID 4. The three difference types below then hold one ID each: 4, 1 and 2.
  EXPECT_EQ(NamesIn(*fix_), (Values{"x", "c", "d"}));
  EXPECT_EQ(Differences(*fix_, DifferenceType::kInsert), std::vector<int64_t>{4});
  EXPECT_EQ(Differences(*fix_, DifferenceType::kUpdate), std::vector<int64_t>{1});
  EXPECT_EQ(Differences(*fix_, DifferenceType::kDelete), std::vector<int64_t>{2});
  std::vector<Row> deleted;
  ASSERT_OK(fix_->GetDifferenceRows(wells_->StoredName(), 0, 0, DifferenceType::kDelete, {2}, deleted));
  EXPECT_EQ(deleted.at(0)[kName], FieldValue("b"));  // The last values.
  // Fetching rows of the version must not leave the workspace reading from it.
  EXPECT_EQ(ValuesOf(*wells_, "name"), (Values{"a", "b", "c"}));

  // The default's next row takes no ID that the version has.
  ASSERT_OK(AddWell("e", 5));
  // The default holds IDs 1 to 3 and the version has used 4, so the new row gets 5. Reusing 4
  // would make two different wells collide on post.
  EXPECT_EQ(ValuesOf(*wells_, "OBJECTID").back(), FieldValue(int64_t{5}));
}

TEST_F(VersionsTest, ReadMomentsAndTheDefaultsDifferences) {
  VersionPtr main;
  ASSERT_OK(catalog_->DefaultVersion(main));
  // A Version object keeps its moment until Refresh, so the test refreshes after its edits to pick
  // up the new one. The moments are: before with a, b, c; renamed with a, B, c; and the last with
  // a, B, f.
  const int64_t before = main->Moment();
  ASSERT_OK(Rename(2, "B"));
  ASSERT_OK(main->Refresh());
  const int64_t renamed = main->Moment();
  ASSERT_OK(wells_->DeleteRow(3));
  ASSERT_OK(AddWell("f", 6));
  ASSERT_OK(main->Refresh());

  // A range from a moment to itself still covers the edit made at that moment, because both ends
  // count. The delete of row 3 came later and is absent from it.
  EXPECT_EQ(Differences(*main, DifferenceType::kUpdate, renamed, renamed), std::vector<int64_t>{2});
  EXPECT_EQ(Differences(*main, DifferenceType::kDelete, renamed, renamed), std::vector<int64_t>{});
  EXPECT_EQ(Differences(*main, DifferenceType::kDelete, before, main->Moment()), std::vector<int64_t>{3});
  EXPECT_EQ(Differences(*main, DifferenceType::kInsert, before, main->Moment()), std::vector<int64_t>{4});
  ASSERT_OK(main->SetReadMoment(renamed));
  EXPECT_EQ(NamesIn(*main), (Values{"a", "B", "c"}));
  ASSERT_OK(main->SetReadMoment(before));
  EXPECT_EQ(NamesIn(*main), (Values{"a", "b", "c"}));
  // The version still sees the default of its base moment.
  EXPECT_EQ(NamesIn(*fix_), (Values{"a", "b", "c"}));
}

TEST_F(VersionsTest, ATableThatTakesPartLaterRecordsItsEditsAtOnce) {
  TablePtr springs;
  ASSERT_OK(
      workspace_->CreateTable("Springs", {{"name", FieldType::kString, 5}, ShapeField(GeometryType::kPoint)}, springs));
  ASSERT_OK(springs->SetArchiving(true));
  VersionPtr main;
  ASSERT_OK(catalog_->DefaultVersion(main));
  const int64_t before = main->Moment();
  Row row = springs->NewRow();
  row[1] = std::string("s");
  ASSERT_OK(springs->InsertRow(row));  // With no version opened since.

  ASSERT_OK(main->Refresh());
  // The insert alone must advance the default's moment, although the table began archiving after
  // the catalog was opened.
  EXPECT_GT(main->Moment(), before);
  std::vector<int64_t> inserted;
  ASSERT_OK(main->GetDifferences("Springs", main->Moment(), main->Moment(), DifferenceType::kInsert, inserted));
  EXPECT_EQ(inserted, std::vector<int64_t>{1});
  VersionReadScope scope;
  ASSERT_OK(scope.Begin(*fix_));
  EXPECT_EQ(ValuesOf(*springs, "name"), Values{});  // The version is older than the spring.
}

TEST_F(VersionsTest, ATableKeepsItsArchivingWhileAVersionHoldsItsEdits) {
  EditFix();
  // Turning archiving off is refused while the version holds edits of the table. Once they have
  // been reconciled and posted, the same call succeeds.
  EXPECT_EQ(wells_->SetArchiving(false), E_FAIL);
  EXPECT_EQ(NamesIn(*fix_), (Values{"x", "c", "d"}));
  bool conflicts = true;
  ASSERT_OK(fix_->Reconcile({}, conflicts));
  ASSERT_OK(fix_->Post());
  ASSERT_OK(wells_->SetArchiving(false));
}

TEST_F(VersionsTest, ARenamedTableKeepsWhatTheVersionsKnowOfIt) {
  ASSERT_OK(AddWell("e", 5));  // Newer than the version.
  ASSERT_OK(wells_->Rename("Springs"));
  // The well e was added after the version's base moment, so the version must go on hiding it
  // under the new table name. If the history did not follow the rename, this read would go wrong.
  EXPECT_EQ(NamesIn(*fix_), (Values{"a", "b", "c"}));
  EditFix();
  EXPECT_EQ(NamesIn(*fix_), (Values{"x", "c", "d"}));
  EXPECT_EQ(wells_->Rename("Wells"), E_FAIL);  // Its edits in the version would be lost.
  EXPECT_EQ(NamesIn(*fix_), (Values{"x", "c", "d"}));
}

TEST_F(VersionsTest, ReconcileFindsConflictsAndPostNeedsIt) {
  EditFix();
  ASSERT_OK(Rename(1, "y"));
  const int64_t base = fix_->BaseMoment();
  bool conflicts = false;
  // Posting is refused until the version has been reconciled, which keeps the default's newer
  // edits from being overwritten unnoticed.
  EXPECT_EQ(fix_->Post(), GDB_E_VERSION_NOT_RECONCILED);
  // With abort_if_conflicts the conflict is reported but nothing is kept: the base moment stays
  // and no conflict is recorded. The call itself succeeds, so callers must look at the flag.
  ASSERT_OK(fix_->Reconcile({.abort_if_conflicts = true}, conflicts));
  EXPECT_TRUE(conflicts);
  EXPECT_EQ(fix_->BaseMoment(), base);
  EXPECT_EQ(Count("SELECT count(*) FROM GDB_Conflicts"), 0);

  // Without the abort option, the reconcile records the conflict on row 1, renamed to y in the
  // default and to x in the version, and goes on.
  ASSERT_OK(fix_->Reconcile({}, conflicts));
  EXPECT_TRUE(conflicts);
  EXPECT_EQ(Count("SELECT count(*) FROM GDB_Conflicts WHERE object_id = 1 AND kind = 'update-update'"), 1);
  EXPECT_EQ(NamesIn(*fix_), (Values{"x", "c", "d"}));  // The version wins.
  ASSERT_OK(fix_->Post());
  EXPECT_EQ(ValuesOf(*wells_, "name"), (Values{"x", "c", "d"}));
  // The default's y is overwritten by the post but remains in the history table, while the
  // version's own edits and its conflict records are cleared.
  EXPECT_EQ(Count("SELECT count(*) FROM GDB_History_Wells WHERE name = 'y'"), 1);
  EXPECT_EQ(Count("SELECT count(*) FROM GDB_Branch_Wells"), 0);
  EXPECT_EQ(Count("SELECT count(*) FROM GDB_Conflicts"), 0);
}

TEST_F(VersionsTest, ByAttributeOnlyTheSameFieldConflicts) {
  {
    VersionEditScope scope(workspace_);
    ASSERT_OK(scope.Begin("ann.fix", {}));
    int64_t count = 0;
    ASSERT_OK(
        wells_->UpdateRows({.object_ids = std::vector<int64_t>{1}}, {{"depth", int64_t{99}}}, Stamping::kStamp, count));
    ASSERT_OK(scope.Commit());
  }
  ASSERT_OK(Rename(1, "y"));
  bool conflicts = false;
  // The version changed the depth of row 1 and the default its name. By default, touching the same
  // row is enough for a conflict; by attribute, the two changes merge.
  ASSERT_OK(fix_->Reconcile({.abort_if_conflicts = true}, conflicts));
  EXPECT_TRUE(conflicts);
  ASSERT_OK(fix_->Reconcile({.abort_if_conflicts = true, .detection = ConflictDetection::kByAttribute}, conflicts));
  EXPECT_FALSE(conflicts);
  EXPECT_EQ(NamesIn(*fix_), (Values{"y", "b", "c"}));
  // The depth of 99 is still only in the version, since nothing has been posted.
  EXPECT_EQ(ValuesOf(*wells_, "depth"), (Values{int64_t{10}, int64_t{20}, int64_t{30}}));
}

TEST_F(VersionsTest, ByAttributeAFieldChangedOnBothSidesIsAnUpdateUpdateConflict) {
  EditFix();
  ASSERT_OK(Rename(1, "y"));
  bool conflicts = false;
  ASSERT_OK(fix_->Reconcile({.detection = ConflictDetection::kByAttribute}, conflicts));
  EXPECT_TRUE(conflicts);
  EXPECT_EQ(Count("SELECT count(*) FROM GDB_Conflicts WHERE object_id = 1 AND kind = 'update-update'"), 1);
  // The version's delete of row 2 and insert of row 4 met no change in the default, so row 1 is
  // the sole conflict.
  EXPECT_EQ(Count("SELECT count(*) FROM GDB_Conflicts"), 1);
}

TEST_F(VersionsTest, APartialPostMovesTheSelectedRowsOnly) {
  EditFix();
  bool conflicts = true;
  ASSERT_OK(fix_->Reconcile({}, conflicts));
  EXPECT_FALSE(conflicts);
  // ID 4 is given twice on purpose: a repeated ID must not post the row twice or fail. The rename
  // of 1 and the delete of 2 stay behind in the version.
  ASSERT_OK(fix_->PostSelected({{"Wells", {4, 4}}}));
  EXPECT_EQ(ValuesOf(*wells_, "name"), (Values{"a", "b", "c", "d"}));
  EXPECT_EQ(NamesIn(*fix_), (Values{"x", "c", "d"}));
  ASSERT_OK(fix_->Post());  // Still reconciled.
  EXPECT_EQ(ValuesOf(*wells_, "name"), (Values{"x", "c", "d"}));
}

TEST_F(VersionsTest, APartialPostBringsTheAttachmentsOfItsRowsOnly) {
  ASSERT_OK(AddAttachments(*wells_));
  TablePtr attachments;
  ASSERT_OK(OpenAttachmentTable(*wells_, attachments));
  {
    VersionEditScope scope(workspace_);
    ASSERT_OK(scope.Begin("ann.fix", {}));
    ASSERT_OK(AddWell("d", 4));
    // One attachment belongs to the existing well 1 and one to the new well 4. Only well 4 is
    // posted below, so only its attachment may arrive in the default.
    for (const int64_t parent : {1, 4}) {
      Row row = attachments->NewRow();
      row[attachments->FindField("REL_OBJECTID")] = parent;
      row[attachments->FindField(AttachmentField::kName)] = std::string("photo.jpg");
      row[attachments->FindField(AttachmentField::kContentType)] = std::string("image/jpeg");
      row[attachments->FindField(AttachmentField::kSize)] = int64_t{0};
      ASSERT_OK(attachments->InsertRow(row));
    }
    ASSERT_OK(scope.Commit());
  }
  EXPECT_EQ(ValuesOf(*attachments, "REL_OBJECTID"), Values{});
  bool conflicts = true;
  ASSERT_OK(fix_->Reconcile({}, conflicts));
  ASSERT_OK(fix_->PostSelected({{"Wells", {4}}}));
  EXPECT_EQ(ValuesOf(*wells_, "name"), (Values{"a", "b", "c", "d"}));
  EXPECT_EQ(ValuesOf(*attachments, "REL_OBJECTID"), Values{int64_t{4}});
}

TEST_F(VersionsTest, AServiceSessionKeepsOthersOut) {
  const GUID ann = NewGuid();
  ASSERT_OK(fix_->AcquireServiceSession(ann));
  EXPECT_EQ(fix_->AcquireServiceSession(ann), GDB_E_SESSION_ALREADY_HELD);

  WorkspacePtr other;
  ASSERT_OK(Workspace::Open(WorkspaceKind::kEnterprise, File(), other));
  std::shared_ptr<VersionCatalog> others;
  ASSERT_OK(VersionCatalog::Open(*other, others));
  VersionPtr theirs;
  ASSERT_OK(others->FindVersionByGuid(fix_->Guid(), theirs));
  EXPECT_EQ(theirs->AcquireServiceSession(ann), GDB_E_SESSION_ALREADY_HELD);
  {
    VersionEditScope scope(other);
    // While ann's session holds the version, a session GUID that was not started gets a different
    // error from an edit with no session at all, which is refused below.
    EXPECT_EQ(scope.Begin("ann.fix", NewGuid()), GDB_E_SESSION_NOT_STARTED);
  }
  {
    VersionEditScope scope(other);
    EXPECT_EQ(scope.Begin("ann.fix", {}), GDB_E_SESSION_REFUSED);
  }
  fix_->ReleaseServiceSession();
  VersionEditScope scope(other);
  ASSERT_OK(scope.Begin("ann.fix", {}));
}

TEST_F(VersionsTest, OthersMayNotEditAProtectedVersionNorSeeAPrivateOne) {
  VersionPtr mine;
  VersionPtr secret;
  ASSERT_OK(catalog_->CreateVersion("bob.mine", VersionAccess::kProtected, "", "", mine));
  ASSERT_OK(catalog_->CreateVersion("bob.secret", VersionAccess::kPrivate, "", "", secret));
  workspace_->SetEditor("ann");
  VersionReadScope read;
  EXPECT_OK(read.Begin(*mine));
  // The scope is ended so that the same object can begin on the private version, which must fail
  // for its access and not for a scope still open.
  read.End();
  EXPECT_EQ(read.Begin(*secret), E_ACCESSDENIED);
  std::vector<std::string> edited;
  EXPECT_EQ(secret->GetEditedTables(0, edited), E_ACCESSDENIED);  // Not even whether it has edits.
  bool conflicts = false;
  EXPECT_EQ(mine->Reconcile({}, conflicts), E_ACCESSDENIED);
  {
    VersionEditScope scope(workspace_);
    EXPECT_EQ(scope.Begin("bob.mine", {}), E_ACCESSDENIED);
  }
  // The owner is matched without regard to case, so BOB may edit the private version of bob.
  workspace_->SetEditor("BOB");
  VersionEditScope scope(workspace_);
  ASSERT_OK(scope.Begin("bob.secret", {}));
}

// Leaving the scope without Commit undoes the edit. The session GUID passed to Begin must also be
// let go, or the version would stay locked to others.
TEST_F(VersionsTest, AnEditThatIsNotCommittedLeavesNothing) {
  {
    VersionEditScope scope(workspace_);
    ASSERT_OK(scope.Begin("ann.fix", NewGuid()));
    ASSERT_OK(Rename(1, "x"));
  }
  EXPECT_EQ(Count("SELECT count(*) FROM GDB_Branch_Wells"), 0);
  EXPECT_EQ(NamesIn(*fix_), (Values{"a", "b", "c"}));
  EXPECT_FALSE(fix_->HoldsServiceSession());
}

}  // namespace
}  // namespace zandrel
