/*
 * Makes a map service the source of the blocks that a cooker draws. The cooker looks up the map in
 * the server, wraps its description in a source and opens the base class with it. The source finds
 * layers by name, draws blocks with its own renderer and passes on that renderer's layer errors as
 * cooking errors.
 */
#include "platform/cooking/map_cooker.h"

#include "platform/com/error_info.h"
#include "platform/cooking/internal/block_source.h"
#include "platform/framework/text/text.h"
#include "platform/mapping/services/map_server.h"

namespace zandrel {
namespace {

class MapSource final : public BlockSource {
 public:
  explicit MapSource(const MapServerInfo& info) : info_(info), renderer_(info.map) {}

  HRESULT Copy(std::unique_ptr<BlockSource>& copy) const override {
    // Each copy builds its own renderer, and so has its own list of errors when several threads
    // draw.
    copy = std::make_unique<MapSource>(info_);
    return S_OK;
  }

  Envelope FullExtent() const override { return info_.map.full_extent; }

  HRESULT FindLayer(std::string_view name, const Layer*& layer) const override {
    for (const LayerInfo& candidate : info_.layers) {
      // Both names are compared in their folder form, so "main_roads" finds the layer "Main
      // Roads". The first match wins.
      if (!EqualsNoCase(LayerFolderName(candidate.name), LayerFolderName(name))) continue;
      layer = &candidate;
      return S_OK;
    }
    return Fail(E_FAIL, "The map '{}' has no layer '{}'.", info_.map.name, name);
  }

  HRESULT Draw(const DrawRequest& request, PixelBlock& block, std::vector<CookingError>& errors) override {
    const HRESULT hr = renderer_.Draw(request, block);
    // A cancelled drawing reports no layer errors. After any other result, even a failure, they
    // are passed on.
    if (hr == E_ABORT) return hr;
    for (const LayerError& error : renderer_.Errors()) {
      errors.push_back({CookingError::Kind::kDrawing, error.description, error.layer_name, error.data_access});
    }
    return hr;
  }

 private:
  MapServerInfo info_;
  MapRenderer renderer_;
};

}  // namespace

HRESULT MapCooker::Init(std::string_view target, std::string_view map_name, const MapServer& server) {
  const MapServerInfo* info = nullptr;
  RETURN_IF_FAILED(server.GetServerInfo(map_name, info));
  // The name comes from the map that was found, because `map_name` may be empty.
  return Open(target, info->map.name, std::make_unique<MapSource>(*info));
}

}  // namespace zandrel
