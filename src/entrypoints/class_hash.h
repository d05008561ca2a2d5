#pragma once

#include "entrypoints/class_table.h"

namespace zandrel {

// Finds a row by its class ID. Of two rows with one ID, the earlier is found. The rows must outlive the index.
class ClassHash {
 public:
  explicit ClassHash(const std::vector<ClassTableEntry>& rows);

  const ClassTableEntry* Find(const GUID& clsid) const;
  // 0 for a table so short that it is simply searched.
  size_t BucketCount() const { return buckets_.size(); }

 private:
  // The bucket that holds `clsid`, or the empty one where it belongs.
  size_t Probe(const GUID& clsid) const;

  const std::vector<ClassTableEntry>& rows_;
  std::vector<const ClassTableEntry*> buckets_;
};

}  // namespace zandrel
