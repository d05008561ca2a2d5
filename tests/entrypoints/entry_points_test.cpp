/*
 * Checks the tool library at the border where a host meets it: the table of its classes, the
 * lookup from a class ID to a table row, the exported functions, and the count that decides when
 * the library may be unloaded. The table drives most of it: the same rows feed the hash, are
 * compared name by name with a fixed list, and are created one by one through AfCreateInstance.
 * The tools found that way are then compared with the catalog's list. The tests that create
 * objects call LoadToolLibrary first.
 */
#include <dlfcn.h>

#include <set>
#include <string>

#include "entrypoints/class_hash.h"
#include "platform/framework/text/text.h"
#include "platform/geoprocessing/tool_catalog.h"
#include "support/process.h"
#include "support/testing.h"

namespace zandrel {
namespace {

// The last row takes the ID of row 0, since (count - 1) % (count - 1) is 0, so each table holds
// exactly one duplicate and a lookup of it must give the earlier row. Find answers with pointers
// into `rows`, so the vector must outlive the index and must not grow meanwhile.
TEST(ClassHash, FindsTheEarlierRowPastCollisionsAndTheArraysEnd) {
  // Five rows get no buckets at all and must still be found; 8 rows get 16 buckets and 104 rows
  // get 256.
  for (const auto& [count, buckets] : {std::pair{5, 0U}, {8, 16U}, {104, 256U}}) {
    std::vector<ClassTableEntry> rows(count);
    for (int i = 0; i < count; ++i) {
      rows[i].clsid.bytes[3] = 0xFF;  // Every row starts at the last bucket.
      // The rows differ in this byte only, which leaves the starting bucket the same. All but one
      // of them must therefore be placed past the array's end, which means from its beginning
      // again.
      rows[i].clsid.bytes[15] = i % (count - 1);
    }
    const ClassHash index(rows);
    EXPECT_EQ(index.BucketCount(), buckets);
    for (int i = 0; i < count; ++i) EXPECT_EQ(index.Find(rows[i].clsid), &rows[i % (count - 1)]);
    // An ID that no row has must end the search with null, also when it has to pass a run of
    // occupied buckets.
    EXPECT_EQ(index.Find(NewGuid()), nullptr);
  }
}

// The table is the library's interface to hosts, row by row: each class once, but for the storage-format conversion,
// whose second row hosts have always seen; a lookup of its class finds the first.
TEST(ClassTable, HoldsTheClassesInTheOrderThatHostsKnow) {
  // The position in this list is part of the check: a new class changes the row numbers of those
  // after it, and the numbers 10, 33 and 103 below have to follow.
  const char* const expected[] = {
      "GPSuggestDefaultScales",
      "GPGenerateMapServerCache",
      "GPCreateMapServerCache",
      "GPUpdateMapServerCache",
      "GPManageMapServerCacheTiles",
      "GPValidateMapServerCacheTiles",
      "GPDeleteMapServerCache",
      "GPGenerateMapServerCacheTilingScheme",
      "GPUpdateMapServerCacheScales",
      "GPConvertMapServerCacheStorageFormat",
      "GPConvertCacheStorageFormat",
      "GPConvertCacheStorageFormatWorker",
      "GPExportCacheWorker",
      "GPExportCache",
      "GPImportCacheWorker",
      "GPImportCache",
      "GPExportMapServerCache",
      "GPImportMapServerCache",
      "MapCacheTileManager",
      "MapCacheTileManagerJob",
      "MapCacheTileManagerJobResultHandler",
      "GPStageService",
      "GPUploadServiceDefinition",
      "GPReplaceWebLayer",
      "ExportWebMap",
      "GPServerCachingManageMapCacheTilesWorker",
      "GPServerCachingManageMapCacheTiles",
      "GPServerCachingValidateMapCacheTilesWorker",
      "GPServerCachingValidateMapCacheTiles",
      "GPManageMapCacheScales",
      "GPServerCachingDeleteMapCache",
      "GPServerCachingCreateMapCache",
      "GPReportCacheStatus",
      "GPConvertCacheStorageFormat",
      "GPPublishServiceDefinition",
      "GPValidateServerDataStore",
      "SDConfigurationMapping",
      "SDDatabaseMapping",
      "SDDatasetMapping",
      "SDMapper",
      "SDMapping",
      "SDResourceMapping",
      "GPKELMAvailableFonts",
      "GPSignInToPortal",
      "GPSignOutFromPortal",
      "GPGetDatabaseConnectionString",
      "GPGetCacheInfo",
      "GPDownloadPortalItemData",
      "GPAnalyzeFeaturesForPortal",
      "GPGenerateFeaturesForPortal",
      "GPKELMCreateFeatureServiceReplica",
      "GPServerProxyHelper",
      "GPKELMSyncFeatureServiceReplica",
      "GPPublishPortalService",
      "GPDeleteService",
      "GPRefreshService",
      "GPExportService",
      "GPManageFeatureService",
      "GPKELMReplicaInfo",
      "GPKELMReplicaList",
      "GPKELMUnregisterReplica",
      "GPKELMLaunchWorker",
      "GPDistributedGPJobManager",
      "GPExternalizeServiceConnections",
      "GPValidateNetworkTopologyAsync",
      "GPUpdateSubnetworkAsync",
      "GPExportSubnetworkAsync",
      "GPUpdateIsConnectedAsync",
      "GPTraceAsync",
      "GPEnableTopologyAsync",
      "GPDisableTopologyAsync",
      "GPQueryLocationsAsync",
      "GPDescribeDatastore",
      "GPPublishDatasetsInDataStores",
      "GPPublishDatasetsInDataStore",
      "GPEvaluateRulesAsync",
      "GPDifferencesAsync",
      "GPReconcileVersionAsync",
      "GPPostVersionAsync",
      "GPBuildParcelFabricAsync",
      "GPApplyDiagramLayoutAsync",
      "GPKELMCalculateFeatureService",
      "GPAnalyzeParcelsByLeastSquaresAdjustmentAsync",
      "GPApplyParcelLeastSquaresAdjustmentAsync",
      "GPExecuteRasterAnalysisTasks",
      "GPEstimateRasterAnalysisCost",
      "VectorTileServerConfigurationFactory",
      "GPManageVectorTileCache",
      "GPKELMExtractFeatureServiceChanges",
      "GPAnalyzeRasterAnalysisDataLocation",
      "GPSetParcelLineLabelPositionAsync",
      "GPMergeParcelsAsync",
      "GPClipParcelsAsync",
      "GPCopyLinesToParcelTypeAsync",
      "GPChangeParcelTypeAsync",
      "GPDuplicateParcelsAsync",
      "GPDeleteParcelsAsync",
      "GPAssignFeaturesToRecordAsync",
      "GPReassignFeaturesToRecordAsync",
      "GPUpdateParcelHistoryAsync",
      "GPCreateSeedsAsync",
      "GPReconstructFromSeedsAsync",
      "GPTransferParcelAsync",
      "GPKELMApplyFeatureServiceEdits",
  };
  const std::vector<ClassTableEntry>& table = ClassTable();
  // An assertion that ends the test, because the loop indexes `expected` by the table's rows and
  // would read past its end if the table were longer.
  ASSERT_EQ(table.size(), std::size(expected));
  std::set<std::string> classes;
  for (size_t row = 0; row < table.size(); ++row) {
    EXPECT_STREQ(table[row].class_name, expected[row]) << "row " << row;
    classes.insert(ToString(table[row].clsid));
  }
  // One less than the 104 rows, as rows 10 and 33 share a class ID.
  EXPECT_EQ(classes.size(), 103U);
  EXPECT_EQ(table[33].clsid, table[10].clsid);
  // The two rows share their ID and name but not their factory, so it matters which of them a
  // lookup returns: row 10, as the last check shows.
  EXPECT_NE(table[33].factory.Get(), table[10].factory.Get());
  EXPECT_EQ(ClassHash(table).Find(table[33].clsid), &table[10]);
}

// Follows the answer of DllCanUnloadNow through the life of a factory, a lock and an object of
// each class. The answer is one for the whole library, so an object or lock that is left over
// anywhere in this process would make the checks for true fail.
TEST(EntryPoints, TheLibraryStaysLoadedForObjectsAndLocks) {
  const auto can_unload = [] { return CallEntryPoint(DefaultToolLibrary(), "DllCanUnloadNow") == S_OK; };
  ASSERT_OK(LoadToolLibrary());
  // The function is taken straight from the exports, as a host does it, so that the factory comes
  // from DllGetClassObject itself and not through AfCreateInstance.
  const auto get_class_object = reinterpret_cast<ClassObjectGetter>(
      dlsym(dlopen(DefaultToolLibrary().Text().c_str(), RTLD_LAZY), "DllGetClassObject"));
  ComPtr<IClassFactory> factory;
  EXPECT_EQ(get_class_object(NewGuid(), IClassFactory::kIid, factory.Receive()), CLASS_E_CLASSNOTAVAILABLE);
  ASSERT_OK(get_class_object(ClassTable()[0].clsid, IClassFactory::kIid, factory.Receive()));
  // `factory` is still held here, and yet the library may go: a factory alone does not keep it
  // loaded, which is what LockServer is for.
  EXPECT_TRUE(can_unload());

  ASSERT_OK(factory->LockServer(true));
  EXPECT_FALSE(can_unload());
  ASSERT_OK(factory->LockServer(false));
  for (const ClassTableEntry& row : ClassTable()) {
    // Declared inside the loop, so that each object is released before the next is made. A class
    // whose objects are not counted then fails in its own round, and one whose count is never
    // given back shows after the loop.
    ComPtr<IUnknown> object;
    ASSERT_OK(AfCreateInstance(row.clsid, object)) << row.class_name;
    EXPECT_FALSE(can_unload());
  }
  EXPECT_TRUE(can_unload());
}

// A tool reads its values by positions that also declare its parameters, and the library refuses a list in which a
// position is not its place: every tool of the table must hand out its list. Each tool is one class of the table, and
// the catalog runs exactly these.
TEST(EntryPoints, EveryToolDeclaresEachParameterAtItsPosition) {
  ASSERT_OK(LoadToolLibrary());
  // A set, because the two rows with the same class ID create the same tool and would otherwise
  // list its name twice.
  std::set<std::string> tools;
  for (const ClassTableEntry& row : ClassTable()) {
    SCOPED_TRACE(row.class_name);
    ComPtr<IUnknown> object;
    ASSERT_OK(AfCreateInstance(row.clsid, object));
    const ComPtr<IGPFunction> tool = QueryAs<IGPFunction>(object.Get());
    // Classes without IGPFunction are not tools and have no parameters to hand out.
    if (!tool) continue;
    ComPtr<IArray> parameters;
    EXPECT_OK(tool->get_ParameterInfo(parameters)) << GetErrorDescription();
    tools.insert(tool->get_Name());
  }
  std::set<std::string> listed;
  for (const ToolEntry& entry : ListTools()) listed.insert(entry.name);
  // Without this, an empty catalog would equal an empty set of tools and the comparison would pass
  // without having checked anything.
  EXPECT_FALSE(listed.empty());
  EXPECT_EQ(tools, listed);
}

TEST(EntryPoints, NothingElseIsExported) {
  // With these options nm prints the bare names of the dynamic symbols that the library itself
  // defines, one to a line; what it imports is left out.
  const ProcessResult symbols = RunProgram({"nm", "-D", "--defined-only", "-j", DefaultToolLibrary().Text()});
  // The match is exact in both directions: a symbol that becomes visible by accident fails it just
  // as a lost entry point does.
  EXPECT_THAT(DelimitedList(symbols.out, '\n'),
              ::testing::UnorderedElementsAre("DllCanUnloadNow", "DllGetClassObject", "DllRegisterServer",
                                              "DllUnregisterServer", "kelmDllGetClassInfo", "kelmDllRegisterServer",
                                              "kelmDllUnregisterServer"));
}

}  // namespace
}  // namespace zandrel
