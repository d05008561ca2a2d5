/*
 * Exercises the tree that ties the databases, datasets, configuration and document of an extracted
 * service definition to what the server uses. The Mapper tests prepare an extracted folder with a
 * matching manifest, let SDMapper generate the tree and query it through its interfaces, while the
 * SDMappingTree tests put nodes together by hand. The tree works on the test's own manifest, so
 * generating and updating it changes names and server paths there. Around a copy the order is to
 * validate the names, copy, save the description, drop what was not copied, update the mapping
 * and, last, delete the extracted copies.
 */
#include "platform/framework/text/text.h"
#include "platform/geodatabase/copy/extraction.h"
#include "platform/geodatabase/workspace_factory.h"
#include "publishing/sdmapping/pub_sd.h"
#include "publishing/sdmapping/sd_mapper.h"
#include "publishing/sdmapping/sd_mapping_objects.h"
#include "support/captured_log.h"
#include "support/sample_data.h"
#include "support/testing.h"

namespace zandrel {
namespace {

// A map service definition extracted on the server. Staging copied roads (as "roads_1") and wells of the sample data
// into "p310/town.gdb"; the owners table stays where the publisher has it.
class Mapper : public ::testing::Test {
 protected:
  void SetUp() override {
    const FileSystemPath source_path = WriteSampleData(TestFolder() / "source");
    WorkspacePtr source;
    WorkspacePtr copy;
    ASSERT_OK(Workspace::Open(source_path, source));
    ASSERT_OK((extracted_ / "p310").CreateDirectories());
    ASSERT_OK(Workspace::Create(WorkspaceKind::kFileGeodatabase, extracted_ / "p310/town.gdb", copy));
    // Only roads is given a target name; wells has none and keeps its own in the copy.
    ReplicaDescription description{
        .datasets = {{.name = "roads",
                      .type = DatasetType::kFeatureClass,
                      .target_name = "roads_1",
                      .rows_type = RowsType::kAll},
                     {.name = "wells", .type = DatasetType::kFeatureClass, .rows_type = RowsType::kAll}}};
    ASSERT_OK(ExtractData(*source, description, *copy));
    WriteTestFile("Town.MapServer/extracted/p310/town.msd", "{}");

    manifest_.configurations.emplace_back("", JsonObject{{"serviceName", "Town"}, {"type", "MapServer"}});
    manifest_.resources.push_back({.name = "Town", .in_package_path = "p310/town.msd"});
    // The mapper needs both the relative path and the factory of a copied database, and a test
    // below shows that it fails without the factory.
    DatabaseElement by_value;
    by_value.name = "sample.gpkg";
    by_value.by_reference = false;
    by_value.relative_path = "p310/town.gdb";
    by_value.staged_factory = WorkspaceFactoryProgID(WorkspaceKind::kFileGeodatabase);
    // The name is the publisher's and the path is that of the copy. Where they differ, as roads
    // and roads_1 do, the last part of the path is what finds the data.
    by_value.datasets.push_back(Dataset("roads", "p310/town.gdb/roads_1"));
    by_value.datasets.push_back(Dataset("Wells", "p310/town.gdb/wells"));
    // Flag, path and factory keep their defaults, which stand for a database that was not copied.
    DatabaseElement by_reference;
    by_reference.name = "owners.gpkg";
    by_reference.datasets.push_back(Dataset("owners", ""));
    // The copied database has to come first, because the tests reach it as databases[0].
    manifest_.databases = {by_value, by_reference};
  }

  static DatasetElement Dataset(std::string name, std::string relative_path, int type = 5) {
    DatasetElement dataset;
    dataset.name = std::move(name);
    dataset.relative_path = std::move(relative_path);
    dataset.type = type;
    return dataset;
  }

  // The mapper gets the address of manifest_ and writes to it, so a test sees renamed datasets
  // there after the call. The manifest has to live as long as the mapping.
  HRESULT Generate(ComPtr<ISDMapping>& mapping, bool delete_by_value = true) {
    const ComPtr<SDMapper> mapper = MakeMappingObject<SDMapper>();
    return mapper->GenerateSDMapping(&manifest_, extracted_.Text(), &connection_, delete_by_value, mapping);
  }

  static std::vector<ComPtr<ISDDatabaseMapping>> Databases(ISDMapping& mapping) {
    ComPtr<IEnumSDDatabaseMapping> list;
    EXPECT_OK(mapping.EnumDatabaseMappings(list));
    std::vector<ComPtr<ISDDatabaseMapping>> result;
    // The list hands out one mapping for each S_OK; another result marks the end.
    for (ComPtr<ISDDatabaseMapping> next; list->Next(next) == S_OK;) result.push_back(next);
    return result;
  }

  FileSystemPath extracted_ = TestFolder() / "Town.MapServer/extracted";
  PropertySet connection_;
  ServiceManifest manifest_;
};

TEST_F(Mapper, MapsTheCopiedDatabasesTheirDatasetsTheConfigurationAndTheDocument) {
  ComPtr<ISDMapping> mapping;
  ASSERT_OK(Generate(mapping));

  ASSERT_EQ(Databases(*mapping).size(), 1u);  // The database that stayed where it was has none.
  ComPtr<ISDDatabaseMapping> database;
  // The key is the last part of the relative path, in any case, and not the manifest's name for
  // the database, which is sample.gpkg.
  ASSERT_EQ(mapping->FindDatabaseMapping("TOWN.GDB", database), S_OK);
  bool delete_by_value = false;
  ASSERT_OK(database->get_DeleteByValue(delete_by_value));
  EXPECT_TRUE(delete_by_value);

  // Staging renamed roads; a name that differs only in case stays.
  EXPECT_EQ(manifest_.databases[0].datasets[0].name, "roads_1");
  EXPECT_EQ(manifest_.databases[0].datasets[1].name, "Wells");
  // Once staging has renamed a dataset it is looked up by its new name, again without regard to
  // case.
  for (const char* name : {"ROADS_1", "wells"}) {
    SCOPED_TRACE(name);
    ComPtr<ISDDatasetMapping> dataset;
    ASSERT_EQ(database->FindDatasetMapping(name, dataset), S_OK);
    std::optional<WorkspaceDatasetName> extracted;
    ASSERT_OK(dataset->get_ExtractedDataset(extracted));
    ASSERT_TRUE(extracted);
    EXPECT_TRUE(EqualsNoCase(extracted->dataset.name, name));
  }
  ComPtr<ISDDatasetMapping> none;
  // The name from before staging no longer finds anything, and that is S_FALSE and no error.
  EXPECT_EQ(database->FindDatasetMapping("roads", none), S_FALSE);

  ComPtr<ISDResourceMapping> resource;
  ASSERT_OK(mapping->get_ResourceMapping(resource));
  std::string path;
  ASSERT_OK(resource->get_ResourcePath(path));
  EXPECT_EQ(path, (extracted_ / "p310/town.msd").Text());
  ComPtr<ISDConfigurationMapping> configuration;
  ASSERT_OK(mapping->get_ConfigurationMapping(configuration));
  ServiceConfiguration* mapped = nullptr;
  ASSERT_OK(configuration->get_Configuration(mapped));
  // The same address, not an equal copy: what is changed through the mapping is changed in the
  // manifest.
  EXPECT_EQ(mapped, manifest_.FirstConfiguration());
}

TEST_F(Mapper, RefusesAManifestThatIsIncompleteOrReachesOutOfItsFolder) {
  const FileSystemPath outside = TestFolder() / "outside.gdb";
  const struct {
    const char* what;
    // Each change breaks one thing in a manifest that is otherwise complete, so the result can be
    // put down to it.
    std::function<void(ServiceManifest&)> change;
    HRESULT expected;
  } cases[] = {
      {"a database above the folder", [](ServiceManifest& m) { m.databases[0].relative_path = "../../outside.gdb"; },
       E_INVALIDARG},
      {"an absolute database path", [&](ServiceManifest& m) { m.databases[0].relative_path = outside.Text(); },
       E_INVALIDARG},
      {"no factory", [](ServiceManifest& m) { m.databases[0].staged_factory.clear(); }, E_FAIL},
      {"a dataset that the copy lacks",
       [](ServiceManifest& m) { m.databases[0].datasets.push_back(Dataset("lakes", "p310/town.gdb/lakes")); }, E_FAIL},
      {"no configuration", [](ServiceManifest& m) { m.configurations.clear(); }, E_INVALIDARG},
      {"no document", [](ServiceManifest& m) { m.resources.clear(); }, E_INVALIDARG},
  };
  // The changes and Generate itself both write to manifest_, so every case starts again from this
  // copy.
  const ServiceManifest original = manifest_;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    manifest_ = original;
    c.change(manifest_);
    ComPtr<ISDMapping> mapping;
    EXPECT_EQ(Generate(mapping), c.expected);
    // A failure part of the way through must not hand out a mapping that is half built.
    EXPECT_FALSE(mapping);
  }

  manifest_ = original;
  ComPtr<ISDMapping> mapping;
  // The manifest is complete again, so only the folder can be the reason for the refusal.
  extracted_ = TestFolder() / "missing";
  EXPECT_EQ(Generate(mapping), E_INVALIDARG);
  EXPECT_THAT(DescribeFailure(E_INVALIDARG), ::testing::HasSubstr("Uncompressed SD folder doesn't exist."));
}

// Generating the mapping does not look at the document's path. The check comes when the path is
// asked for, so a caller has to handle a failure there, and the result string stays empty.
TEST_F(Mapper, ADocumentPathThatLeavesTheFolderIsRefusedWhenAsked) {
  manifest_.resources[0].in_package_path = "../../../etc/passwd";
  ComPtr<ISDMapping> mapping;
  ASSERT_OK(Generate(mapping));
  ComPtr<ISDResourceMapping> resource;
  ASSERT_OK(mapping->get_ResourceMapping(resource));
  std::string path;
  EXPECT_EQ(resource->get_ResourcePath(path), E_INVALIDARG);
  EXPECT_EQ(path, "");
}

TEST_F(Mapper, ASqliteDatasetTakesTheDatabasesSpellingAndOneItCannotFindFails) {
  const FileSystemPath sample = WriteSampleData(extracted_ / "p310");
  DatabaseElement database;
  database.name = "sample.gpkg";
  database.by_reference = false;
  database.relative_path = "p310/sample.gpkg";
  database.staged_factory = WorkspaceFactoryProgID(WorkspaceKind::kGeoPackage);
  // The spelling differs from the table's on purpose. The copy holds roads, and the manifest is
  // brought into line with it, unlike the file geodatabase above, where Wells keeps its capital.
  database.datasets.push_back(Dataset("ROADS", "p310/sample.gpkg/ROADS"));
  manifest_.databases = {database};
  ComPtr<ISDMapping> mapping;
  ASSERT_OK(Generate(mapping));
  EXPECT_EQ(manifest_.databases[0].datasets[0].name, "roads");

  // Without a mapping the dataset would be neither copied nor re-pointed.
  manifest_.databases[0].datasets = {Dataset("lakes", "p310/sample.gpkg/lakes")};
  EXPECT_EQ(Generate(mapping), E_FAIL);
  // This path leaves the extracted folder and is an invalid argument, while a table that is merely
  // not found is E_FAIL.
  manifest_.databases[0].datasets = {Dataset("roads", "p310/../../../roads")};
  EXPECT_EQ(Generate(mapping), E_INVALIDARG);
}

TEST_F(Mapper, DeleteByValueGdbsDeletesTheMarkedCopiesOnly) {
  const FileSystemPath copy = extracted_ / "p310/town.gdb";
  {
    // The first mapping is made without the mark and goes out of scope before the second is
    // generated over the same copy.
    ComPtr<ISDMapping> mapping;
    ASSERT_OK(Generate(mapping, /*delete_by_value=*/false));
    ASSERT_OK(QueryAs<ISDMappingImpl>(mapping.Get())->DeleteByValueGdbs());
    EXPECT_TRUE(copy.Exists());
  }
  ComPtr<ISDMapping> mapping;
  ASSERT_OK(Generate(mapping));
  ASSERT_OK(QueryAs<ISDMappingImpl>(mapping.Get())->DeleteByValueGdbs());
  EXPECT_FALSE(copy.Exists());
  // After the deletion the nodes can still be found, but they hand out neither a workspace nor a
  // dataset, so a caller has to test what it gets.
  const ComPtr<ISDDatabaseMapping> database = Databases(*mapping).front();
  WorkspacePtr workspace;
  ASSERT_OK(database->get_ExtractedWorkspace(workspace));
  EXPECT_FALSE(workspace);
  ComPtr<ISDDatasetMapping> dataset;
  ASSERT_EQ(database->FindDatasetMapping("wells", dataset), S_OK);
  std::optional<WorkspaceDatasetName> extracted;
  ASSERT_OK(dataset->get_ExtractedDataset(extracted));
  EXPECT_FALSE(extracted);
  // A second call finds nothing left to delete.
  EXPECT_OK(QueryAs<ISDMappingImpl>(mapping.Get())->DeleteByValueGdbs());
}

TEST(SDMappingTree, IndexesAreBuiltOnTheFirstLookupAndTakeTheLaterOfTwoNames) {
  ServiceManifest manifest;
  // The nodes keep the addresses of these elements, so the vector gets its full size first;
  // growing it later could move them.
  manifest.databases.resize(2);
  manifest.databases[0].relative_path = "p310/data.gdb";
  manifest.databases[1].relative_path = "p310/other.gdb";
  manifest.databases[0].datasets = {DatasetElement{}, DatasetElement{}};
  manifest.databases[0].datasets[0].name = "roads";
  // The two names are equal without regard to case and compete for one entry of the index.
  manifest.databases[0].datasets[1].name = "Roads";
  const PropertySet connection;
  const ComPtr<SDMapping> root = MakeMappingObject<SDMapping>();
  ASSERT_OK(root->Init(&manifest, "/srv/extracted", &connection));

  const ComPtr<SDDatabaseMapping> first = MakeMappingObject<SDDatabaseMapping>();
  ASSERT_OK(first->putref_SVCDatabase(&manifest.databases[0]));
  std::vector<ComPtr<SDDatasetMapping>> datasets;
  // By reference, because the address of the manifest's own element is handed over; that of a loop
  // copy would dangle.
  for (DatasetElement& element : manifest.databases[0].datasets) {
    datasets.push_back(MakeMappingObject<SDDatasetMapping>());
    ASSERT_OK(datasets.back()->putref_SVCDataset(&element));
    ASSERT_OK(first->AddDatasetMapping(datasets.back().Get()));
  }
  // One without a manifest entry is refused, and enumerated all the same.
  EXPECT_EQ(first->AddDatasetMapping(MakeMappingObject<SDDatasetMapping>().Get()), E_UNEXPECTED);
  ComPtr<IEnumSDDatasetMapping> list;
  ASSERT_OK(first->EnumDatasetMappings(list));
  int count = 0;
  for (ComPtr<ISDDatasetMapping> next; list->Next(next) == S_OK;) ++count;
  // The two with a manifest entry and the one that was refused.
  EXPECT_EQ(count, 3);
  ComPtr<ISDDatasetMapping> found;
  ASSERT_EQ(first->FindDatasetMapping("ROADS", found), S_OK);
  // The later of the two has won. The cast makes both sides pointers to the same interface, as an
  // object's address can differ from that of its interface.
  EXPECT_EQ(found.Get(), static_cast<ISDDatasetMapping*>(datasets[1].Get()));

  ComPtr<ISDDatabaseMapping> database;
  ASSERT_OK(root->AddDatabaseMapping(first.Get()));
  // The root builds its index during this lookup, while first is its only database.
  ASSERT_EQ(root->FindDatabaseMapping("DATA.GDB", database), S_OK);
  const ComPtr<SDDatabaseMapping> second = MakeMappingObject<SDDatabaseMapping>();
  ASSERT_OK(second->putref_SVCDatabase(&manifest.databases[1]));
  ASSERT_OK(root->AddDatabaseMapping(second.Get()));
  // The index is not built again, so a database added after the first lookup is not found. All
  // databases have to be added before anything is looked up.
  EXPECT_EQ(root->FindDatabaseMapping("other.gdb", database), S_FALSE);

  std::string name = "taken";
  // Without a path on the server there is no name to give, and the caller's string is left as it
  // was.
  EXPECT_EQ(second->get_OnServerPhysicalName(name), E_POINTER);
  EXPECT_EQ(name, "taken");
  // Set in the manifest and not on the node; the node sees it because it refers to this element.
  // The name is the last part of the path.
  manifest.databases[1].on_server_path = "/site/data/managed.gpkg";
  name.clear();
  ASSERT_OK(second->get_OnServerPhysicalName(name));
  EXPECT_EQ(name, "managed.gpkg");
}

// Looks up by an open table and not by a name: a mapping matches if its dataset on the server is
// the one that the table belongs to.
TEST(SDMappingTree, FindsTheMappingOfACopiedTableAndNoOther) {
  const FileSystemPath data = WriteSampleData(TestFolder() / "managed");
  WorkspacePtr workspace;
  ASSERT_OK(Workspace::Open(data, workspace));
  ServiceManifest manifest;
  manifest.databases.resize(1);
  manifest.databases[0].relative_path = "p310/data.gdb";
  const PropertySet connection;
  const ComPtr<SDMapping> root = MakeMappingObject<SDMapping>();
  ASSERT_OK(root->Init(&manifest, "/srv/extracted", &connection));
  const ComPtr<SDDatabaseMapping> database = MakeMappingObject<SDDatabaseMapping>();
  const ComPtr<SDDatasetMapping> dataset = MakeMappingObject<SDDatasetMapping>();
  const WorkspaceDatasetName roads{WorkspaceName::Of(*workspace), {.name = "roads"}};
  ASSERT_OK(dataset->putref_OnServerDSN(&roads));
  ASSERT_OK(database->putref_SVCDatabase(&manifest.databases[0]));
  // This dataset has no manifest entry, so adding it reports a failure, as in the test above. It
  // is kept in the list all the same, which is enough for a lookup by table.
  IgnoreFailure(database->AddDatasetMapping(dataset.Get()));
  ASSERT_OK(root->AddDatabaseMapping(database.Get()));

  TablePtr table;
  ASSERT_OK(workspace->OpenTable("roads", table));
  ComPtr<ISDDatasetMapping> found;
  ASSERT_EQ(root->FindDatasetMapping(table.get(), found), S_OK);
  EXPECT_EQ(found.Get(), static_cast<ISDDatasetMapping*>(dataset.Get()));
  ASSERT_OK(workspace->OpenTable("wells", table));
  EXPECT_EQ(root->FindDatasetMapping(table.get(), found), S_FALSE);
  // The variable still held the mapping of roads, so a lookup that finds nothing has to clear it.
  EXPECT_FALSE(found);
}

}  // namespace
}  // namespace zandrel

namespace zandrel {
namespace {

TEST_F(Mapper, TheDocumentsPathGoesIntoThePropertyOfItsType) {
  const struct {
    const char* type;
    // What the configuration holds beforehand. It matters for GeoDataServer, where a filePath that
    // is already there is overwritten and ConnectionString is used otherwise.
    JsonObject properties;
    const char* property;
  } cases[] = {
      {"MapServer", {}, "FilePath"},
      {"GPServer", {}, "Toolbox"},
      {"GeocodeServer", {}, "LocatorWorkspacePath"},
      {"ImageServer", {}, "Path"},
      {"GeoDataServer", {{"filePath", "/data/town.gdb"}}, "filePath"},
      {"GeoDataServer", {}, "ConnectionString"},
  };
  const ServiceManifest original = manifest_;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    manifest_ = original;
    manifest_.configurations = {
        ServiceConfiguration("", JsonObject{{"serviceName", "Town"}, {"type", c.type}, {"properties", c.properties}})};
    ComPtr<ISDMapping> mapping;
    ASSERT_OK(Generate(mapping));
    ASSERT_OK(PubSD::SetResourcePathProperty(*mapping, manifest_.configurations[0], c.type));
    // The path goes to two places, the property of the configuration and the server path of the
    // manifest's resource, and both have to agree.
    EXPECT_EQ(manifest_.configurations[0].Property(c.property), (extracted_ / "p310/town.msd").Text());
    EXPECT_EQ(manifest_.resources[0].on_server_path, (extracted_ / "p310/town.msd").Text());
  }
  manifest_ = original;
  ComPtr<ISDMapping> mapping;
  ASSERT_OK(Generate(mapping));
  // A type that has no property for the document is no error. The configuration was just restored
  // without properties, so an empty set shows that nothing was written.
  ASSERT_OK(PubSD::SetResourcePathProperty(*mapping, manifest_.configurations[0], "VectorTileServer"));
  EXPECT_TRUE(manifest_.configurations[0].Properties().IsEmpty());

  // An empty folder means that none was asked for and leaves the configuration alone, whereas "/"
  // below asks for the root and is stored as the empty string.
  EXPECT_EQ(PubSD::SetResourceFolder(manifest_, ""), S_FALSE);
  ASSERT_OK(PubSD::SetResourceFolder(manifest_, "City"));
  EXPECT_EQ(manifest_.configurations[0].Folder(), "City");
  ASSERT_OK(PubSD::SetResourceFolder(manifest_, "/"));
  EXPECT_EQ(manifest_.configurations[0].Folder(), "");
}

TEST(PubSD, FindsAnExtensionByTypeInAnyCase) {
  ServiceConfiguration configuration(
      "", JsonObject{{"extensions", JsonArray{JsonObject{{"typeName", "WFSServer"}},
                                              JsonObject{{"typeName", "FeatureServer"}, {"enabled", true}}}}});
  JsonObject extension;
  ASSERT_EQ(PubSD::FindExtensionByType(configuration, "featureserver", extension), S_OK);
  EXPECT_TRUE(extension["enabled"].AsBool().value_or(false));
  // Two ways of not finding it: S_FALSE if there is a list of extensions without this type, and
  // E_UNEXPECTED if the configuration has no such list.
  EXPECT_EQ(PubSD::FindExtensionByType(configuration, "KmlServer", extension), S_FALSE);
  EXPECT_EQ(PubSD::FindExtensionByType(ServiceConfiguration("", JsonObject{}), "FeatureServer", extension),
            E_UNEXPECTED);
}

// The steps around copying the extracted data into a managed database: the copy of Wells is named anew, roads_1
// is left out of it.
TEST_F(Mapper, AfterACopyTheMappingPointsAtTheCopiedDatasets) {
  ComPtr<ISDMapping> mapping;
  ASSERT_OK(Generate(mapping));
  const ComPtr<ISDDatabaseMapping> database = Databases(*mapping).front();
  WorkspacePtr extracted;
  // This reference keeps the extracted workspace in use and is let go before the copy is deleted
  // at the end.
  ASSERT_OK(database->get_ExtractedWorkspace(extracted));
  WorkspacePtr managed;
  ASSERT_OK(Workspace::Create(WorkspaceKind::kGeoPackage, TestFolder() / "managed.gpkg", managed));
  const FileSystemPath tables = TestFolder() / "gvxTables";
  ASSERT_OK(tables.CreateDirectories());
  ASSERT_OK(PubSD::CreateTargetDatabaseConnectionFile(tables, *managed));
  EXPECT_TRUE((tables / "targetDatabase.gvx").IsFile());

  // Named as the manifest names them, which the publisher builds the description from.
  ReplicaDescription description{
      .datasets = {{.name = "Wells", .type = DatasetType::kFeatureClass, .rows_type = RowsType::kAll},
                   {.name = "roads_1", .type = DatasetType::kFeatureClass}}};
  // At this point the description still lists both datasets, and neither has a target name yet.
  ASSERT_OK(PubSD::ValidateTargetNames(*managed, description.datasets));
  description.datasets[0].target_name = "Town_wells";
  // Only Wells goes into the description that is really copied, so the managed database lacks
  // roads_1 while the full description still lists it.
  ReplicaDescription copied{.datasets = {description.datasets[0]}};
  ASSERT_OK(ExtractData(*extracted, copied, *managed));
  ASSERT_OK(PubSD::SaveReplicaDescriptionXml(*database, description, tables));
  // The file takes its name from the extracted database, town.gdb, without the extension.
  EXPECT_TRUE((tables / "town.xml").IsFile());
  {
    // The scope ends this capture before the one for the clean-up begins.
    const CapturedLog log;
    // The description is compared with the managed database, and roads_1 drops out because it is
    // not there. This has to come before the update, which fails on a dataset that the database
    // lacks.
    ASSERT_OK(PubSD::RemoveNonCopiedDatasets(description, *managed));
    ASSERT_EQ(description.datasets.size(), 1u);
    ASSERT_OK(Utils::UpdateDBMapping(*database, *managed, description));
    EXPECT_THAT(log.Text(), ::testing::HasSubstr("Wells(kelmDTFeatureClass) added to TABLES map."));
    EXPECT_THAT(log.Text(), ::testing::HasSubstr("After removing datasets that weren't copied name: Wells"));
  }
  // The database is still found by its name in the definition, which the document's layers use.
  ComPtr<ISDDatabaseMapping> by_name;
  ASSERT_EQ(mapping->FindDatabaseMapping("town.gdb", by_name), S_OK);
  EXPECT_EQ(by_name.Get(), database.Get());

  EXPECT_EQ(manifest_.databases[0].on_server_path, (TestFolder() / "managed.gpkg").Text());
  // The manifest lists roads_1 first and Wells second, the reverse of the description, so datasets
  // are matched by name and not by position.
  EXPECT_EQ(manifest_.databases[0].datasets[1].on_server_name, "Town_wells");
  EXPECT_EQ(manifest_.databases[0].datasets[0].on_server_name, "");  // roads_1 was not copied.
  ComPtr<ISDDatasetMapping> wells;
  // The lookup still goes by the name in the definition, and the mapping found leads to the new
  // name, Town_wells.
  ASSERT_EQ(database->FindDatasetMapping("wells", wells), S_OK);
  std::optional<WorkspaceDatasetName> on_server;
  ASSERT_OK(wells->get_OnServerDSN(on_server));
  ASSERT_TRUE(on_server);
  EXPECT_EQ(on_server->dataset.name, "Town_wells");
  std::string name;
  ASSERT_OK(database->get_OnServerPhysicalName(name));
  EXPECT_EQ(name, "managed.gpkg");

  // A dataset that the description says was copied, and the database lacks, fails.
  description.datasets[0].target_name = "gone";
  // The target name is what is looked for in the managed database, and gone is not there although
  // the dataset is otherwise unchanged.
  EXPECT_EQ(Utils::UpdateDBMapping(*database, *managed, description), E_FAIL);

  // The clean-up names the copy that it deletes, not the managed geodatabase that stays.
  extracted = nullptr;
  // A new capture, so that the messages of the update above, made for the managed database, cannot
  // affect the check that it is not named.
  const CapturedLog log;
  ASSERT_OK(QueryAs<ISDMappingImpl>(mapping.Get())->DeleteByValueGdbs());
  EXPECT_FALSE((extracted_ / "p310/town.gdb").Exists());
  // The mapping now refers to both databases, and only the extracted one may be deleted, since the
  // published service reads the other.
  EXPECT_TRUE((TestFolder() / "managed.gpkg").Exists());
  EXPECT_THAT(log.Text(), ::testing::HasSubstr("Deleting a geodatabase: " + (extracted_ / "p310/town.gdb").Text()));
  EXPECT_THAT(log.Text(), ::testing::Not(::testing::HasSubstr("managed.gpkg")));
}

}  // namespace
}  // namespace zandrel
