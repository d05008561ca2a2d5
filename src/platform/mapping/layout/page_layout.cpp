/*
 * Reads a map document's page layout from JSON and writes it back. Two tables pair enum values
 * with their names and serve both directions, so a name that is written is also one that can be
 * read. Reading fills a layout of its own and hands it over only when every check has passed, so a
 * failure leaves the caller's layout as it was.
 */
#include "platform/mapping/layout/page_layout.h"

#include <array>
#include <utility>

#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"

namespace zandrel {
namespace {

// A new unit needs a row here, or it cannot be read and is written under the first row's name.
constexpr std::array<std::pair<PageUnits, std::string_view>, 4> kUnitNames{{
    {PageUnits::kInches, "INCHES"},
    {PageUnits::kCentimeters, "CENTIMETERS"},
    {PageUnits::kMillimeters, "MILLIMETERS"},
    {PageUnits::kPoints, "POINTS"},
}};

constexpr std::array<std::pair<LayoutElementType, std::string_view>, 5> kElementNames{{
    {LayoutElementType::kTitle, "title"},
    {LayoutElementType::kText, "text"},
    {LayoutElementType::kLegend, "legend"},
    {LayoutElementType::kScaleBar, "scaleBar"},
    {LayoutElementType::kNorthArrow, "northArrow"},
}};

// Names match in any case, and `value` is left alone when none does.
template <class Enum, size_t N>
HRESULT FromName(const std::array<std::pair<Enum, std::string_view>, N>& names, std::string_view name, Enum& value) {
  for (const auto& [candidate, text] : names) {
    if (EqualsNoCase(text, name)) {
      value = candidate;
      return S_OK;
    }
  }
  return Fail(E_INVALIDARG, "'{}' is not one of the layout's kinds.", name);
}

template <class Enum, size_t N>
std::string_view NameOf(const std::array<std::pair<Enum, std::string_view>, N>& names, Enum value) {
  for (const auto& [candidate, text] : names) {
    if (candidate == value) return text;
  }
  return names.front().second;
}

HRESULT ReadRectangle(const JsonValue& json, PageRectangle& rectangle) {
  const std::optional<double> x = json["x"].AsDouble();
  const std::optional<double> y = json["y"].AsDouble();
  const std::optional<double> width = json["width"].AsDouble();
  const std::optional<double> height = json["height"].AsDouble();
  // Written as "not above 0" so that a NaN is refused as well. The position may be negative here;
  // only the map frame is later checked against the page.
  if (!x || !y || !width || !height || !(*width > 0) || !(*height > 0)) {
    return Fail(E_INVALIDARG, "A frame of the layout needs an x, a y, and a width and a height above 0.");
  }
  rectangle = {*x, *y, *width, *height};
  return S_OK;
}

JsonObject RectangleJson(const PageRectangle& rectangle) {
  return {{"x", rectangle.x}, {"y", rectangle.y}, {"width", rectangle.width}, {"height", rectangle.height}};
}

// Edges count as on the page, so a frame as large as the page passes.
bool LiesOn(const PageRectangle& frame, const PageLayout& page) {
  return frame.x >= 0 && frame.y >= 0 && frame.x + frame.width <= page.width && frame.y + frame.height <= page.height;
}

}  // namespace

// Everything goes through 72 points to the inch: 210 mm * 72 / 25.4 is about 595.28 points.
double PageLayout::PointsPerUnit() const {
  switch (units) {
    case PageUnits::kInches:
      return 72;
    case PageUnits::kCentimeters:
      return 72 / 2.54;
    case PageUnits::kMillimeters:
      return 72 / 25.4;
    case PageUnits::kPoints:
      return 1;
  }
  return 72;
}

HRESULT FromJson(const JsonObject& json, PageLayout& layout) {
  PageLayout read;
  const JsonValue& page = json["page"];
  // A missing size becomes 0, which the check below refuses.
  read.width = page["width"].AsDouble().value_or(0);
  read.height = page["height"].AsDouble().value_or(0);
  if (!(read.width > 0) || !(read.height > 0))
    return Fail(E_INVALIDARG, "The layout's page needs a width and a height.");
  // Without a unit the page stays in inches, the default of `PageLayout`.
  if (const std::string units = page["units"].Text(); !units.empty()) {
    RETURN_IF_FAILED(FromName(kUnitNames, units, read.units));
  }
  RETURN_IF_FAILED(ReadRectangle(json["mapFrame"], read.map_frame));
  if (!LiesOn(read.map_frame, read)) return Fail(E_INVALIDARG, "The layout's map frame does not lie on its page.");
  for (const JsonValue& element_json : json["elements"].Elements()) {
    LayoutElement element;
    // Unlike the page's unit, the type has no default here: an empty one matches no name and fails
    // the whole layout.
    RETURN_IF_FAILED(FromName(kElementNames, element_json["type"].Text(), element.type));
    RETURN_IF_FAILED(ReadRectangle(element_json, element.frame));
    element.name = element_json["name"].Text();
    element.text = element_json["text"].Text();
    // A missing font size keeps the element's default of 10 points; one that is given must be
    // above 0.
    element.font_size = element_json["fontSize"].AsDouble().value_or(element.font_size);
    if (!(element.font_size > 0)) return Fail(E_INVALIDARG, "A font size of the layout must be above 0.");
    read.elements.push_back(std::move(element));
  }
  layout = std::move(read);
  return S_OK;
}

JsonObject ToJson(const PageLayout& layout) {
  JsonArray elements;
  for (const LayoutElement& element : layout.elements) {
    JsonObject json = RectangleJson(element.frame);
    json.Set("type", NameOf(kElementNames, element.type));
    // Empty names and texts are left out, since reading gives an absent one back as empty.
    if (!element.name.empty()) json.Set("name", element.name);
    if (!element.text.empty()) json.Set("text", element.text);
    json.Set("fontSize", element.font_size);
    elements.Add(json);
  }
  return {{"page",
           JsonObject{{"width", layout.width}, {"height", layout.height}, {"units", NameOf(kUnitNames, layout.units)}}},
          {"mapFrame", RectangleJson(layout.map_frame)},
          {"elements", elements}};
}

}  // namespace zandrel
