#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cooking/cook_request.h"
#include "platform/cooking/layer_folder.h"
#include "platform/mapping/drawing/map_renderer.h"

namespace zandrel {

// What a cooker draws. A source serves one thread; copies of it may draw at the same time.
class BlockSource {
 public:
  virtual ~BlockSource() = default;

  // A source of its own for another thread.
  virtual HRESULT Copy(std::unique_ptr<BlockSource>& copy) const = 0;

  virtual Envelope FullExtent() const = 0;
  // The layer with that name, where "_" also matches a blank. E_FAIL when there is none.
  virtual HRESULT FindLayer(std::string_view name, const Layer*& layer) const = 0;
  // A failure that particular layers are to blame for is added to `errors`.
  virtual HRESULT Draw(const DrawRequest& request, PixelBlock& block, std::vector<CookingError>& errors) = 0;
};

}  // namespace zandrel
