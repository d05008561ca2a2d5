/*
 * Checks how clock times written as text are read by a pattern, first by direct calls to the
 * parser and then by tool runs over a table. The tool test builds the table, lets go of its
 * handle, gives the tool its path and opens it again, so the values compared have been through the
 * database.
 */
#include "platform/geodatabase/dates.h"
#include "platform/geodatabase/table.h"
#include "platform/stocktools/time_format.h"
#include "run_tool.h"
#include "support/testing.h"

namespace zandrel {
namespace {

TEST(TimeFormat, ReadsClockTimesInAPattern) {
  // Parts that the pattern lacks come from midnight on the first day of 1970, so a clock time
  // alone falls on that day. A fraction is read by its places: ".25" is 250 ms, not 25. 12 am is
  // hour 0, 9:05 PM is 21:05, and blanks around the text are passed over.
  const struct {
    const char *text, *pattern, *clock;
  } cases[] = {
      {"2026-07-01 12:34:56", "yyyy-MM-dd HH:mm:ss", "2026-07-01T12:34:56.000Z"},
      {"20260701", "yyyyMMdd", "2026-07-01T00:00:00.000Z"},
      {"7/4/99 9:05 PM", "M/d/yy h:mm tt", "1999-07-04T21:05:00.000Z"},
      {"12/31/2026 12:00:00 am", "MM/dd/yyyy hh:mm:ss tt", "2026-12-31T00:00:00.000Z"},
      {"01.Feb.2026T08", "dd.MMM.yyyy'T'HH", "2026-02-01T08:00:00.000Z"},
      {"08:15:30.25", "HH:mm:ss.ff", "1970-01-01T08:15:30.250Z"},
      {" 1969-12-31 ", "yyyy-MM-dd", "1969-12-31T00:00:00.000Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    int64_t time = 0;
    ASSERT_OK(ParseTimeText(c.text, c.pattern, time));
    EXPECT_EQ(FormatIsoDate(time), c.clock);
  }
  // A day or hour out of range, 13 on a twelve-hour clock, text shorter or longer than the pattern
  // and an empty pattern are each refused.
  const struct {
    const char *text, *pattern;
  } bad[] = {
      {"2026-02-30", "yyyy-MM-dd"}, {"2026-07-01 24:00", "yyyy-MM-dd HH:mm"},
      {"2026-07", "yyyy-MM-dd"},    {"2026-07-01x", "yyyy-MM-dd"},
      {"13:00 PM", "hh:mm tt"},     {"2026", ""},
  };
  for (const auto& c : bad) {
    int64_t time = 0;
    EXPECT_EQ(ParseTimeText(c.text, c.pattern, time), E_INVALIDARG) << c.text;
  }
}

TEST(ConvertTimeField, AddsADateFieldAndKeepsTheTableWhenAValueDoesNotFit) {
  WorkspacePtr workspace;
  TablePtr table;
  ASSERT_OK(Workspace::Create(WorkspaceKind::kGeoPackage, TestFolder() / "db.gpkg", workspace));
  ASSERT_OK(workspace->CreateTable("log", {{"seen"}, {"day", FieldType::kInteger}}, table));
  for (const auto& [seen, day] :
       {std::pair{FieldValue("2026-07-01 12:00"), FieldValue(20260701)}, std::pair{FieldValue(" "), FieldValue()}}) {
    // The empty first value is the object ID's place, so the fields that the tool adds follow at 3
    // and 4.
    Row row{{}, seen, day};
    ASSERT_OK(table->InsertRow(row));
  }
  const FileSystemPath path = table->CatalogPath();
  table.reset();

  const auto convert = [&](const char* field, const char* format, const char* output) {
    return RunTool("ConvertTimeField", {path.Text(), field, format, output});
  };
  EXPECT_EQ(convert("missing", "yyyy", "a"), E_INVALIDARG);
  EXPECT_EQ(convert("seen", "yyyy-MM-dd", "a"), E_INVALIDARG);  // The time is more than the format holds.
  ASSERT_OK(convert("seen", "yyyy-MM-dd HH:mm", "seen_date"));
  ASSERT_OK(convert("day", "yyyyMMdd", "day_date"));
  EXPECT_EQ(convert("seen", "yyyy-MM-dd HH:mm", "day_date"), E_ALREADYEXISTS);

  ASSERT_OK(Table::Open(path, table));
  // The object ID, the two fields of the table and the two added by the runs that succeeded.
  EXPECT_EQ(table->GetFields().size(), 5u);  // The failed runs left no field behind.
  Row row;
  ASSERT_OK(table->GetRow(1, row));
  EXPECT_EQ(row[3], FieldValue(*ParseIsoDate("2026-07-01T12:00:00Z")));
  EXPECT_EQ(row[4], FieldValue(*ParseIsoDate("2026-07-01T00:00:00Z")));
  ASSERT_OK(table->GetRow(2, row));
  // Blank text and a null both give a null date; neither fails the run.
  EXPECT_TRUE(IsNull(row[3]));
  EXPECT_TRUE(IsNull(row[4]));
}

}  // namespace
}  // namespace zandrel
