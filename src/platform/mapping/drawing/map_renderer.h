#pragma once

#include <memory>
#include <vector>

#include "platform/framework/diagnostics/track_cancel.h"
#include "platform/mapping/document/map_document.h"
#include "platform/mapping/drawing/layer_error.h"
#include "platform/raster/pixel_block.h"

namespace zandrel {

struct DrawRequest {
  Envelope extent;  // The data is projected to its spatial reference, or to the map's when that is unknown.
  int width = 0;
  int height = 0;
  double scale = 0;  // Decides which layers show; 0 shows them all.
  double dpi = 96;   // Decides how large symbols are.
  bool antialiasing = true;
  int layer_id = kNoLayerId;  // Draws only this layer, even a hidden one, and no background.
  ITrackCancel* cancel = nullptr;
  // Keeps each layer's shapes for the next block. A single picture lets them go once the layer is drawn, so that it
  // holds the shapes of one layer at a time.
  bool keep_shapes = true;
};

// Draws a map block by block. Blocks that adjoin leave no seam, so they need no margin. It serves one thread at a time.
// It keeps its data open, and the shapes around the last block in memory: make one for each run, and draw neighbouring
// blocks one after the other.
class MapRenderer {
 public:
  explicit MapRenderer(Map map);
  MapRenderer(MapRenderer&&) noexcept;
  MapRenderer& operator=(MapRenderer&&) noexcept;
  ~MapRenderer();

  // S_FALSE when nothing was drawn, so that the block is all transparent; E_ABORT when cancelled. When layers fail, the
  // others are still drawn, `Errors` says which, and the first failure is returned.
  HRESULT Draw(const DrawRequest& request, PixelBlock& block);
  // Of the last `Draw`.
  const std::vector<LayerError>& Errors() const;

 private:
  class State;
  std::unique_ptr<State> state_;
};

}  // namespace zandrel
