/*
 * Tries the edits that staging makes to a map's layer tree: keeping listed layers, dropping
 * rasters, changing the spatial reference and naming the service provider. Nearly every case
 * starts from a fresh Sample, because the functions change the map in place. Names flattens the
 * tree into paths, so that one comparison covers both the layers and their nesting.
 */
#include "staging/stage/layer_lists.h"

#include "support/testing.h"

namespace zandrel::staging {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Wells (0); Base (1) with Roads (2) and Detail (3) with Parcels (4); the tables Owners (5) and Notes (6).
Map Sample() {
  Map map;
  map.layers = {
      {.id = 0, .name = "Wells"},
      {.id = 1,
       .name = "Base",
       .type = LayerType::kGroup,
       .layers = {{.id = 2, .name = "Roads"},
                  {.id = 3, .name = "Detail", .type = LayerType::kGroup, .layers = {{.id = 4, .name = "Parcels"}}}}}};
  map.tables = {{.id = 5, .name = "Owners", .type = LayerType::kTable},
                {.id = 6, .name = "Notes", .type = LayerType::kTable}};
  return map;
}

std::vector<std::string> Names(const std::vector<Layer>& layers) {
  std::vector<std::string> names;
  for (const Layer& layer : layers) {
    names.push_back(layer.name);
    // Each level puts its own name in front of what the level below returned, so "Parcels" becomes
    // "Detail/Parcels" and then "Base/Detail/Parcels". Groups count as entries too, which makes
    // five for the sample.
    for (const std::string& child : Names(layer.layers)) names.push_back(layer.name + "/" + child);
  }
  return names;
}

TEST(LayerLists, KeepsTheListedLayersWithTheirGroups) {
  // Listing 4 keeps the groups above Parcels but not its neighbour Roads, while listing group 1
  // keeps all that it holds. An empty table list leaves the tables alone.
  const struct {
    const char* layers;
    const char* tables;
    std::vector<std::string> kept_layers, kept_tables;
  } cases[] = {
      {"4", "", {"Base", "Base/Detail", "Base/Detail/Parcels"}, {"Owners", "Notes"}},
      {"1", "6", {"Base", "Base/Roads", "Base/Detail", "Base/Detail/Parcels"}, {"Notes"}},
      {" 0 , 2 ", "5,6", {"Wells", "Base", "Base/Roads"}, {"Owners", "Notes"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.layers);
    Map map = Sample();
    EXPECT_OK(KeepListedLayers(map, c.layers, c.tables));
    EXPECT_EQ(Names(map.layers), c.kept_layers);
    EXPECT_EQ(Names(map.tables), c.kept_tables);
  }
  Map map = Sample();
  // With both lists empty there is nothing to do, and S_FALSE tells that apart from a map that was
  // filtered.
  EXPECT_EQ(KeepListedLayers(map, "", ""), S_FALSE);
  EXPECT_EQ(Names(map.layers).size(), 5u);
}

TEST(LayerLists, AHostedFeatureServiceKeepsNoRasterLayer) {
  Map map = Sample();
  map.layers.push_back({.id = 7, .name = "Photo", .type = LayerType::kRaster});
  // This is Detail, inside Base. It still holds Parcels, so it must outlive the raster put beside
  // it.
  map.layers[1].layers[1].layers.push_back({.id = 8, .name = "Scan", .type = LayerType::kRaster});
  map.layers.push_back(
      {.id = 9, .name = "Images", .type = LayerType::kGroup, .layers = {{.id = 10, .type = LayerType::kRaster}}});
  map.layers.push_back({.id = 11, .name = "Empty", .type = LayerType::kGroup});
  EXPECT_TRUE(PrepareForHostedFeatureService(map));
  // A group that held only rasters goes with them; one that was empty before stays.
  EXPECT_THAT(Names(map.layers),
              ElementsAre("Wells", "Base", "Base/Roads", "Base/Detail", "Base/Detail/Parcels", "Empty"));
  EXPECT_EQ(map.tables.size(), 2u);
  // The result says whether anything was removed, so a second call finds no work.
  EXPECT_FALSE(PrepareForHostedFeatureService(map));
}

TEST(LayerLists, ACachedMapTakesTheSpatialReferenceOfItsTilesInWebMercatorOrWgs84) {
  const auto Of = [](int wkid) {
    SpatialReference reference;
    EXPECT_OK(SpatialReference::FromWkid(wkid, reference));
    return reference;
  };
  for (const int wkid : {102100, 3857, 4326}) {
    SCOPED_TRACE(wkid);
    Map map = Sample();
    map.spatial_reference = Of(2193);
    // The extent is in WGS 84 while the map is in 2193, so it must be projected from its own
    // reference and not from the map's.
    map.full_extent = {.xmin = 10, .ymin = 50, .xmax = 11, .ymax = 51, .spatial_reference = Of(4326)};
    EXPECT_TRUE(UseTilingSpatialReference(map, Of(wkid)));
    EXPECT_EQ(map.spatial_reference.Wkid(), wkid);
    EXPECT_EQ(map.full_extent.spatial_reference.Wkid(), wkid);
    // Ten degrees east in Web Mercator is 6378137 × 10 × π / 180, about 1113194.9 metres; in 4326
    // the value stays 10.
    EXPECT_NEAR(map.full_extent.xmin, wkid == 4326 ? 10 : 1113194.9, 0.1);
    EXPECT_TRUE(map.initial_extent.IsEmpty());
  }
  // A scheme of another system leaves the map as it is.
  Map map = Sample();
  map.spatial_reference = Of(4326);
  EXPECT_FALSE(UseTilingSpatialReference(map, Of(2193)));
  EXPECT_EQ(map.spatial_reference.Wkid(), 4326);
}

TEST(LayerLists, AListThatNamesNothingDropsNothing) {
  // In "0,9" the 0 is valid, yet nothing is filtered: one bad id refuses the whole list. The last
  // row shows that tables are looked up apart from layers, as 0 is a layer.
  for (const auto& [layers, tables, error] :
       {std::tuple{"0,9", "", "names 9"}, {"x", "", "'x'"}, {"", "0", "names 0"}}) {
    SCOPED_TRACE(layers);
    Map map = Sample();
    EXPECT_EQ(KeepListedLayers(map, layers, tables), E_INVALIDARG);
    EXPECT_THAT(GetErrorDescription(), HasSubstr(error));
    EXPECT_EQ(Names(map.layers).size(), 5u);
    EXPECT_EQ(map.tables.size(), 2u);
  }
}

TEST(LayerLists, AMapOfTablesAloneIsNotMarkedAsHoldingOnlyMultipatches) {
  for (const bool tables_only : {true, false}) {
    SCOPED_TRACE(tables_only);
    Map map = Sample();
    // With no layers left, "every layer is a multipatch" would be true of an empty list, so this
    // case needs a check of its own.
    if (tables_only) map.layers.clear();
    PropertySet properties;
    SetServiceProvider(map, properties);
    EXPECT_EQ(properties["ServiceProvider"].Text(), "ZDS");
    EXPECT_FALSE(properties.Has("hasMultipatches"));
  }
}

}  // namespace
}  // namespace zandrel::staging
