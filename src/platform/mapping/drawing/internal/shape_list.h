#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/mapping/document/symbol.h"

namespace zandrel {

// An envelope without a spatial reference, for the inner loops.
struct Box {
  double xmin = 0;
  double ymin = 0;
  double xmax = 0;
  double ymax = 0;

  static Box Of(const Envelope& envelope) { return {envelope.xmin, envelope.ymin, envelope.xmax, envelope.ymax}; }
  bool Intersects(const Box& b) const { return xmin <= b.xmax && b.xmin <= xmax && ymin <= b.ymax && b.ymin <= ymax; }
  bool Contains(const Box& b) const { return xmin <= b.xmin && b.xmax <= xmax && ymin <= b.ymin && b.ymax <= ymax; }
};

// Shapes ready to be drawn: projected, with their symbols, and their vertices in one piece of memory.
class ShapeList {
 public:
  struct Shape {
    Box bounds;
    int64_t object_id = 0;
    const Symbol* symbol = nullptr;
    GeometryType type = GeometryType::kNull;
    size_t first_part = 0;
    size_t end_part = 0;
    size_t first_label = 0;  // Its label texts, one for each label class of the layer.
    size_t end_label = 0;
  };

  // The symbol must outlive the list.
  void Add(const Geometry& geometry, int64_t object_id, const Symbol& symbol, std::span<const std::string> labels = {});
  // A spatial index hands rows out in an order that depends on the query. Shapes that overlap must lie the same way up
  // in every block.
  void SortByObjectId();

  const std::vector<Shape>& Shapes() const { return shapes_; }
  // A ring, a path, or one point.
  std::span<const Point> Part(size_t index) const {
    return {vertices_.data() + part_starts_[index], vertices_.data() + part_starts_[index + 1]};
  }
  size_t VertexCount() const { return vertices_.size(); }
  std::span<const std::string> Labels(const Shape& shape) const {
    return {labels_.data() + shape.first_label, labels_.data() + shape.end_label};
  }

 private:
  void AddParts(const OGRGeometry& shape);

  std::vector<Shape> shapes_;
  std::vector<size_t> part_starts_{0};  // And, last, the end of the last part.
  std::vector<Point> vertices_;
  std::vector<std::string> labels_;
};

}  // namespace zandrel
