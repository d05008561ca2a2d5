/*
 * Prices a dataset by the cells or features it would make a task work through. PixelOrFeatureCost
 * chooses the way: rasters go to RasterCost, other data priced as pixels is measured by its
 * extent, and the rest goes to FeatureCost, which adds up shapes through SumFeatures. They share
 * the CostContext, which supplies the analysis extent, cell size and factors and gathers the
 * explanation of each step. Flush sends that explanation to the logs, and has to run before the
 * next StartSection, which clears it.
 */
#include "analysis/rasteranalysis/cost_context.h"
#include "platform/framework/diagnostics/server_logger.h"
#include "platform/geodatabase/cursor.h"
#include "platform/geodatabase/query_filter.h"
#include "platform/geometry/projection.h"
#include "platform/raster/raster_errors.h"

namespace zandrel {
namespace {

constexpr ServerLogger kCostLog{"GPEstimateRasterAnalysisCost::Calculation"};

// Without a feature class the extent comes from the layer's description. None is returned only
// when the feature class cannot give its extent.
std::optional<Envelope> DatasetExtent(const Dataset& dataset) {
  if (dataset.kind == DatasetKind::kRaster) return dataset.raster.extent;
  if (!dataset.feature_class) return dataset.layer.extent;
  Envelope extent;
  if (FAILED(dataset.feature_class->GetExtent(extent))) return std::nullopt;
  extent.spatial_reference = dataset.feature_class->GetGeometryDef().spatial_reference;
  return extent;
}

// The extent at which a dataset would be rasterized: its own, cut to the analysis extent; without a dataset, the
// analysis extent. None when neither is known.
HRESULT RasterizationExtent(CostContext& context, const Dataset* dataset, std::optional<Envelope>& extent) {
  extent = context.extent;
  if (!dataset) return S_OK;
  extent = DatasetExtent(*dataset);
  if (extent && context.extent) {
    Envelope analysis = *context.extent;
    // With an unknown reference on either side nothing can be projected, and the coordinates are
    // compared as they stand.
    if (!analysis.spatial_reference.IsUnknown() && !extent->spatial_reference.IsUnknown()) {
      RETURN_IF_FAILED(Project(*context.extent, extent->spatial_reference, analysis));
    }
    extent = extent->Intersection(analysis);
  }
  return S_OK;
}

// The analysis extent within a raster, in the raster's reference, with the cell size brought into it.
HRESULT ClippedRasterArea(CostContext& context, const Envelope& raster_extent, double& cell_x, double& cell_y,
                          double& area) {
  if (raster_extent.IsEmpty()) return E_INVALIDARG;
  cell_x = context.cell_x;
  cell_y = context.cell_y;
  // The area stays 0 when the analysis extent misses the raster. That is a success, and the raster
  // then counts no cells.
  area = 0;
  const SpatialReference& reference = raster_extent.spatial_reference;
  if (!context.extent) {
    area = raster_extent.Width() * raster_extent.Height();
  } else {
    Envelope within = *context.extent;
    if (!within.spatial_reference.IsUnknown() && !reference.IsUnknown() && !(within.spatial_reference == reference)) {
      RETURN_IF_FAILED(Project(*context.extent, reference, within));
    }
    const Envelope cut = within.Intersection(raster_extent);
    if (!cut.IsEmpty()) area = cut.Width() * cut.Height();
  }
  if (cell_x > 0 && cell_y > 0) {
    const Envelope where = context.extent ? *context.extent : raster_extent;
    // The cell size is taken to be in the output reference or, when that is unknown, in the
    // reference of the extent used.
    const SpatialReference from =
        context.output_reference.IsUnknown() ? where.spatial_reference : context.output_reference;
    IgnoreFailure(ProjectCellSize(cell_x, cell_y, from, reference, where));
  }
  return S_OK;
}

// The count of a feature class inside the analysis extent, or the sum of its shapes in cells.
HRESULT SumFeatures(CostContext& context, Table& table, GeometryType type, double measure, double& sum) {
  QueryFilter filter;
  if (context.extent) {
    filter.geometry = Geometry::FromEnvelope(*context.extent);
    filter.relation = SpatialRelation::kIntersects;
  }
  sum = 0;
  // Points and other shapes without length or area are counted by the table, and `measure` plays
  // no part.
  if (type != GeometryType::kPolygon && type != GeometryType::kPolyline) {
    int64_t count = 0;
    RETURN_IF_FAILED(table.Count(filter, count));
    sum = static_cast<double>(count);
    return S_OK;
  }
  int field = -1;
  // A stored area or length covers the whole shape, so it serves only when there is no extent to
  // cut to. Without such a field, `field` stays negative and the shapes are measured.
  if (!context.extent) {
    field = type == GeometryType::kPolygon ? table.AreaIndex() : table.LengthIndex();
    if (field < 0) field = table.FindField(type == GeometryType::kPolygon ? "SHAPE_AREA" : "SHAPE_LENGTH");
  }
  // Shapes are cut to the analysis extent in their own spatial reference.
  std::optional<Envelope> clip = context.extent;
  const SpatialReference& own = table.GetGeometryDef().spatial_reference;
  if (clip && !clip->spatial_reference.IsUnknown() && !own.IsUnknown() && !(clip->spatial_reference == own)) {
    RETURN_IF_FAILED(Project(*context.extent, own, *clip));
  }
  Cursor cursor;
  if (FAILED(table.Search(filter, cursor))) return S_OK;
  const int shape = table.ShapeIndex();
  IgnoreFailure(cursor.ForEach([&](Row& row) {
    double value = 0;
    // A row whose field holds no number falls through to its shape.
    if (field >= 0 && std::holds_alternative<double>(row[field])) {
      value = std::get<double>(row[field]);
    } else if (field >= 0 && std::holds_alternative<int64_t>(row[field])) {
      value = static_cast<double>(std::get<int64_t>(row[field]));
    } else if (shape >= 0 && std::holds_alternative<Geometry>(row[shape])) {
      Geometry geometry = std::get<Geometry>(row[shape]);
      if (clip) IgnoreFailure(std::get<Geometry>(row[shape]).Clip(*clip, geometry));
      value = type == GeometryType::kPolygon ? geometry.Area() : geometry.Length();
    }
    // Each shape counts as at least one cell. With cells of 10 by 10, `measure` is 100 for
    // polygons: an area of 2500 adds 25, and an area of 30 adds 1. Values of zero or less add
    // nothing.
    if (value > 0) sum += std::max(value / measure, 1.0);
    return S_OK;
  }));
  if (field >= 0) {
    context.Write(" RAT based sum  by attribute {} = {:g}; ", table.GetFields()[field].name, sum);
  } else {
    context.Write(" RAT based sum {} {:g} = {:g}; ",
                  type == GeometryType::kPolygon ? " by cell area " : " by cell half perim ", measure, sum);
  }
  return S_OK;
}

// Finds a cell size for the shapes, adds them up in cells, and multiplies the sum by the factor of
// the geometry type and by 1000. At a factor of 0.002, a sum of 25 costs 50.
HRESULT FeatureCost(CostContext& context, const Dataset& dataset, double& cost) {
  context.Write(" feature class cost, ");
  const GeometryType type =
      dataset.feature_class ? dataset.feature_class->GetGeometryDef().type : dataset.layer.shape_type;
  if (context.extent) context.Write(" filtering by extent, ");
  double cell_x = context.cell_x, cell_y = context.cell_y;
  // Points are counted, and need no cell size.
  if (type != GeometryType::kPoint) {
    // Without a cell size in the context, one is derived from the extent. A given one is brought
    // into the dataset's reference, in which the shapes are measured.
    if (!context.HasCellSize()) {
      double width = 0, height = 0;
      if (FAILED(RasterizationExtentAndCellSize(context, &dataset, cell_x, cell_y, width, height))) {
        return RasterUtil::ChainError(E_INVALIDARG, "Missing rasterization cellsize");
      }
    } else if (const std::optional<Envelope> extent = DatasetExtent(dataset)) {
      IgnoreFailure(ProjectCellSize(cell_x, cell_y, context.output_reference, extent->spatial_reference, *extent));
    }
    if (!(cell_x > 0 && cell_y > 0)) return RasterUtil::ChainError(E_INVALIDARG, "Missing rasterization cellsize");
  }
  double sum = 0;
  if (!dataset.feature_class) {
    // A layer without a feature class offers only its feature count, so it is priced by the point
    // factor below, whatever its shape type.
    sum = static_cast<double>(dataset.layer.feature_count);
  } else if (type == GeometryType::kPolygon) {
    RETURN_IF_FAILED(SumFeatures(context, *dataset.feature_class, type, cell_x * cell_y, sum));
  } else if (type == GeometryType::kPolyline) {
    // A line is measured against the sum of both cell sides: at 10 by 10, a length of 100 counts
    // as 5 cells.
    RETURN_IF_FAILED(SumFeatures(context, *dataset.feature_class, type, cell_x + cell_y, sum));
  } else {
    RETURN_IF_FAILED(SumFeatures(context, *dataset.feature_class, type, 1, sum));
  }
  if (type == GeometryType::kPolygon && dataset.feature_class) {
    cost = sum * context.table.polygon_factor * 1000;
    context.Write("cost based on polygon area = sum * s_polygonFactor*1000 = {:g}", cost);
  } else if (type == GeometryType::kPolyline && dataset.feature_class) {
    cost = sum * context.table.polyline_factor * 1000;
    context.Write(" cost based on polyline length = sum * s_polylineFactor*1000 = {:g}", cost);
  } else {
    cost = sum * context.table.point_factor * 1000;
    context.Write(" cost based on {} point features * s_pointFactor*1000 = {:g}", static_cast<int64_t>(sum), cost);
  }
  return S_OK;
}

HRESULT RasterCost(CostContext& context, const RasterDescription& raster, double& cost, const Pricing& pricing) {
  context.Write(" raster cost, ");
  // Counts from the attribute table answer at once, before the extent or cell size is looked at,
  // so a raster may lack both here.
  if (!pricing.as_pixels && raster.attribute_counts) {
    double sum = 0;
    for (const double count : *raster.attribute_counts) {
      if (count > 0) sum += std::max(count, 1.0);
    }
    context.Write(" RAT based sum  by attribute Count = {:g}; ", sum);
    cost = sum;
    return S_OK;
  }
  double cell_x = 0, cell_y = 0, area = 0;
  if (FAILED(ClippedRasterArea(context, raster.extent, cell_x, cell_y, area))) area = 0;
  // Without an analysis cell size the raster's own mean cell size is used.
  if (!(cell_x > 0) || !(cell_y > 0)) {
    cell_x = raster.MeanCellSize().x;
    cell_y = raster.MeanCellSize().y;
  }
  if (raster.extent.IsEmpty() || !(cell_x > 0) || !(cell_y > 0)) {
    return RasterUtil::ChainError(E_INVALIDARG, "Missing raster extent or cellsize");
  }
  const int64_t bands = raster.band_count;
  // The variable filter narrows the slices of a multidimensional raster; any other raster has one.
  const int64_t slices = raster.IsMultidimensional() ? raster.CountSlices(context.variable_filter) : 1;
  // An area of 1,000,000 at a cell size of 10 by 10 gives 10,000 cells.
  const double cells = area / (cell_x * cell_y);
  context.Write(" #cells = {:g}, ", cells);
  if (!pricing.as_pixels) {
    cost = context.table.point_factor * context.table.features_per_cell * 1000 * cells;
    context.Write(" approximate feature count with no rat = #cells * s_featuresPerCell*s_pointFactor*1000 = {:g}",
                  cost);
    return S_OK;
  }
  context.Write(" as pixel cost, ");
  // Returning here keeps slices - 1 below from going negative and lowering the cost.
  if (bands < 1 || slices < 1) {
    cost = 0;
    return S_OK;
  }
  cost = cells;
  if (pricing.with_slices) {
    // The first slice is in the base price. With a factor of 0.5, 3 slices cost 1 + 2 * 0.5 = 2
    // times the cells.
    cost *= 1 + static_cast<double>(slices - 1) * context.table.multislice_factor;
    context.Write(" updated with {} slices: cost = cells * (1 + (nSlices-1)*s_multisliceFactor) = {:g}", slices, cost);
  }
  if (bands > 3 && pricing.with_bands) {
    // The first three bands are in the base price, and this multiplies what the slices already
    // made of it. With a factor of 0.1, 8 bands cost 1.5 times as much.
    cost *= 1 + static_cast<double>(bands - 3) * context.table.multiband_factor;
    context.Write(" updated with {} bands: cost * (1 + (nBands-3)*s_multibandFactor) = {:g}", bands, cost);
  }
  return S_OK;
}

}  // namespace

// Text not yet flushed is dropped here. Without a log nothing happens, and the text is kept.
void CostContext::StartSection(std::string_view title) {
  if (!log) return;
  log->AddMessage(std::string(title));
  kCostLog.LogMessage(LogLevel::kProgress, LogCode::kDetail, MaskTokens(title));
  text.clear();
}

void CostContext::Flush(std::string_view prefix) {
  if (!log) return;
  // Masking comes after the prefix is joined on, so it covers both parts, and both logs get the
  // same line.
  const std::string line = MaskTokens(fmt::format("{}: {}", prefix, text));
  log->AddMessage(line);
  kCostLog.LogMessage(LogLevel::kProgress, LogCode::kDetail, line);
  text.clear();
}

HRESULT RasterizationExtentAndCellSize(CostContext& context, const Dataset* dataset, double& cell_x, double& cell_y,
                                       double& width, double& height) {
  std::optional<Envelope> extent;
  RETURN_IF_FAILED(RasterizationExtent(context, dataset, extent));
  if (!extent || extent->IsEmpty()) return RasterUtil::ChainError(E_INVALIDARG, "Missing rasterization extent");
  width = extent->Width();
  height = extent->Height();
  cell_x = context.cell_x;
  cell_y = context.cell_y;
  // If either side is missing, both are replaced by a square cell of 1/250 of the shorter side. An
  // extent of 5000 by 2500 gives min(20, 10) = 10, thus 500 by 250 cells.
  if (cell_x <= 0 || cell_y <= 0) cell_x = cell_y = std::min(width / 250, height / 250);
  // An extent without width or height ends here when no cell size was given, since the derived one
  // is 0.
  if (!(cell_x > 0) || !(cell_y > 0)) return RasterUtil::ChainError(E_INVALIDARG, "Missing rasterization cellsize");
  return S_OK;
}

HRESULT PixelOrFeatureCost(CostContext& context, const Dataset* dataset, double& cost, const Pricing& pricing) {
  if (dataset && dataset->kind == DatasetKind::kRaster) return RasterCost(context, dataset->raster, cost, pricing);
  if (pricing.as_pixels) {
    context.Write(" cost by extent using 250 rule, ");
    // An extent without area, as that of one point or of points on one line, covers no cell at any cell size.
    std::optional<Envelope> extent;
    RETURN_IF_FAILED(RasterizationExtent(context, dataset, extent));
    // This has to come before the cell size is derived, which would fail for such an extent. An
    // empty or unknown extent goes on and is refused below.
    if (extent && !extent->IsEmpty() && !(extent->Width() > 0 && extent->Height() > 0)) {
      cost = 0;
      context.Write(" cost = #cells = 0");
      return S_OK;
    }
    double cell_x = 0, cell_y = 0, width = 0, height = 0;
    RETURN_IF_FAILED(RasterizationExtentAndCellSize(context, dataset, cell_x, cell_y, width, height));
    cost = (width / cell_x) * height / cell_y;
    context.Write(" cost = #cells = {:g}", cost);
    return S_OK;
  }
  // With no dataset and no pricing by pixels, `cost` keeps the value that the caller gave it.
  if (!dataset) return S_OK;
  return FeatureCost(context, *dataset, cost);
}

}  // namespace zandrel
