/*
 * Draws a map, or one of its layers, into a block of pixels. A request is checked, the block is
 * filled with the background, and the layers are painted from the bottom up, groups recursively.
 * Each feature layer has a source and each raster layer a dataset, made on first use and found
 * again by the layer's address. A layer that fails is recorded and the others are still drawn,
 * while a cancellation stops everything at once.
 */
#include "platform/mapping/drawing/map_renderer.h"

#include <map>

#include "platform/com/error_info.h"
#include "platform/mapping/drawing/internal/canvas.h"
#include "platform/mapping/drawing/internal/feature_source.h"
#include "platform/raster/raster_dataset.h"

namespace zandrel {
namespace {

constexpr int kShapesBetweenCancelChecks = 256;

// A scale of 0 switches the limits off, and every layer shows.
bool ShowsAt(const Layer& layer, double scale) { return scale == 0 || layer.scales.Contains(scale); }

}  // namespace

// The sources refer to layers inside `map_` by address. The renderer holds this object through a
// pointer, so moving a renderer leaves those addresses valid.
class MapRenderer::State {
 public:
  explicit State(Map map) : map_(std::move(map)) {}

  HRESULT Draw(DrawRequest request, PixelBlock& block) {
    errors_.clear();
    RETURN_IF_FAILED(CheckDrawable(request.extent, request.width, request.height));
    if (!(request.dpi > 0)) return Fail(E_INVALIDARG, "Cannot draw at {} dots per inch.", request.dpi);
    // The request is a copy, so that the map's spatial reference can be filled in where the caller
    // gave none.
    if (request.extent.spatial_reference.IsUnknown()) request.extent.spatial_reference = map_.spatial_reference;
    const bool whole_map = request.layer_id == kNoLayerId;
    const Layer* only = whole_map ? nullptr : map_.FindLayer(request.layer_id);
    if (!whole_map && !only) return Fail(E_INVALIDARG, "The map '{}' has no layer {}.", map_.name, request.layer_id);

    // A single layer is drawn without the map's background.
    const Color background = whole_map ? map_.background : kNoColor;
    block.Reset(request.width, request.height,
                PremultipliedPixel(background.red, background.green, background.blue, background.alpha));
    Canvas canvas(request, block);
    const HRESULT hr = whole_map ? DrawLayers(map_.layers, request, canvas) : DrawLayer(*only, request, canvas);
    if (hr == E_ABORT) return Fail(E_ABORT, "Drawing was cancelled.");
    if (FAILED(hr)) {
      // The list cannot be empty here: each failure that reaches this point, other than a
      // cancellation, went through `Note`.
      return Fail(hr, "Cannot draw the layer '{}'. {}", errors_.front().layer_name, errors_.front().description);
    }
    // S_FALSE means that nothing was drawn and the background is fully transparent.
    return canvas.IsBlank() && background.alpha == 0 ? S_FALSE : S_OK;
  }

  const std::vector<LayerError>& Errors() const { return errors_; }

 private:
  HRESULT DrawLayers(const std::vector<Layer>& layers, const DrawRequest& request, Canvas& canvas) {
    HRESULT result = S_OK;
    // Backwards, so that the first layer in the list ends up on top.
    for (auto layer = layers.rbegin(); layer != layers.rend(); ++layer) {
      // Visibility is tested here and not in `DrawLayer`, so a layer asked for by its ID is drawn
      // even when it is switched off.
      const HRESULT hr = layer->visible ? DrawLayer(*layer, request, canvas) : S_OK;
      if (hr == E_ABORT) return hr;
      // The first failure is the one returned, but the loop goes on.
      if (FAILED(hr) && SUCCEEDED(result)) result = hr;
    }
    return result;
  }

  HRESULT DrawLayer(const Layer& layer, const DrawRequest& request, Canvas& canvas) {
    if (IsCancelled(request.cancel)) return E_ABORT;
    if (!ShowsAt(layer, request.scale) || layer.type == LayerType::kTable) return S_OK;

    if (layer.opacity < 1) canvas.BeginGroup();
    // A group's own result is not noted, because its layers have already noted theirs. Failures
    // are held until the opacity group is closed; returning earlier would leave later layers
    // painting into it.
    const HRESULT hr = layer.type == LayerType::kGroup    ? DrawLayers(layer.layers, request, canvas)
                       : layer.type == LayerType::kRaster ? Note(layer, true, DrawRaster(layer, request, canvas))
                                                          : Note(layer, true, DrawFeatures(layer, request, canvas));
    if (layer.opacity < 1) canvas.EndGroup(layer.opacity);
    return FAILED(hr) ? hr : Note(layer, false, canvas.Status());
  }

  HRESULT DrawFeatures(const Layer& layer, const DrawRequest& request, Canvas& canvas) {
    const auto [entry, is_new] = features_.try_emplace(&layer, layer);
    FeatureSource& source = entry->second;
    if (const HRESULT hr = is_new ? source.Open(sources_) : S_OK; FAILED(hr)) {
      // A source that did not open is dropped, so that the next draw tries again.
      features_.erase(entry);
      return hr;
    }
    // Widened by the symbols' reach, so that a shape just outside the block still paints the part
    // of its symbol that shows inside.
    const Envelope area = canvas.AreaWithin(source.SymbolReach());
    RETURN_IF_FAILED(source.Cover(area, request.cancel));

    const Box box = Box::Of(area);
    int drawn = 0;
    for (const ShapeList::Shape& shape : source.Shapes().Shapes()) {
      // After reading ahead, the source may hold far more shapes than this block needs.
      if (!box.Intersects(shape.bounds)) continue;
      if (++drawn % kShapesBetweenCancelChecks == 0 && IsCancelled(request.cancel)) return E_ABORT;
      canvas.DrawShape(source.Shapes(), shape, box);
    }
    const HRESULT hr = DrawLabels(source, box, canvas);
    // Erasing ends the life of `source` and its shapes, so it must come after the labels.
    if (!request.keep_shapes) features_.erase(entry);
    return hr;
  }

  // Over all the layer's shapes, so that no shape hides another's label.
  static HRESULT DrawLabels(const FeatureSource& source, const Box& box, Canvas& canvas) {
    const std::vector<LabelClass>& classes = source.LabelClasses();
    if (classes.empty()) return S_OK;
    for (const ShapeList::Shape& shape : source.Shapes().Shapes()) {
      if (!box.Intersects(shape.bounds)) continue;
      const std::span<const std::string> texts = source.Shapes().Labels(shape);
      for (size_t i = 0; i < classes.size() && i < texts.size(); ++i) {
        canvas.DrawLabel(source.Shapes(), shape, classes[i].symbol, texts[i]);
      }
    }
    return S_OK;
  }

  HRESULT DrawRaster(const Layer& layer, const DrawRequest& request, Canvas& canvas) {
    RasterDataset& raster = rasters_[&layer];
    if (!raster.IsOpen()) RETURN_IF_FAILED(raster.Open(layer.data.path));
    const HRESULT hr = raster.Draw(request.extent, request.width, request.height, request.cancel, picture_);
    // With S_FALSE the picture is not painted, and the canvas may stay blank.
    if (hr == S_OK) canvas.DrawPicture(picture_);
    return hr;
  }

  // Records a layer's failure, and hands the result on.
  HRESULT Note(const Layer& layer, bool data_access, HRESULT hr) {
    if (FAILED(hr) && hr != E_ABORT) errors_.push_back({layer.name, DescribeFailure(hr), data_access});
    return hr;
  }

  // Must not change after construction: its layers' addresses are the keys below, and the sources
  // keep references to them. Declared first, it is also destroyed last.
  const Map map_;
  DataSources sources_;
  std::map<const Layer*, FeatureSource> features_;
  std::map<const Layer*, RasterDataset> rasters_;
  PixelBlock picture_;
  std::vector<LayerError> errors_;
};

MapRenderer::MapRenderer(Map map) : state_(std::make_unique<State>(std::move(map))) {}
// After a move the old renderer has no state, and must not draw until it is assigned a new one.
MapRenderer::MapRenderer(MapRenderer&&) noexcept = default;
MapRenderer& MapRenderer::operator=(MapRenderer&&) noexcept = default;
MapRenderer::~MapRenderer() = default;

HRESULT MapRenderer::Draw(const DrawRequest& request, PixelBlock& block) { return state_->Draw(request, block); }

const std::vector<LayerError>& MapRenderer::Errors() const { return state_->Errors(); }

}  // namespace zandrel
