/*
 * Converts symbols, colours, renderers and label classes to and from their JSON forms. Reading
 * works downwards: a renderer reads its unique values, each of these a symbol, and a symbol its
 * colour, size and outline. Readers begin with default values and overwrite what the JSON names,
 * so absent optional members keep their defaults. Colours, text symbols and label classes reach
 * the caller only when wholly read, whereas Symbol and FeatureRenderer are filled in place and may
 * be half read after a failure.
 */
#include "platform/mapping/document/symbol.h"

#include <algorithm>
#include <iterator>

#include "platform/mapping/document/internal/json_members.h"

namespace zandrel {
namespace {

constexpr double kMaxPoints = 1000;

// In the order of `SymbolType` and of `MarkerShape`.
constexpr std::string_view kTypeNames[] = {"kelmSMS", "kelmSLS", "kelmSFS"};
constexpr std::string_view kShapeNames[] = {"kelmSMSCircle", "kelmSMSSquare", "kelmSMSDiamond", "kelmSMSTriangle"};

// The starting point for reading a symbol as well as for DefaultSymbol. It sets no outline, so a
// marker or fill read without one stays without one.
Symbol PlainSymbol(SymbolType type) {
  switch (type) {
    case SymbolType::kMarker:
      return {.type = type, .color = {40, 100, 170}, .size = 6};
    case SymbolType::kLine:
      return {.type = type, .color = {40, 100, 170}, .size = 1};
    default:
      return {.type = type, .color = {190, 215, 235}};
  }
}

HRESULT ReadPoints(const JsonObject& json, std::string_view name, double& points) {
  RETURN_IF_FAILED(ReadIfPresent(json, name, points));
  // Both ends are allowed, and NaN fails the comparisons and is refused. An absent member leaves
  // the caller's value, which is checked too.
  if (points >= 0 && points <= kMaxPoints) return S_OK;
  return Fail(E_INVALIDARG, "A symbol's '{}' must be from 0 to {} points.", name, kMaxPoints);
}

HRESULT ReadColor(const JsonObject& symbol, Color& color) {
  if (symbol.Has("color")) RETURN_IF_FAILED(FromJson(symbol["color"], color));
  // Tested after the colour so that the style wins: "kelmSLSNull" with the colour [255, 0, 0]
  // still gives kNoColor.
  if (symbol["style"].Text().ends_with("Null")) color = kNoColor;
  return S_OK;
}

HRESULT ReadLine(const JsonObject& json, Color& color, double& width) {
  RETURN_IF_FAILED(ReadColor(json, color));
  return ReadPoints(json, "width", width);
}

// Symbol holds no dash pattern, so solid is the one style written; an invisible line is carried by
// its colour's alpha of 0.
JsonObject WriteLine(Color color, double width) {
  return {{"type", "kelmSLS"}, {"style", "kelmSLSSolid"}, {"color", ToJson(color)}, {"width", width}};
}

HRESULT ReadMarker(const JsonObject& json, Symbol& symbol) {
  const auto* const shape = std::ranges::find(kShapeNames, json["style"].Text());
  // The position in the table is the enum value: "kelmSMSDiamond" stands at 2, which is kDiamond.
  // A name that is not listed leaves the circle that PlainSymbol gave.
  if (shape != std::end(kShapeNames)) symbol.shape = static_cast<MarkerShape>(shape - kShapeNames);
  return ReadPoints(json, "size", symbol.size);
}

HRESULT ReadUniqueValue(const JsonObject& json, UniqueValue& value) {
  RETURN_IF_FAILED(json.Require("value", value.value));
  // A value without a label is labelled with its own text.
  value.label = json["label"].AsString().value_or(value.value);
  JsonObject symbol;
  RETURN_IF_FAILED(json.Require("symbol", symbol));
  return FromJson(symbol, value.symbol);
}

constexpr double kMaxTextPoints = 200;

}  // namespace

Symbol DefaultSymbol(GeometryType type) {
  if (type == GeometryType::kPoint || type == GeometryType::kMultipoint) return PlainSymbol(SymbolType::kMarker);
  if (type == GeometryType::kPolyline) return PlainSymbol(SymbolType::kLine);
  // Any other geometry type gets a fill, here with a grey outline that PlainSymbol leaves out.
  Symbol fill = PlainSymbol(SymbolType::kFill);
  fill.outline_color = {110, 110, 110};
  fill.outline_width = 0.75;
  return fill;
}

JsonArray ToJson(Color color) { return {color.red, color.green, color.blue, color.alpha}; }

HRESULT FromJson(const JsonValue& json, Color& color) {
  if (json.IsNull()) {
    color = kNoColor;
    return S_OK;
  }
  const JsonArray numbers = json.Elements();
  uint8_t levels[4] = {};
  for (size_t i = 0; i < std::size(levels); ++i) {
    // Three numbers imply an opaque colour: [40, 100, 170] gets alpha 255. An element that yields
    // no integer becomes -1 and fails the range check.
    const int level = i == 3 && numbers.Size() == 3 ? 255 : numbers[i].AsInt().value_or(-1);
    if (level < 0 || level > 255) return Fail(E_INVALIDARG, "A colour is three or four numbers from 0 to 255.");
    levels[i] = static_cast<uint8_t>(level);
  }
  color = {levels[0], levels[1], levels[2], levels[3]};
  return S_OK;
}

JsonObject ToJson(const Symbol& symbol) {
  if (symbol.type == SymbolType::kLine) return WriteLine(symbol.color, symbol.size);
  const bool marker = symbol.type == SymbolType::kMarker;
  JsonObject json{{"type", kTypeNames[static_cast<size_t>(symbol.type)]},
                  {"style", marker ? kShapeNames[static_cast<size_t>(symbol.shape)] : "kelmSFSSolid"},
                  {"color", ToJson(symbol.color)}};
  if (marker) json.Set("size", symbol.size);
  // No outline is written for a width of 0, and reading such JSON gives width 0 again.
  if (symbol.outline_width > 0) json.Set("outline", WriteLine(symbol.outline_color, symbol.outline_width));
  return json;
}

HRESULT FromJson(const JsonObject& json, Symbol& symbol) {
  std::string type_name;
  RETURN_IF_FAILED(json.Require("type", type_name));
  const auto* const type = std::ranges::find(kTypeNames, type_name);
  if (type == std::end(kTypeNames)) return Fail(E_NOTIMPL, "Symbols of type '{}' cannot be drawn.", type_name);
  // Replaces the whole symbol, so nothing the caller had in it survives.
  symbol = PlainSymbol(static_cast<SymbolType>(type - kTypeNames));
  if (symbol.type == SymbolType::kLine) return ReadLine(json, symbol.color, symbol.size);

  RETURN_IF_FAILED(ReadColor(json, symbol.color));
  if (symbol.type == SymbolType::kMarker) RETURN_IF_FAILED(ReadMarker(json, symbol));
  std::optional<JsonObject> outline;
  RETURN_IF_FAILED(json.Read("outline", outline));
  if (!outline) return S_OK;
  // An outline that is present but gives no colour or width is opaque black and 1 point wide;
  // kNoColor, the member's usual default, would leave it invisible.
  symbol.outline_color = Color{};
  symbol.outline_width = 1;
  return ReadLine(*outline, symbol.outline_color, symbol.outline_width);
}

JsonObject ToJson(const FeatureRenderer& renderer) {
  // A renderer without a symbol writes null, which FromJson reads back as no symbol.
  const JsonValue symbol = renderer.symbol ? JsonValue(ToJson(*renderer.symbol)) : JsonValue();
  // An empty field is what makes a renderer simple; its values are then not written.
  if (renderer.field.empty()) return {{"type", "simple"}, {"symbol", symbol}, {"label", renderer.label}};

  JsonArray values;
  for (const UniqueValue& value : renderer.values) {
    values.Add(JsonObject{{"value", value.value}, {"label", value.label}, {"symbol", ToJson(value.symbol)}});
  }
  return {{"type", "uniqueValue"},
          {"field1", renderer.field},
          {"defaultSymbol", symbol},
          {"defaultLabel", renderer.label},
          {"uniqueValueInfos", values}};
}

HRESULT FromJson(const JsonObject& json, FeatureRenderer& renderer) {
  renderer = {};
  std::string type;
  RETURN_IF_FAILED(json.Require("type", type));
  const bool simple = type == "simple";
  if (!simple && type != "uniqueValue") return Fail(E_NOTIMPL, "Renderers of type '{}' cannot be drawn.", type);

  const std::string_view symbol = simple ? "symbol" : "defaultSymbol";
  // The null test must come before emplace, which would otherwise create a symbol where none was
  // given and so draw features meant to be left out.
  if (!json[symbol].IsNull()) RETURN_IF_FAILED(ReadObjectIfPresent(json, symbol, renderer.symbol.emplace()));
  RETURN_IF_FAILED(ReadIfPresent(json, simple ? "label" : "defaultLabel", renderer.label));
  if (simple) return S_OK;

  if (!json["field2"].Text().empty()) return Fail(E_NOTIMPL, "Unique values of several fields cannot be drawn.");
  RETURN_IF_FAILED(json.Require("field1", renderer.field));
  return ReadListIfPresent(json, "uniqueValueInfos", renderer.values, ReadUniqueValue);
}

JsonObject ToJson(const TextSymbol& symbol) {
  return {{"type", "kelmTS"},
          {"color", ToJson(symbol.color)},
          {"font", JsonObject{{"family", symbol.font_family}, {"style", symbol.font_style}, {"size", symbol.size}}}};
}

HRESULT FromJson(const JsonObject& json, TextSymbol& symbol) {
  // Read into a local, so a refused text symbol leaves the caller's unchanged.
  TextSymbol read;
  if (json["type"].Text() != "kelmTS") return Fail(E_NOTIMPL, "Labels are drawn only with text symbols (kelmTS).");
  RETURN_IF_FAILED(ReadColor(json, read.color));
  std::optional<JsonObject> font;
  RETURN_IF_FAILED(json.Read("font", font));
  if (font) {
    RETURN_IF_FAILED(ReadIfPresent(*font, "family", read.font_family));
    RETURN_IF_FAILED(ReadIfPresent(*font, "style", read.font_style));
    RETURN_IF_FAILED(ReadIfPresent(*font, "size", read.size));
  }
  // Put as a negation so that NaN is refused as well. Unlike ReadPoints it excludes 0, while 200
  // itself passes.
  if (!(read.size > 0 && read.size <= kMaxTextPoints)) {
    return Fail(E_INVALIDARG, "A text symbol's size must be above 0 and at most {} points.", kMaxTextPoints);
  }
  // A font without a family keeps the default one, so this catches a family given as empty text.
  if (read.font_family.empty()) return Fail(E_INVALIDARG, "A text symbol names no font family.");
  symbol = std::move(read);
  return S_OK;
}

JsonObject ToJson(const LabelClass& label) {
  JsonObject json{{"symbol", ToJson(label.symbol)}};
  if (!label.field.empty()) json.Set("field", label.field);
  if (!label.text.empty()) json.Set("text", label.text);
  return json;
}

HRESULT FromJson(const JsonObject& json, LabelClass& label) {
  LabelClass read;
  JsonObject symbol;
  RETURN_IF_FAILED(json.Require("symbol", symbol));
  RETURN_IF_FAILED(FromJson(symbol, read.symbol));
  RETURN_IF_FAILED(ReadIfPresent(json, "field", read.field));
  RETURN_IF_FAILED(ReadIfPresent(json, "text", read.text));
  // One of the two is enough, and both may be set.
  if (read.field.empty() && read.text.empty()) return Fail(E_INVALIDARG, "A label class has no field and no text.");
  label = std::move(read);
  return S_OK;
}

}  // namespace zandrel
