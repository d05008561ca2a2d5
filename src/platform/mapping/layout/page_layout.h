#pragma once

#include <string>
#include <vector>

#include "platform/framework/data/json.h"

namespace zandrel {

enum class PageUnits { kInches, kCentimeters, kMillimeters, kPoints };

// A rectangle on a page, in the page's units, measured from its top left corner.
struct PageRectangle {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;

  friend bool operator==(const PageRectangle&, const PageRectangle&) = default;
};

enum class LayoutElementType { kTitle, kText, kLegend, kScaleBar, kNorthArrow };

// What a layout puts on its page beside the map. A text element shows `text`, or, when it has a `name`, the text of
// that name that the printed map gives ("authorText", "copyrightText", or one of its own), and `text` without one.
struct LayoutElement {
  LayoutElementType type = LayoutElementType::kText;
  PageRectangle frame;
  std::string name;
  std::string text;
  double font_size = 10;  // Points.

  friend bool operator==(const LayoutElement&, const LayoutElement&) = default;
};

// The page of a map document that is printed: its size, where its map goes, and what stands around the map.
struct PageLayout {
  double width = 0;
  double height = 0;
  PageUnits units = PageUnits::kInches;
  PageRectangle map_frame;
  std::vector<LayoutElement> elements;

  double PointsPerUnit() const;
  friend bool operator==(const PageLayout&, const PageLayout&) = default;
};

// The member "layout" of a map document, as docs/formats.md describes it. A page of no size, a map frame that does not
// lie on the page, or an element or unit of another kind is E_INVALIDARG.
HRESULT FromJson(const JsonObject& json, PageLayout& layout);
JsonObject ToJson(const PageLayout& layout);

}  // namespace zandrel
