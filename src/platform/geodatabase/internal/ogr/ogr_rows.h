#pragma once

#include <vector>

#include "platform/geodatabase/internal/ogr/ogr_support.h"

namespace zandrel {

// Moves values between rows and the features of one layer.
class FeatureMapper {
 public:
  FeatureMapper(Fields fields, OGRLayer& layer, WorkspaceKind kind);

  // Takes the feature's shape away. A field whose `fetch` is false comes as null.
  void Read(OGRFeature& feature, const std::vector<bool>& fetch, Row& row) const;
  // Fills the feature and calls `store` on the layer. The feature only borrows the shape.
  HRESULT Write(Row& row, OGRFeature& feature, OGRLayer& layer, OGRErr (OGRLayer::*store)(OGRFeature*)) const;

 private:
  Fields fields_;
  std::vector<int> columns_;  // The layer's index of each field; -1 for object ID and shape.
  std::vector<bool> holds_integers_;
  bool late_before_1970_;
};

}  // namespace zandrel
