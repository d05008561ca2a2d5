#pragma once

#include <optional>

#include "platform/geodatabase/catalog/metadata.h"

namespace zandrel {

// Copies what a dataset's metadata says onto the information of a portal item.
class MetadataHelper {
 public:
  explicit MetadataHelper(std::optional<PropertySet> metadata = std::nullopt) : metadata_(std::move(metadata)) {}

  void Init(PropertySet metadata) { metadata_ = std::move(metadata); }
  void Reset() { metadata_.reset(); }

  // Without `overwrite`, a value that the metadata lacks stays as it is in `target`; the extent does so in any case.
  // E_FAIL when there is no metadata.
  HRESULT UpdateItemInfo(ItemInfo& target, bool overwrite) const;

 private:
  std::optional<PropertySet> metadata_;
};

}  // namespace zandrel
