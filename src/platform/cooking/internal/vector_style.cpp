/*
 * Turns the chosen layers and their renderers into a style sheet in JSON. Each symbol of a layer
 * becomes one or two style layers, which pick their features by the number that the tile writer
 * stored in the symbol attribute, so the numbering must be the same in both places. A symbol is
 * first split into paints, which are then given an id, a filter and a zoom range and are gathered
 * in one array, from the bottom of the map to its top.
 */
#include "platform/cooking/internal/vector_style.h"

#include <fmt/core.h>

#include <ranges>

namespace zandrel {
namespace {

constexpr char kSource[] = "tiles";
// A point is 1/72 inch and a CSS pixel 1/96, so a marker of 6 points is 8 pixels wide and gets a
// radius of 4.
constexpr double kPixelsPerPoint = 96.0 / 72;

std::string CssColor(Color color, double opacity) {
  // CSS wants alpha from 0 to 1: an alpha of 128 at an opacity of 0.5 gives 0.251.
  return fmt::format("rgba({},{},{},{:.3g})", color.red, color.green, color.blue, color.alpha / 255.0 * opacity);
}

// The type and paint of each style layer that a symbol needs, bottom first.
std::vector<std::pair<const char*, JsonObject>> PaintsOf(const Symbol& symbol, double opacity) {
  const std::string color = CssColor(symbol.color, opacity);
  const std::string outline_color = CssColor(symbol.outline_color, opacity);
  const double size = symbol.size * kPixelsPerPoint;
  const double outline_width = symbol.outline_width * kPixelsPerPoint;
  if (symbol.type == SymbolType::kMarker) {
    return {{"circle", JsonObject{{"circle-color", color},
                                  {"circle-radius", size / 2},
                                  {"circle-stroke-color", outline_color},
                                  {"circle-stroke-width", outline_width}}}};
  }
  if (symbol.type == SymbolType::kLine) return {{"line", JsonObject{{"line-color", color}, {"line-width", size}}}};

  std::vector<std::pair<const char*, JsonObject>> paints{{"fill", JsonObject{{"fill-color", color}}}};
  // The paint of a fill has no outline width, so the outline is a line layer of its own, added
  // second to lie on top.
  if (outline_width > 0) {
    paints.emplace_back("line", JsonObject{{"line-color", outline_color}, {"line-width", outline_width}});
  }
  return paints;
}

void AddSymbol(const VectorLayer& layer, int number, const Symbol& symbol, int last_level, JsonArray& style_layers) {
  for (const auto& [type, paint] : PaintsOf(symbol, layer.opacity)) {
    JsonObject style_layer{{"id", fmt::format("{}/{}/{}", layer.name, number, type)},
                           {"type", type},
                           {"source", kSource},
                           {"source-layer", layer.name},
                           {"filter", JsonArray{"==", kSymbolAttribute, number}},
                           {"minzoom", layer.min_level},
                           {"paint", paint}};
    // A style hides a layer from its maxzoom on, hence the 1: a layer that ends at level 5 gets 6
    // and still shows at zoom 5.9.
    if (layer.max_level < last_level) style_layer.Set("maxzoom", layer.max_level + 1);
    style_layers.Add(style_layer);
  }
}

}  // namespace

JsonObject MakeVectorStyle(const std::vector<VectorLayer>& layers, Color background, int last_level) {
  JsonArray style_layers;
  if (background.alpha > 0) {
    const JsonObject paint{{"background-color", CssColor(background, 1)}};
    style_layers.Add(JsonObject{{"id", "background"}, {"type", "background"}, {"paint", paint}});
  }
  // Style layers are drawn in the order of the array, so the topmost layer of the map has to come
  // last.
  for (const VectorLayer& layer : layers | std::views::reverse) {
    // The number -1 is that of the features whose value matches none of the renderer's.
    if (layer.renderer.symbol) AddSymbol(layer, -1, *layer.renderer.symbol, last_level, style_layers);
    for (int number = 0; number < std::ssize(layer.renderer.values); ++number) {
      AddSymbol(layer, number, layer.renderer.values[number].symbol, last_level, style_layers);
    }
  }
  // The style is stored two folders below the root of the cache, and this address leads back
  // there.
  const JsonObject source{{"type", "vector"}, {"url", "../../"}};
  return {{"version", 8}, {"sources", JsonObject{{kSource, source}}}, {"layers", style_layers}};
}

}  // namespace zandrel
