#pragma once

#include <map>
#include <string>

#include "platform/framework/diagnostics/track_cancel.h"
#include "platform/geodatabase/table.h"
#include "platform/mapping/document/map_document.h"
#include "platform/mapping/drawing/internal/shape_list.h"

namespace zandrel {

// The shapes of one feature layer. It reads and projects more than it is asked for while they are few, so that the
// next blocks find theirs in memory.
class FeatureSource {
 public:
  // The layer must outlive the source.
  explicit FeatureSource(const Layer& layer) : layer_(layer) {}
  FeatureSource(const FeatureSource&) = delete;
  FeatureSource& operator=(const FeatureSource&) = delete;

  HRESULT Open(DataSources& sources);

  // How far the layer's symbols reach beyond their shapes, in points.
  double SymbolReach() const { return symbol_reach_; }

  // Makes `Shapes` hold at least those that meet `area`, in its spatial reference.
  HRESULT Cover(const Envelope& area, ITrackCancel* cancel);
  const ShapeList& Shapes() const { return shapes_; }
  const std::vector<LabelClass>& LabelClasses() const { return layer_.labels; }

 private:
  HRESULT PrepareSymbols();
  HRESULT PrepareRendererSymbols();
  HRESULT ChangeReference(const SpatialReference& reference);
  HRESULT Load(const Envelope& area, size_t vertex_limit, ITrackCancel* cancel);
  HRESULT AddRow(const Row& row);
  const Symbol* SymbolOf(const Row& row, GeometryType type) const;

  const Layer& layer_;
  TablePtr table_;
  int shape_index_ = -1;
  int object_id_index_ = -1;
  int value_index_ = -1;
  std::vector<int> label_indices_;  // For each label class, its field; -1 for a class of one text.
  std::vector<std::string> label_texts_;
  Geometry area_of_interest_;  // In the table's spatial reference.
  std::map<std::string, const Symbol*, std::less<>> symbols_;
  double symbol_reach_ = 0;

  std::optional<SpatialReference> reference_;  // Of all that follows.
  Envelope data_extent_;                       // Empty when it is not known.
  Envelope covered_;
  ShapeList shapes_;
  int spare_blocks_ = 0;  // How many blocks to read ahead on each side.
};

}  // namespace zandrel
