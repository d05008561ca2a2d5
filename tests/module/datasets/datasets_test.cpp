/*
 * Checks how a dataset is found in a workspace by path and name, and how an item's description is
 * filled from metadata. The lookups run against a GeoPackage created as an enterprise workspace
 * and against a single CSV file. The metadata test calls UpdateItemInfo on the same ItemInfo
 * several times, so each step starts from what the last one left.
 */
#include "module/datasets/dataset_lookup.h"
#include "module/datasets/metadata_helper.h"
#include "platform/geometry/geometry_xml.h"
#include "support/captured_log.h"
#include "support/testing.h"

namespace zandrel {
namespace {

TEST(DatasetLookup, LooksInTheFeatureDatasetThatThePathNames) {
  WorkspacePtr workspace;
  TablePtr table;
  ASSERT_OK(Workspace::Create(WorkspaceKind::kEnterprise, TestFolder() / "city.gpkg", workspace));
  ASSERT_OK(workspace->CreateTable("Pipes", {{"name"}}, table, {.feature_dataset = "Water"}));

  const CapturedLog log;
  DatasetName found;
  // Case doesn't matter in the path or the name, and "c" in the path needn't match the workspace's
  // "city". The name found is the qualified one.
  EXPECT_EQ(ZandrelHelper::GetDatasetName(*workspace, "c.gvx/water/pipes", "pipes", DatasetType::kTable, found), S_OK);
  EXPECT_EQ(found.name, "city.gvx.Pipes");
  // Without the feature dataset in the path, the table in Water isn't found. That is S_FALSE and a
  // log line, not a failure code.
  EXPECT_EQ(ZandrelHelper::GetDatasetName(*workspace, "c.gvx/pipes", "pipes", DatasetType::kTable, found), S_FALSE);
  EXPECT_THAT(log.Text(), ::testing::HasSubstr("No dataset was found for pipes."));
}

TEST(DatasetLookup, MatchesAFileByItsBaseName) {
  WorkspacePtr workspace;
  DatasetName found;
  ASSERT_OK(Workspace::Open(WriteTestFile("Stops.csv", "a,b\n"), workspace));
  EXPECT_EQ(ZandrelHelper::GetDatasetName(*workspace, "", "stops", DatasetType::kTable, found), S_OK);
  EXPECT_EQ(found.name, "Stops.csv");
}

TEST(MetadataHelper, KeepsWhatTheMetadataLacksUnlessItOverwrites) {
  PropertySet metadata;
  ASSERT_OK(ReadMetadataProperties(
      "<metadata><dataIdInfo><idPurp>new</idPurp><searchKeys><keyword>a</keyword><keyword>b</keyword></searchKeys>"
      "<dataExt><geoEle><GeoBndBox><westBL>x</westBL><eastBL>4</eastBL><southBL>1</southBL><northBL>2</northBL>"
      "</GeoBndBox></geoEle></dataExt></dataIdInfo></metadata>",
      metadata));
  ItemInfo info{.title = "old", .snippet = "old"};
  // Without metadata the call fails even though it may overwrite, and the old title is still there
  // afterwards.
  EXPECT_EQ(MetadataHelper().UpdateItemInfo(info, true), E_FAIL);
  ASSERT_OK(MetadataHelper(metadata).UpdateItemInfo(info, false));
  EXPECT_EQ(info.title + " " + info.snippet, "old new");
  EXPECT_THAT(info.tags, ::testing::ElementsAre("a", "b"));
  // The bounding box alone gives no extent; it is set only once the coordinate system is known.
  EXPECT_TRUE(info.extent.IsEmpty());

  metadata.Set("Kelm/DataProperties/coordRef/type", "geographic");
  metadata.Set("Kelm/DataProperties/coordRef/peXml", ToXml(SpatialReference::Wgs84()).ToString());
  ASSERT_OK(MetadataHelper(metadata).UpdateItemInfo(info, true));
  // When overwriting, a title that the metadata lacks becomes empty.
  EXPECT_EQ(info.title, "");
  // The western bound "x" isn't a number and counts as 0. The order is west, south, east, north.
  EXPECT_EQ(info.extent, (Envelope{0, 1, 4, 2, SpatialReference::Wgs84()}));
}

}  // namespace
}  // namespace zandrel
