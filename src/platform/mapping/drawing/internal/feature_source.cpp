/*
 * Reads a feature layer's rows, picks a symbol and label texts for each, projects the shapes and
 * keeps them in a list for drawing. `Open` must succeed first, because it finds the table, the
 * field indices and the symbols' reach. `Cover` then makes the list fit an area: it returns at
 * once if the area is already held, and otherwise queries the table again. While shapes are few it
 * reads ever wider surroundings; when they prove too many it falls back to the area alone. A new
 * spatial reference discards all that was read.
 */
#include "platform/mapping/drawing/internal/feature_source.h"

#include <algorithm>
#include <cmath>

#include "platform/com/error_info.h"
#include "platform/geometry/projection.h"
#include "platform/mapping/document/unique_value_text.h"

namespace zandrel {
namespace {

constexpr size_t kReadAheadVertices = 1'000'000;
// The spare grows as 0, 1, 3, 7, 15 blocks on each side. The last makes the area read 31 blocks
// wide and high.
constexpr int kMaxSpareBlocks = 15;
constexpr int kRowsBetweenCancelChecks = 256;

// Projected bounds come from a sample of the outline, and can fall a little short. They may also have no height.
Envelope WithSpare(const Envelope& bounds) {
  // Taken from the longer side, so that flat bounds gain height too: 400 wide and 0 high gives 4
  // both ways.
  const double spare = std::max(bounds.Width(), bounds.Height()) / 100;
  return bounds.Grown(spare, spare);
}

const Symbol& DefaultSymbolOf(GeometryType type) {
  // Static, because shape lists keep pointers to these symbols long after the call.
  static const Symbol kMarker = DefaultSymbol(GeometryType::kPoint);
  static const Symbol kLine = DefaultSymbol(GeometryType::kPolyline);
  static const Symbol kFill = DefaultSymbol(GeometryType::kPolygon);
  return type == GeometryType::kPolygon ? kFill : type == GeometryType::kPolyline ? kLine : kMarker;
}

// Size is a full width and an outline lies half outside: size 8 with an outline of 2 reaches 5
// points.
double ReachOf(const Symbol& symbol) { return (symbol.size + symbol.outline_width) / 2; }

// How far a label may reach from its feature, in ems of its text: labels longer than this may be cut where blocks meet.
constexpr double kLabelReachEms = 12;

}  // namespace

HRESULT FeatureSource::Open(DataSources& sources) {
  RETURN_IF_FAILED(sources.OpenTable(layer_.data, table_));
  if (!table_->IsFeatureClass()) return Fail(E_INVALIDARG, "The table '{}' has no shapes.", table_->Name());
  shape_index_ = table_->ShapeIndex();
  object_id_index_ = table_->ObjectIdIndex();
  // Projected once here, so that each row can be tested in the table's own coordinates before its
  // shape is projected.
  RETURN_IF_FAILED(Project(layer_.area_of_interest, table_->GetGeometryDef().spatial_reference, area_of_interest_));
  return PrepareSymbols();
}

HRESULT FeatureSource::PrepareSymbols() {
  for (const LabelClass& label : layer_.labels) {
    const int index = label.field.empty() ? -1 : table_->FindField(label.field);
    if (!label.field.empty() && index < 0) {
      return Fail(E_INVALIDARG, "The table '{}' has no field '{}' to label with.", table_->Name(), label.field);
    }
    // One entry for each label class, in the same order; `AddRow` relies on the shared index.
    label_indices_.push_back(index);
  }
  label_texts_.resize(label_indices_.size());
  double label_reach = 0;
  for (const LabelClass& label : layer_.labels) label_reach = std::max(label_reach, label.symbol.size * kLabelReachEms);
  const HRESULT hr = PrepareRendererSymbols();
  // Joined in only now, because the call above assigns the reach outright and would overwrite it.
  symbol_reach_ = std::max(symbol_reach_, label_reach);
  return hr;
}

HRESULT FeatureSource::PrepareRendererSymbols() {
  if (!layer_.renderer) {
    symbol_reach_ = ReachOf(DefaultSymbolOf(GeometryType::kPoint));
    return S_OK;
  }
  const FeatureRenderer& renderer = *layer_.renderer;
  if (renderer.symbol) symbol_reach_ = ReachOf(*renderer.symbol);
  if (renderer.field.empty()) return S_OK;

  value_index_ = table_->FindField(renderer.field);
  if (value_index_ < 0) return Fail(E_INVALIDARG, "The table '{}' has no field '{}'.", table_->Name(), renderer.field);
  for (const UniqueValue& value : renderer.values) {
    // The map points into the layer's own symbols. If a value is listed twice, the first one
    // counts.
    symbols_.emplace(value.value, &value.symbol);
    symbol_reach_ = std::max(symbol_reach_, ReachOf(value.symbol));
  }
  return S_OK;
}

HRESULT FeatureSource::Cover(const Envelope& area, ITrackCancel* cancel) {
  if (reference_ != area.spatial_reference) RETURN_IF_FAILED(ChangeReference(area.spatial_reference));
  // Parts of the area beyond the data need no reading. If the extent is not known, the whole area
  // counts as needed.
  const Envelope needed = data_extent_.IsEmpty() ? area : area.Intersection(data_extent_);
  if (needed.IsEmpty() || covered_.Contains(needed)) return S_OK;

  // S_FALSE stands for "not loaded yet": either no reading ahead was tried, or it met too many
  // vertices. Both lead to a read of the bare area, without a limit.
  HRESULT hr = S_FALSE;
  if (spare_blocks_ > 0) {
    hr = Load(area.Grown(spare_blocks_ * area.Width(), spare_blocks_ * area.Height()), kReadAheadVertices, cancel);
    RETURN_IF_FAILED(hr);
  }
  if (hr == S_FALSE) {
    spare_blocks_ = 0;
    RETURN_IF_FAILED(Load(area, SIZE_MAX, cancel));
  }
  // One more step takes in up to nine times the area.
  if (shapes_.VertexCount() < kReadAheadVertices / 16) spare_blocks_ = std::min(2 * spare_blocks_ + 1, kMaxSpareBlocks);
  return S_OK;
}

HRESULT FeatureSource::ChangeReference(const SpatialReference& reference) {
  Envelope extent;
  RETURN_IF_FAILED(table_->GetExtent(extent));
  const PreservedErrorInfo preserved;
  // An extent that cannot be projected is no error; it is left empty, and reads then do without
  // it.
  data_extent_ = SUCCEEDED(Project(extent, reference, extent)) ? WithSpare(extent) : Envelope{};
  reference_ = reference;
  covered_ = {};
  shapes_ = {};
  return S_OK;
}

// S_FALSE, with nothing covered, when the area holds more vertices than the limit.
HRESULT FeatureSource::Load(const Envelope& area, size_t vertex_limit, ITrackCancel* cancel) {
  covered_ = {};
  shapes_ = {};
  QueryFilter filter{.where = layer_.definition_query,
                     .sub_fields = {table_->GetFields()[shape_index_].name},
                     .relation = SpatialRelation::kEnvelopeIntersects};
  // The query fetches only fields that are used, so a field newly read in `AddRow` must be added
  // here as well.
  if (value_index_ >= 0) filter.sub_fields.push_back(table_->GetFields()[value_index_].name);
  for (const int index : label_indices_) {
    if (index >= 0) filter.sub_fields.push_back(table_->GetFields()[index].name);
  }
  if (!area.Contains(data_extent_)) {
    // Far from the data, the area may not project to the table's spatial reference.
    const Envelope near_data = data_extent_.IsEmpty() ? area : area.Intersection(data_extent_);
    Envelope bounds;
    // If the projection fails, the query runs without a spatial filter: slower, but no shape is
    // missed.
    if (SUCCEEDED(Project(near_data, table_->GetGeometryDef().spatial_reference, bounds))) {
      filter.geometry = Geometry::FromEnvelope(WithSpare(bounds));
    }
  }

  Cursor cursor;
  RETURN_IF_FAILED(table_->Search(filter, cursor));
  Row row;
  HRESULT hr = S_OK;
  for (int64_t count = 0; (hr = cursor.Next(row)) == S_OK; ++count) {
    if (count % kRowsBetweenCancelChecks == 0 && IsCancelled(cancel)) return Fail(E_ABORT, "Drawing was cancelled.");
    RETURN_IF_FAILED(AddRow(row));
    if (shapes_.VertexCount() > vertex_limit) return S_FALSE;
  }
  // The loop also ends on a failure, which must not pass for the end of the rows.
  RETURN_IF_FAILED(hr);
  shapes_.SortByObjectId();
  // Set only after every row is in. A read that failed, was cancelled or hit the limit leaves
  // nothing marked as covered, so the next call reads again.
  covered_ = area;
  return S_OK;
}

HRESULT FeatureSource::AddRow(const Row& row) {
  const auto* shape = std::get_if<Geometry>(&row[shape_index_]);
  const Symbol* symbol = shape ? SymbolOf(row, shape->Type()) : nullptr;
  // A row without a shape, or without a symbol for its value, is left out and is no failure.
  if (!symbol) return S_OK;
  bool outside = false;
  // A shape that only partly lies in the area of interest is kept whole.
  if (!area_of_interest_.IsNull()) RETURN_IF_FAILED(area_of_interest_.Disjoint(*shape, outside));

  // A shape that the map's projection cannot show is not on the map.
  Geometry projected;
  if (outside || FAILED(Project(*shape, *reference_, projected))) return S_OK;
  // Without an object ID all shapes get 0, and the stable sort leaves them in the order they were
  // read.
  const auto* object_id = object_id_index_ < 0 ? nullptr : std::get_if<int64_t>(&row[object_id_index_]);
  for (size_t i = 0; i < label_indices_.size(); ++i) {
    const int index = label_indices_[i];
    const bool is_null = index >= 0 && std::holds_alternative<std::monostate>(row[index]);
    label_texts_[i] = index < 0 ? layer_.labels[i].text : is_null ? "" : UniqueValueText(row[index]);
  }
  shapes_.Add(projected, object_id ? *object_id : 0, *symbol, label_texts_);
  return S_OK;
}

const Symbol* FeatureSource::SymbolOf(const Row& row, GeometryType type) const {
  if (!layer_.renderer) return &DefaultSymbolOf(type);
  if (value_index_ >= 0) {
    // Values are compared as text, so a listed value must be written just as `UniqueValueText`
    // writes it. One not listed falls back to the renderer's general symbol, if it has one.
    const auto found = symbols_.find(UniqueValueText(row[value_index_]));
    if (found != symbols_.end()) return found->second;
  }
  return layer_.renderer->symbol ? &*layer_.renderer->symbol : nullptr;
}

}  // namespace zandrel
