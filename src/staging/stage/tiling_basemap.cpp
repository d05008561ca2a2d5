#include "staging/stage/tiling_basemap.h"

namespace zandrel::staging {
namespace {

// Kinds from here on are definitions, or drafts that the library wrote of a running service: none is a publisher's.
constexpr int kFirstKindOfNoPublisher = 2;

}  // namespace

bool InstallsTilingBasemap(const TilingBasemapDraft& draft) {
  if (static_cast<int>(draft.kind) >= kFirstKindOfNoPublisher) return false;
  const bool vector_tiles = draft.service_type == ServiceType::kVectorTile;
  const bool tiled_draft = draft.draft_type == ServiceType::kMap || draft.draft_type == ServiceType::kVectorTile;
  if (!tiled_draft) return vector_tiles;
  return vector_tiles || draft.cached;
}

}  // namespace zandrel::staging
