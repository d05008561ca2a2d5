#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/framework/data/json.h"
#include "platform/geometry/geometry.h"

namespace zandrel {

struct Color {
  uint8_t red = 0;
  uint8_t green = 0;
  uint8_t blue = 0;
  uint8_t alpha = 255;

  friend bool operator==(const Color&, const Color&) = default;
};

inline constexpr Color kNoColor{0, 0, 0, 0};

enum class SymbolType { kMarker, kLine, kFill };
enum class MarkerShape { kCircle, kSquare, kDiamond, kTriangle };

// How a shape looks. Sizes are in points, of which an inch has 72.
struct Symbol {
  SymbolType type = SymbolType::kFill;
  Color color;
  double size = 0;                 // The width of a line or a marker.
  Color outline_color = kNoColor;  // Of a fill or a marker.
  double outline_width = 0;
  MarkerShape shape = MarkerShape::kCircle;

  friend bool operator==(const Symbol&, const Symbol&) = default;
};

// What draws a layer that names no symbol.
Symbol DefaultSymbol(GeometryType type);

struct UniqueValue {
  std::string value;  // The field's value as text; a null is "<Null>".
  std::string label;
  Symbol symbol;

  friend bool operator==(const UniqueValue&, const UniqueValue&) = default;
};

// Chooses each feature's symbol: one for all, or, when `field` is set, by that field's value.
struct FeatureRenderer {
  std::optional<Symbol> symbol;  // For the features that no value matches; without one they are not drawn.
  std::string label;
  std::string field;
  std::vector<UniqueValue> values;

  friend bool operator==(const FeatureRenderer&, const FeatureRenderer&) = default;
};

// How a label looks. The font is found by its family and style names, as the system's fonts give them.
struct TextSymbol {
  Color color;
  std::string font_family = "DejaVu Sans";
  std::string font_style = "Book";  // "Bold", "Italic", "Bold Italic" ...
  double size = 10;                 // Points.

  friend bool operator==(const TextSymbol&, const TextSymbol&) = default;
};

// Labels of a layer's features: each feature's value of `field`, or else `text` for all.
struct LabelClass {
  TextSymbol symbol;
  std::string field;
  std::string text;

  friend bool operator==(const LabelClass&, const LabelClass&) = default;
};

// The forms of the REST interface, which map documents use too. A kind that we cannot draw is E_NOTIMPL.
JsonArray ToJson(Color color);
HRESULT FromJson(const JsonValue& json, Color& color);
JsonObject ToJson(const Symbol& symbol);
HRESULT FromJson(const JsonObject& json, Symbol& symbol);
JsonObject ToJson(const FeatureRenderer& renderer);
// {"type": "kelmTS", "color", "font": {"family", "style", "size"}}
JsonObject ToJson(const TextSymbol& symbol);
HRESULT FromJson(const JsonObject& json, TextSymbol& symbol);
// {"symbol", "field"} or {"symbol", "text"}
JsonObject ToJson(const LabelClass& label);
HRESULT FromJson(const JsonObject& json, LabelClass& label);
HRESULT FromJson(const JsonObject& json, FeatureRenderer& renderer);

}  // namespace zandrel
