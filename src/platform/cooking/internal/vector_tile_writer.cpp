/*
 * Writes feature layers through GDAL's MVT driver as loose tile files. One dataset serves all
 * layers; each layer then opens its table, defines its attributes and streams its rows, filtered
 * and projected by the search, into a layer of that dataset. Each feature carries the number of
 * its symbol, by which the style sheet finds it. Closing the dataset is the step that makes the
 * tiles, so it has to come last, and its success is read from GDAL's error state.
 */
#include "platform/cooking/internal/vector_tile_writer.h"

#include <ogrsf_frmts.h>

#include <algorithm>

#include "platform/com/error_info.h"
#include "platform/geodatabase/table.h"
#include "platform/geometry/gdal_support.h"
#include "platform/mapping/document/unique_value_text.h"

namespace zandrel {
namespace {

// The writer drops features from a tile that passes its limits, so they are put out of reach.
constexpr char kNoLimit[] = "2000000000";

// Serves the dataset and its layers alike, because the driver knows both options by the same
// names. A layer's narrower span keeps it out of the dataset's other levels.
CPLStringList LevelOptions(int min_level, int max_level) {
  CPLStringList options;
  options.SetNameValue("MINZOOM", std::to_string(min_level).c_str());
  options.SetNameValue("MAXZOOM", std::to_string(max_level).c_str());
  return options;
}

// Empty for the kinds of field that a tile cannot hold.
std::optional<OGRFieldType> AttributeType(FieldType type) {
  switch (type) {
    case FieldType::kGeometry:
    case FieldType::kBlob:
    case FieldType::kRaster:
      return std::nullopt;
    case FieldType::kSmallInteger:
    case FieldType::kInteger:
    case FieldType::kBigInteger:
    case FieldType::kOID:
    case FieldType::kDate:
      return OFTInteger64;
    case FieldType::kSingle:
    case FieldType::kDouble:
      return OFTReal;
    default:
      return OFTString;
  }
}

// At most one of the three tests succeeds. A value that holds none of these types leaves the field
// unset, and GDAL converts one whose type differs from the field's.
void SetAttribute(OGRFeature& feature, int index, const FieldValue& value) {
  if (const auto* integer = std::get_if<int64_t>(&value)) feature.SetField(index, static_cast<GIntBig>(*integer));
  if (const auto* number = std::get_if<double>(&value)) feature.SetField(index, *number);
  if (const auto* text = std::get_if<std::string>(&value)) feature.SetField(index, text->c_str());
}

// Values are compared as text, and the first match wins. Its position is the number that the style
// filters on: a text equal to the second of three values gives 1, and one that equals none gives
// -1.
int SymbolNumber(const FeatureRenderer& renderer, const FieldValue& value) {
  const auto found = std::ranges::find(renderer.values, UniqueValueText(value), &UniqueValue::value);
  return found == renderer.values.end() ? -1 : static_cast<int>(found - renderer.values.begin());
}

// `columns` receives, for each attribute but the last, which is the symbol, its place in the table's rows.
HRESULT DefineAttributes(const LayerInfo& layer, const Table& table, OGRLayer& output, std::vector<int>& columns) {
  const auto define = [&](const char* name, OGRFieldType type) {
    OGRFieldDefn definition(name, type);
    return output.CreateField(&definition) == OGRERR_NONE ? S_OK : FailFromGdal("Cannot define an attribute");
  };
  for (const Field& field : layer.table_fields) {
    const std::optional<OGRFieldType> type = AttributeType(field.type);
    const int column = table.FindField(field.name);
    // A skipped field gets neither a definition nor an entry in `columns`, so output field i
    // always belongs to columns[i]. A field that already has the symbol attribute's name gives way
    // to the one defined below.
    if (!type || column < 0 || field.name == kSymbolAttribute) continue;
    RETURN_IF_FAILED(define(field.name.c_str(), *type));
    columns.push_back(column);
  }
  // Defined last, so that its index is columns.size(), which is where WriteLayer puts the symbol.
  return define(kSymbolAttribute, OFTInteger);
}

HRESULT WriteLayer(const VectorLayer& layer, const SpatialReference& reference, DataSources& sources,
                   GDALDataset& dataset, ITrackCancel* cancel) {
  TablePtr table;
  Cursor cursor;
  RETURN_IF_FAILED(sources.OpenTable(layer.info->data, table));
  RETURN_IF_FAILED(table->Search({.where = layer.info->definition_query,
                                  .geometry = layer.info->area_of_interest,
                                  .output_spatial_reference = reference},
                                 cursor));
  const int shape_column = table->ShapeIndex();
  // Here -1 can mean that the renderer uses no field or that the table lacks it. Only the second
  // is an error, which the check below tells apart.
  const int symbol_column = layer.renderer.field.empty() ? -1 : table->FindField(layer.renderer.field);
  if (shape_column < 0) return Fail(E_FAIL, "Its table has no shapes.");
  if (symbol_column < 0 && !layer.renderer.field.empty()) {
    return Fail(E_FAIL, "Its table has no field '{}'.", layer.renderer.field);
  }

  CPLStringList options = LevelOptions(layer.min_level, layer.max_level);
  // No spatial reference is given, so the driver takes the coordinates as they are. With one it
  // would project them to the system that the tiling scheme names.
  OGRLayer* output = dataset.CreateLayer(layer.name.c_str(), nullptr, wkbUnknown, options.List());
  if (!output) return FailFromGdal("Cannot add it to the tiles");
  std::vector<int> columns;
  RETURN_IF_FAILED(DefineAttributes(*layer.info, *table, *output, columns));

  return cursor.ForEach([&](const Row& row) {
    if (IsCancelled(cancel)) return Fail(E_ABORT, "Cooking was cancelled.");
    const auto* shape = std::get_if<Geometry>(&row[shape_column]);
    const int symbol = symbol_column < 0 ? -1 : SymbolNumber(layer.renderer, row[symbol_column]);
    // A feature whose value has no symbol is left out unless there is a default symbol, since no
    // style layer would draw it. S_OK goes on to the next row.
    if (!shape || shape->IsEmpty() || (symbol < 0 && !layer.renderer.symbol)) return S_OK;

    OGRFeature feature(output->GetLayerDefn());
    feature.SetGeometry(shape->Native());
    for (int i = 0; i < std::ssize(columns); ++i) SetAttribute(feature, i, row[columns[i]]);
    feature.SetField(static_cast<int>(columns.size()), symbol);
    return output->CreateFeature(&feature) == OGRERR_NONE ? S_OK : FailFromGdal("Cannot write a feature");
  });
}

}  // namespace

HRESULT WriteVectorTileFiles(const std::vector<VectorLayer>& layers, const TileCacheInfo& tiling,
                             const FileSystemPath& folder, ITrackCancel* cancel) {
  // Without layers there is no smallest or largest level to look up below, so an empty folder
  // stands for a cache with no tiles.
  if (layers.empty()) return folder.CreateDirectories();
  // The dataset spans all its layers: levels 2 to 5 and 4 to 9 together give 2 to 9.
  CPLStringList options = LevelOptions(std::ranges::min_element(layers, {}, &VectorLayer::min_level)->min_level,
                                       std::ranges::max_element(layers, {}, &VectorLayer::max_level)->max_level);
  options.SetNameValue("FORMAT", "DIRECTORY");
  options.SetNameValue("MAX_SIZE", kNoLimit);
  options.SetNameValue("MAX_FEATURES", kNoLimit);
  // Shapes arrive projected and unlabelled, so the system that is named here has no effect on the tiles. It is
  // WGS 84 because the writer projects its bounds to that, which never returns for Web Mercator and no features.
  const std::string grid = fmt::format("EPSG:4326,{},{},{}", tiling.origin.x, tiling.origin.y,
                                       tiling.lods.front().resolution * tiling.tile_width);
  // The last number is the width of a tile at level 0 in map units, which the driver halves for
  // each further level: 256 pixels at a resolution of 0.5 give 128, then 64.
  options.SetNameValue("TILING_SCHEME", grid.c_str());

  InitializeGdal();
  GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("MVT");
  GDALDatasetUniquePtr dataset(driver ? driver->Create(folder.Native().c_str(), 0, 0, 0, GDT_Unknown, options.List())
                                      : nullptr);
  if (!dataset) return FailFromGdal("Cannot create vector tiles");

  DataSources sources;
  for (const VectorLayer& layer : layers) {
    const HRESULT hr = WriteLayer(layer, tiling.spatial_reference, sources, *dataset, cancel);
    // The code is kept while the text gains the layer's name, so a cancel still reaches the caller
    // as E_ABORT.
    if (FAILED(hr)) return Fail(hr, "Cannot cook the layer '{}'. {}", layer.info->name, DescribeFailure(hr));
  }

  // The tiles are written when the dataset is closed, which has no result of its own.
  CPLErrorReset();
  // Since the error state has just been cleared, a failure found in it afterwards comes from
  // closing.
  dataset.reset();
  return CPLGetLastErrorType() == CE_Failure ? FailFromGdal("Cannot write vector tiles") : S_OK;
}

}  // namespace zandrel
