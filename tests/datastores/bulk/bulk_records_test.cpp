/*
 * Tests the records that bulk publishing passes around, and the map document made from them.
 * Datasets, layers and service templates are read from JSON or from a geodatabase and then
 * compared, since their order and equality decide what counts as the same thing.
 * ApplyTemplateChanges is checked for what it may overwrite in an existing service. The
 * MapDocumentBuild tests fill a service description with datasets, have CreateMsd write it to a
 * file and load that file again, also with an earlier document or a blocked backup in the way.
 */
#include "datastores/bulk/bulk_records.h"

#include "datastores/bulk/ds_map_service_publisher.h"
#include "datastores/bulk/existing_dataset_with_layer.h"
#include "datastores/catalog/dataset_type_keywords.h"
#include "platform/geodatabase/connection_string.h"
#include "platform/geodatabase/sample_geodatabase.h"
#include "platform/mapping/document/map_document.h"
#include "support/parsed_json.h"

namespace zandrel {
namespace {

TEST(BulkRecords, DatasetsAreReadWrittenAndOrderedByPathThenType) {
  const DatasetTypeKeywords keywords;
  DatastoreDataset inside;
  ASSERT_OK(inside.FromDataset({"gis.o.wells", DatasetType::kFeatureClass, "gis.o.water"}, "store", keywords));
  // The path is the feature dataset and then the class, each after a slash. The display name keeps
  // just the part after the last dot.
  EXPECT_EQ(inside.path, "/gis.o.water/gis.o.wells");
  EXPECT_EQ(inside.display_name, "wells");
  EXPECT_EQ(inside.type, "featureClass");
  DatastoreDataset table;
  ASSERT_OK(table.FromDataset({"gis.o.owners", DatasetType::kTable}, "store", keywords));
  EXPECT_EQ(table.path, "/gis.o.owners");
  // The same dataset as above, so it is the missing store ID that is refused.
  EXPECT_EQ(table.FromDataset({"gis.o.owners", DatasetType::kTable}, "", keywords), E_INVALIDARG);

  DatastoreDataset read;
  ASSERT_OK(read.FromJson(inside.ToJson()));
  EXPECT_TRUE(read.from_json);
  // Neither being less than the other makes them equivalent, as a sorted container would see it,
  // although one came from JSON and the other from a dataset.
  EXPECT_FALSE(DatastoreDataset::Less(read, inside) || DatastoreDataset::Less(inside, read));
  read.path = "/GIS.O.WATER/gis.o.WELLS";  // The same dataset in another case.
  EXPECT_FALSE(DatastoreDataset::Less(read, inside) || DatastoreDataset::Less(inside, read));
  // "/gis.o.owners" and "/gis.o.water/gis.o.wells" first differ after "gis.o.", where "o" comes
  // before "w".
  EXPECT_TRUE(DatastoreDataset::Less(table, inside));

  // All the members are there; the empty path alone makes the record fail.
  DatastoreDataset broken;
  EXPECT_EQ(broken.FromJson(
                ParsedJson(R"({"name": "n", "type": "table", "displayName": "n", "datastoreId": "s", "path": ""})")),
            E_FAIL);
  LayerAndDataset layer;
  // The layer has an ID but no URL. The next call adds the URL and succeeds.
  EXPECT_EQ(layer.FromJson(JsonObject{{"layer", JsonObject{{"id", "1"}}}, {"dataset", inside.ToJson()}}), E_FAIL);
  ASSERT_OK(layer.FromJson(JsonObject{{"layer", JsonObject{{"id", "1"}, {"url", "u"}}}, {"dataset", inside.ToJson()}}));
  EXPECT_EQ(layer.dataset.name, "gis.o.wells");
}

// The portal lists the layers of one dataset in the order of its item IDs, which is no order at all.
TEST(BulkRecords, TheMapServicesLayerStandsForItsDatasetWhereverThePortalListsIt) {
  const auto layer = [](std::string id, std::string url) {
    return LayerAndDataset{.id = std::move(id), .url = "https://h/server/rest/services/" + std::move(url)};
  };
  // In each case a has to win. A map service comes first, then the lesser URL, then the lesser ID.
  // Where the URLs differ, a has the greater ID "f", so an order by ID would give the opposite
  // answer; in the first case plain URL order would too, as "FeatureServer" sorts before
  // "MapServer".
  const struct {
    const char* name;
    LayerAndDataset a;
    LayerAndDataset b;
  } cases[] = {
      {"the map service's before the feature service's", layer("f", "Bulk/roads/MapServer"),
       layer("a", "Bulk/roads/FeatureServer")},
      {"in any case of its type", layer("f", "Bulk/roads/mapserver"), layer("a", "Bulk/roads/FeatureServer")},
      {"the map service's before a URL that names no service", layer("f", "Bulk/roads/MapServer"), layer("a", "x")},
      {"of two others, the lesser URL", layer("f", "Bulk/a/FeatureServer"), layer("a", "Bulk/b/FeatureServer")},
      {"of two map services, the lesser URL", layer("f", "Bulk/a/MapServer"), layer("a", "Bulk/b/MapServer")},
      {"of one URL, the lesser ID", layer("a", "Bulk/roads/MapServer"), layer("b", "Bulk/roads/MapServer")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(LayerAndDataset::StandsBefore(c.a, c.b));
    EXPECT_FALSE(LayerAndDataset::StandsBefore(c.b, c.a));
  }
  // A layer does not stand before itself. Together with the reversed checks above this is what a
  // sort needs of its comparison.
  EXPECT_FALSE(LayerAndDataset::StandsBefore(cases[0].a, cases[0].a));
}

TEST(BulkRecords, TemplatesCountTheirServicesAndCompareWithoutRegardToOrderOrCase) {
  TemplateSvcConfig named;
  // Without a service name the template is refused, unless allow_generated_name was set before it
  // is read.
  EXPECT_EQ(named.FromJson(ParsedJson(R"({"type": "MapServer"})")), E_FAIL);
  named.allow_generated_name = true;
  ASSERT_OK(named.FromJson(ParsedJson(R"({"type": "MapServer", "extensions": [
      {"typeName": "FeatureServer", "capabilities": "Query,Sync", "enabled": true},
      {"typeName": "WCSServer"}, {"typeName": "WMSServer", "capabilities": "Map", "enabled": false}]})")));
  // The generated name is the prefix of 9 characters and 32 more, 41 in all.
  EXPECT_EQ(named.service_name.size(), std::string("svcName_a").size() + 32);
  EXPECT_TRUE(named.service_name.starts_with("svcName_a"));
  // The map service and the enabled feature service make two. WMSServer is switched off and
  // WCSServer does not say, so neither counts.
  EXPECT_EQ(named.services_per_dataset, 2);
  ASSERT_NE(named.FindExtension("featureserver"), nullptr);

  TemplateSvcConfig reordered;
  reordered.allow_generated_name = true;
  ASSERT_OK(reordered.FromJson(ParsedJson(R"({"type": "mapserver", "extensions": [
      {"typeName": "WMSServer", "capabilities": "Map"}, {"typeName": "WCSServer"},
      {"typeName": "featureServer", "capabilities": "sync,query", "enabled": true}]})")));
  // Equal although the extensions, the capabilities and the case differ, and although each name
  // was generated. WMSServer has "enabled" as false in one and not at all in the other, which
  // comes to the same.
  EXPECT_TRUE(TemplateSvcConfig::Equals(named, reordered));
  // Extensions keep the order in which they were read, so index 2 is the feature service, the one
  // that was enabled.
  reordered.extensions[2].enabled = false;
  EXPECT_FALSE(TemplateSvcConfig::Equals(named, reordered));

  // Properties compare member by member, also inside the objects of their arrays.
  TemplateSvcConfig listed, relisted;
  ASSERT_OK(listed.FromJson(
      ParsedJson(R"({"serviceName": "s", "type": "MapServer", "properties": {"layers": [{"id": 1, "name": "a"}]}})")));
  ASSERT_OK(relisted.FromJson(
      ParsedJson(R"({"serviceName": "s", "type": "MapServer", "properties": {"layers": [{"name": "a", "id": 1}]}})")));
  EXPECT_TRUE(TemplateSvcConfig::Equals(listed, relisted));
  ASSERT_OK(relisted.FromJson(
      ParsedJson(R"({"serviceName": "s", "type": "MapServer", "properties": {"layers": [{"name": "b", "id": 1}]}})")));
  EXPECT_FALSE(TemplateSvcConfig::Equals(listed, relisted));

  // It has a name and a type, so it is the KmlServer extension that makes it fail.
  TemplateSvcConfig refused;
  EXPECT_EQ(refused.FromJson(
                ParsedJson(R"({"serviceName": "s", "type": "MapServer", "extensions": [{"typeName": "KmlServer"}]})")),
            E_FAIL);
}

TEST(BulkRecords, TemplateChangesSpareTheServicesOwnMembersAndTakeSyncOut) {
  TemplateSvcConfig configured;
  ASSERT_OK(configured.FromJson(
      ParsedJson(R"({"serviceName": "t", "type": "MapServer", "provider": "Plexa", "maxRecordCount": 50,
      "properties": {"filePath": "/elsewhere.msd", "schemaLockingEnabled": "false"},
      "extensions": [{"typeName": "FeatureServer", "capabilities": "Sync,Query,query,Create", "enabled": true}]})")));
  JsonObject configuration = ParsedJson(R"({"serviceName": "wells", "type": "MapServer", "provider": "Corvane11",
      "properties": {"filePath": "/site/wells.msd"},
      "extensions": [{"typeName": "FeatureServer", "capabilities": "Query", "enabled": false}]})");
  // The template is laid over the service's configuration. Members that the service lacks, such as
  // maxRecordCount, are added, while its own name, provider and file path stay.
  ASSERT_OK(ApplyTemplateChanges(configured, configuration));
  EXPECT_EQ(configuration["serviceName"].Text(), "wells");
  EXPECT_EQ(configuration["provider"].Text(), "Corvane11");
  EXPECT_EQ(configuration["maxRecordCount"].AsInt(), 50);
  EXPECT_EQ(configuration["properties"]["filePath"].Text(), "/site/wells.msd");
  EXPECT_EQ(configuration["properties"]["schemaLockingEnabled"].Text(), "false");
  // From "Sync,Query,query,Create" Sync is taken out, the repeated query in another case is
  // dropped and the rest is sorted.
  EXPECT_EQ(configuration["extensions"].Elements()[0]["capabilities"].Text(), "Create,Query");
  // The template has true here, but a feature service that is switched off is not switched on by
  // it.
  EXPECT_EQ(configuration["extensions"].Elements()[0]["enabled"].AsBool(), false);
  // With no Sync to take out the text comes back as it was, not even sorted.
  EXPECT_EQ(RemoveSyncCapability("Query,Create"), "Query,Create");
}

class MapDocumentBuild : public SampleGeodatabase {
 protected:
  void SetUp() override {
    // Comes first, because the rest of the set-up works on the workspace of the base fixture.
    SampleGeodatabase::SetUp();
    TablePtr owners;
    ASSERT_OK(workspace_->CreateTable("Owners", {{"who"}}, owners));
    for (const char* name : {"Wells", "Owners"}) {
      DatasetName found;
      ASSERT_EQ(workspace_->FindDataset(name, DatasetType::kAny, found), S_OK);
      DatastoreDataset dataset;
      ASSERT_OK(dataset.FromDataset(found, "store", DatasetTypeKeywords()));
      ASSERT_OK(description_.AddLayer(dataset));
    }
  }

  SvcDesc description_;
  const std::string connection_ = DataStoreIdConnectionString("store");
  const FileSystemPath path_ = TestFolder() / "service.msd";
};

TEST_F(MapDocumentBuild, HasALayerForAFeatureClassAndATableForATableOverTheStoresConnection) {
  // The datasets are looked up in the workspace, but the document is given connection_, which
  // names the store by its ID, so that is what the loaded layer has to show.
  ASSERT_OK(CreateMsd(description_, *workspace_, connection_, path_));
  MapDocument document;
  ASSERT_OK(MapDocument::Load(path_, document));
  ASSERT_EQ(document.maps.size(), 1u);
  const Map& map = document.maps[0];
  EXPECT_EQ(map.name, "Map");
  ASSERT_EQ(map.layers.size(), 1u);
  ASSERT_EQ(map.tables.size(), 1u);
  EXPECT_EQ(map.layers[0].name, "Wells");
  EXPECT_EQ(map.layers[0].data.connection_string, connection_);
  EXPECT_FALSE(map.layers[0].data.IsQueryLayer());  // A geodatabase's classes are read as themselves.
  EXPECT_EQ(map.tables[0].name, "Owners");
  EXPECT_FALSE(map.full_extent.IsEmpty());
  // There was no document at this path before, so nothing was backed up.
  EXPECT_FALSE(MsdBackupPath(path_).Exists());

  // A description without layers is refused.
  SvcDesc nothing;
  EXPECT_EQ(CreateMsd(nothing, *workspace_, connection_, TestFolder() / "empty.msd"), E_FAIL);
}

TEST_F(MapDocumentBuild, GivesTheMapOfASinglePointAnExtentWithAnArea) {
  TablePtr lone;
  ASSERT_OK(workspace_->CreateTable("Lone", {ShapeField(GeometryType::kPoint)}, lone));
  Row row = lone->NewRow();
  // The extent of this one point has neither width nor height. The map's extent has to be widened
  // in both directions and around the point, so that xmin falls below 10 and ymax rises above 50.
  row[lone->FindField("Shape")] = Geometry::FromPoint({10, 50});
  ASSERT_OK(lone->InsertRow(row));
  DatasetName found;
  ASSERT_EQ(workspace_->FindDataset("Lone", DatasetType::kFeatureClass, found), S_OK);
  DatastoreDataset dataset;
  ASSERT_OK(dataset.FromDataset(found, "store", DatasetTypeKeywords()));
  SvcDesc description;
  ASSERT_OK(description.AddLayer(dataset));

  ASSERT_OK(CreateMsd(description, *workspace_, connection_, path_));
  MapDocument document;
  ASSERT_OK(MapDocument::Load(path_, document));
  const Envelope& extent = document.maps.at(0).full_extent;
  EXPECT_GT(extent.Width(), 0);
  EXPECT_GT(extent.Height(), 0);
  EXPECT_LT(extent.xmin, 10);
  EXPECT_GT(extent.ymax, 50);
}

TEST_F(MapDocumentBuild, ReplacesAStaleBackupAndLeavesADocumentThatCannotBeBackedUp) {
  WriteTestFile("service.msd", "the published document");
  WriteTestFile("service.msd_bak", "an older backup");
  ASSERT_OK(CreateMsd(description_, *workspace_, connection_, path_));
  // The document that was in place has become the backup, and the older backup is gone.
  EXPECT_EQ(ReadTestFile(MsdBackupPath(path_)), "the published document");

  // A backup that cannot be written: the document stays as it was.
  ASSERT_OK(MsdBackupPath(path_).Delete());
  // This makes the backup's path a folder with a file in it, so that no backup can be put there.
  WriteTestFile("service.msd_bak/in-the-way", "");
  // The first CreateMsd replaced this text, so it is written again for the comparison at the end.
  WriteTestFile("service.msd", "the published document");
  EXPECT_FALSE(Succeeded(CreateMsd(description_, *workspace_, connection_, path_)));
  EXPECT_EQ(ReadTestFile(path_), "the published document");
}

}  // namespace
}  // namespace zandrel
