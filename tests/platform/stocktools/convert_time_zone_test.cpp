/*
 * Checks the turning of clock times into UTC and from one time zone into another. The first test
 * asks a zone directly for UTC times, around the changes to and from summer time and under several
 * spellings of zone names. The second runs the tool on a table by its path, after closing the
 * test's handle, and reads the added field from the table opened again.
 */
#include "platform/geodatabase/dates.h"
#include "platform/geodatabase/table.h"
#include "platform/stocktools/time_zone.h"
#include "run_tool.h"
#include "support/testing.h"

namespace zandrel {
namespace {

TEST(TimeZone, TurnsClockTimesIntoUtc) {
  using enum TimeZone::DaylightSaving;
  // With daylight saving ignored, the zone's standard offset holds all year: noon in Oslo in July
  // is 11:00 UTC, not 10:00. An hour that occurs twice is taken as its first, still in summer
  // time, so 02:30 less 2 h is 00:30. A skipped hour takes the offset from before the change, so
  // 02:30 less 1 h is 01:30.
  const struct {
    const char* zone;
    TimeZone::DaylightSaving daylight_saving;
    const char *clock, *utc;
  } cases[] = {
      {"Europe/Oslo", kObserved, "2026-07-01T12:00:00.250", "2026-07-01T10:00:00.250Z"},
      {"Europe/Oslo", kIgnored, "2026-07-01T12:00:00", "2026-07-01T11:00:00.000Z"},
      {"Europe/Oslo", kObserved, "2026-10-25T02:30:00", "2026-10-25T00:30:00.000Z"},  // Occurs twice.
      {"Europe/Oslo", kObserved, "2026-03-29T02:30:00", "2026-03-29T01:30:00.000Z"},  // Is skipped.
      {"America/New_York", kObserved, "2090-07-01T12:00:00", "2090-07-01T16:00:00.000Z"},
      {"America/New York", kObserved, "1969-01-01T12:00:00.500", "1969-01-01T17:00:00.500Z"},
      {"India_Standard_Time", kIgnored, "2026-07-01T12:00:00", "2026-07-01T06:30:00.000Z"},
      {"Australia/Sydney", kIgnored, "2026-01-01T12:00:00", "2026-01-01T02:00:00.000Z"},
      {"GMT_Standard_Time", kObserved, "2026-07-01T12:00:00", "2026-07-01T11:00:00.000Z"},
      {"W._Europe_Standard_Time", kObserved, "2026-01-01T12:00:00", "2026-01-01T11:00:00.000Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + c.clock);
    TimeZone zone;
    ASSERT_OK(TimeZone::Find(c.zone, zone));
    EXPECT_EQ(FormatIsoDate(zone.ToUtc(*ParseIsoDate(c.clock), c.daylight_saving)), c.utc);
  }
  // A name that is a path, absolute or climbing out by "..", is refused even if it ends in a real
  // zone's name.
  for (const char* name : {"", "Mars/Olympus", "/usr/share/zoneinfo/UTC", "../zoneinfo/UTC"}) {
    TimeZone zone;
    EXPECT_EQ(TimeZone::Find(name, zone), E_INVALIDARG) << name;
  }
}

TEST(ConvertTimeZone, AddsAFieldToTheTableAtAPath) {
  WorkspacePtr workspace;
  TablePtr table;
  ASSERT_OK(Workspace::Create(WorkspaceKind::kGeoPackage, TestFolder() / "db.gpkg", workspace));
  ASSERT_OK(workspace->CreateTable("log", {{"seen", FieldType::kDate}}, table));
  for (const FieldValue& seen : {FieldValue("2026-07-01T12:00:00"), FieldValue()}) {
    Row row{{}, seen};
    ASSERT_OK(table->InsertRow(row));
  }
  const FileSystemPath path = table->CatalogPath();
  table.reset();

  const auto convert = [&](const char* field, const char* zone) {
    return RunTool("ConvertTimeZone", {path.Text(), field, zone, "tokyo", "Asia/Tokyo", "INPUT_NOT_ADJUSTED_FOR_DST"});
  };
  // These refused runs name the same output field as the good one after them, which would fail if
  // they had left it behind.
  EXPECT_EQ(convert("missing", "Europe/Oslo"), E_INVALIDARG);
  EXPECT_EQ(convert("seen", "Nowhere"), E_INVALIDARG);
  ASSERT_OK(convert("seen", "Europe/Oslo"));
  EXPECT_EQ(convert("seen", "UTC"), E_ALREADYEXISTS);

  Row row;
  ASSERT_OK(Table::Open(path, table));
  ASSERT_OK(table->GetRow(1, row));
  // Noon less Oslo's standard 1 h is 11:00 UTC, and Tokyo's 9 h make it 20:00. Read as summer
  // time, the input would have given 19:00.
  EXPECT_EQ(row.back(), FieldValue(*ParseIsoDate("2026-07-01T20:00:00")));
  ASSERT_OK(table->GetRow(2, row));
  EXPECT_TRUE(IsNull(row.back()));
}

}  // namespace
}  // namespace zandrel
