/*
 * Writes a small geodatabase and a map document that points to it, converts them to UTC, and reads
 * both back from disk. Most tests drive UTCConverter in its two steps, Init with the document and
 * a default time zone and then ConvertTimesToUTC; one goes through TimesToUTC instead. The
 * expected values show which clock counts for a field: that of the layer that uses it, or else the
 * default, if there is one.
 */
#include "publishing/timefields/utc_converter.h"

#include "platform/framework/settings/server_environment.h"
#include "platform/geodatabase/dates.h"
#include "platform/mapping/document/map_document.h"
#include "publishing/timefields/times_to_utc.h"
#include "support/testing.h"

namespace zandrel {
namespace {

// The converter runs inside the server's publishing job.
class UTCConverterTest : public testing::Test {
 protected:
  // The server environment is global state, so it is set before each test body and cleared in the
  // destructor, lest tests that run later find it set.
  UTCConverterTest() { SetServerEnvironment(ServerEnvironment{}); }
  ~UTCConverterTest() override { SetServerEnvironment(std::nullopt); }
};

// The parsed value is dereferenced unchecked, so this takes only valid ISO literals.
int64_t Date(const char* iso) { return *ParseIsoDate(iso); }

// One table of quakes: "seen" is text on Oslo's clock, "noted" a date on the service's default clock, and the
// table has editor tracking.
FileSystemPath WriteQuakes(const FileSystemPath& folder) {
  // The helpers use EXPECT_OK because ASSERT_OK returns without a value, which a function that
  // returns something cannot do.
  const FileSystemPath path = folder / "town.geodatabase";
  WorkspacePtr workspace;
  TablePtr table;
  EXPECT_OK(Workspace::Create(WorkspaceKind::kMobileGeodatabase, path, workspace));
  EXPECT_OK(workspace->CreateTable("quakes",
                                   {{"seen"},
                                    {"noted", FieldType::kDate},
                                    {"Creator"},
                                    {"CreationDate", FieldType::kDate},
                                    {"Editor"},
                                    {"EditDate", FieldType::kDate}},
                                   table));
  // Tracking is switched on before the row goes in, so the row belongs to a tracked table from the
  // start.
  EXPECT_OK(table->SetEditorTracking({"Creator", "CreationDate", "Editor", "EditDate"}));
  Row row = table->NewRow();
  row[table->FindField("seen")] = "2026-07-01 12:00";
  row[table->FindField("noted")] = Date("2026-01-01T12:00:00Z");
  EXPECT_OK(table->InsertRow(row));
  return path;
}

// Opens the table anew on each call, so the values come from the file as the converter left it.
// Row 1 is the only one that WriteQuakes inserts.
Row ReadRow(const FileSystemPath& path) {
  TablePtr table;
  Row row;
  EXPECT_OK(Table::Open(path / "quakes", table));
  EXPECT_OK(table->GetRow(1, row));
  return row;
}

// The field's index is looked up at each call, since the conversion turns "seen" from text into a
// date and may move it.
FieldValue ValueOf(const FileSystemPath& path, std::string_view field) {
  TablePtr table;
  EXPECT_OK(Table::Open(path / "quakes", table));
  const Row row = ReadRow(path);
  return row.at(table->FindField(field));
}

// The second layer names the same table and field in capitals, so a converter that compared names
// by case would shift "seen" twice. The extents start at 1782907200000, which is 2026-07-01 12:00
// read as UTC but stands for noon on Oslo's clock.
constexpr std::string_view kTwoLayersOverOneTable = R"({"maps": [{
  "timeInfo": {"timeReference": {"timeZone": "Europe/Oslo"}, "timeExtent": [1782907200000, null]},
  "layers": [
    {"name": "Quakes", "path": "town.geodatabase", "dataset": "quakes",
     "timeInfo": {"startTimeField": "seen", "timeValueFormat": "yyyy-MM-dd HH:mm",
                  "timeReference": {"timeZone": "Europe/Oslo"}, "timeExtent": [1782907200000, null]}},
    {"name": "Quakes by day", "path": "town.geodatabase", "dataset": "QUAKES",
     "timeInfo": {"startTimeField": "SEEN", "timeValueFormat": "yyyy-MM-dd HH:mm",
                  "timeReference": {"timeZone": "Europe/Oslo"}}}],
  "tables": [{"name": "Quake rows", "path": "town.geodatabase", "dataset": "quakes"}]}]})";

TEST_F(UTCConverterTest, ConvertsEachFieldOfATableOnceAndMarksEveryLayer) {
  const FileSystemPath data = WriteQuakes(TestFolder());
  // Taken before the conversion, to show later that writing the row neither shifts nor renews the
  // tracked edit date.
  const FieldValue edited = ValueOf(data, "EditDate");
  const FileSystemPath msd = WriteTestFile("quakes.msd", kTwoLayersOverOneTable);

  UTCConverter converter;
  ASSERT_OK(converter.Init(msd, TimeReference{"Eastern Standard Time", true}));
  ASSERT_OK(converter.ConvertTimesToUTC());

  // Noon in Oslo in summer is ten o'clock UTC, and noon in New York in winter five in the afternoon: once each.
  EXPECT_EQ(ValueOf(data, "seen"), FieldValue(Date("2026-07-01T10:00:00Z")));
  // No layer uses "noted", so it follows the default zone: 12:00 plus five hours.
  EXPECT_EQ(ValueOf(data, "noted"), FieldValue(Date("2026-01-01T17:00:00Z")));
  EXPECT_EQ(ValueOf(data, "EditDate"), edited);
  TablePtr table;
  ASSERT_OK(Table::Open(data / "quakes", table));
  EXPECT_EQ(table->Definition().editor_tracking, (EditorTracking{"Creator", "CreationDate", "Editor", "EditDate"}));
  // The six fields that WriteQuakes names and the one that the geodatabase adds itself: no helper
  // field of the conversion is left behind.
  EXPECT_EQ(table->GetFields().size(), 7u);

  MapDocument document;
  ASSERT_OK(MapDocument::Load(msd, document));
  const Map& map = document.maps.front();
  for (const Layer& layer : map.layers) {
    SCOPED_TRACE(layer.name);
    EXPECT_EQ(layer.time->reference, (TimeReference{"UTC", false}));
    // The format described the text in "seen", which is now a true date.
    EXPECT_EQ(layer.time->time_format, "");
  }
  // The extent moves with the data, from 12:00 to 10:00, and below the open end of the map's
  // extent stays open.
  EXPECT_EQ(map.layers[0].time->extent.start, Date("2026-07-01T10:00:00Z"));
  EXPECT_EQ(map.time->reference, (TimeReference{"UTC", false}));
  EXPECT_EQ(map.time->extent, (TimeExtent{Date("2026-07-01T10:00:00Z"), std::nullopt}));
}

TEST_F(UTCConverterTest, WithoutADefaultZoneLeavesOtherDatesAndMarksZonelessLayersAsUtc) {
  const FileSystemPath data = WriteQuakes(TestFolder());
  const FileSystemPath msd = WriteTestFile("quakes.msd", R"({"maps": [{"layers": [
    {"name": "Quakes", "path": "town.geodatabase", "dataset": "quakes", "timeInfo": {"startTimeField": "noted"}},
    {"name": "Plain", "path": "town.geodatabase", "dataset": "quakes"}]}]})");
  ASSERT_OK(TimesToUTC(msd, std::nullopt));
  // With neither a layer's zone nor a default there is no clock to convert from, so the value
  // stays at noon.
  EXPECT_EQ(ValueOf(data, "noted"), FieldValue(Date("2026-01-01T12:00:00Z")));
  MapDocument document;
  ASSERT_OK(MapDocument::Load(msd, document));
  EXPECT_EQ(document.maps[0].layers[0].time->reference, (TimeReference{"UTC", false}));
}

// The zone is written "utc" in small letters and must still count as UTC. It also outranks the
// Tokyo default, which would have moved "noted" by nine hours. The document is compared as text,
// so even a rewrite with the same meaning would fail.
TEST_F(UTCConverterTest, LeavesTheDocumentAloneWhenEveryLayerIsInUtc) {
  const FileSystemPath data = WriteQuakes(TestFolder());
  const std::string text = R"({"maps": [{"layers": [{"name": "Quakes", "path": "town.geodatabase",
    "dataset": "quakes", "timeInfo": {"startTimeField": "noted", "timeReference": {"timeZone": "utc"}}}]}]})";
  const FileSystemPath msd = WriteTestFile("quakes.msd", text);
  UTCConverter converter;
  ASSERT_OK(converter.Init(msd, TimeReference{"Asia/Tokyo", false}));
  ASSERT_OK(converter.ConvertTimesToUTC());
  std::string after;
  ASSERT_OK(msd.Read(after));
  EXPECT_EQ(after, text);
  EXPECT_EQ(ValueOf(data, "noted"), FieldValue(Date("2026-01-01T12:00:00Z")));
}

// The third case names a field that exists, but an end without a start is refused too.
TEST_F(UTCConverterTest, RefusesATimeFieldThatTheTableLacksBeforeConvertingAnything) {
  const FileSystemPath data = WriteQuakes(TestFolder());
  const struct {
    const char* time_info;
  } cases[] = {{R"({"startTimeField": "missing"})"},
               {R"({"startTimeField": "seen", "endTimeField": "gone"})"},
               {R"({"endTimeField": "seen"})"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.time_info);
    // The doubled braces are fmt's escapes for single ones; only the {} after "timeInfo" takes the
    // case's text. A valid layer stands before the bad one, so a converter that worked layer by
    // layer would already have begun.
    const FileSystemPath msd = WriteTestFile("bad.msd", fmt::format(R"({{"maps": [{{"layers": [
      {{"name": "Other", "path": "town.geodatabase", "dataset": "quakes"}},
      {{"name": "Quakes", "path": "town.geodatabase", "dataset": "quakes", "timeInfo": {}}}]}}]}})",
                                                                    c.time_info));
    UTCConverter converter;
    EXPECT_EQ(converter.Init(msd, TimeReference{"Europe/Oslo", true}), E_INVALIDARG);
  }
  EXPECT_EQ(ValueOf(data, "noted"), FieldValue(Date("2026-01-01T12:00:00Z")));
}

}  // namespace
}  // namespace zandrel
