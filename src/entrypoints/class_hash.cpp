#include "entrypoints/class_hash.h"

#include <algorithm>
#include <bit>

namespace zandrel {
namespace {

constexpr size_t kMostRowsWithoutHash = 5;
constexpr size_t kFewestBuckets = 16;

}  // namespace

ClassHash::ClassHash(const std::vector<ClassTableEntry>& rows) : rows_(rows) {
  if (rows.size() <= kMostRowsWithoutHash) return;
  buckets_.resize(std::max(kFewestBuckets, std::bit_ceil(2 * rows.size())));
  for (const ClassTableEntry& row : rows) {
    const ClassTableEntry*& bucket = buckets_[Probe(row.clsid)];
    if (!bucket) bucket = &row;
  }
}

const ClassTableEntry* ClassHash::Find(const GUID& clsid) const {
  if (!buckets_.empty()) return buckets_[Probe(clsid)];
  const auto found = std::find_if(rows_.begin(), rows_.end(), [&](const auto& row) { return row.clsid == clsid; });
  return found == rows_.end() ? nullptr : &*found;
}

size_t ClassHash::Probe(const GUID& clsid) const {
  // At least half of the buckets are empty, so this ends.
  const size_t mask = buckets_.size() - 1;
  size_t bucket = clsid.Data1() & mask;
  while (buckets_[bucket] && buckets_[bucket]->clsid != clsid) bucket = (bucket + 1) & mask;
  return bucket;
}

}  // namespace zandrel
