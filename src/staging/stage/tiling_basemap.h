#pragma once

#include "platform/mapping/definitions/manifest.h"
#include "staging/stage/draft_reading.h"

namespace zandrel::staging {

// What decides whether a staged map is drawn in the spatial reference of its tiling scheme.
struct TilingBasemapDraft {
  ManifestKind kind = ManifestKind::kDraft;
  // The type that the draft's configuration names, and the one that staging makes of it: a feature service whose
  // draft makes a package is staged as a vector tile service.
  std::optional<ServiceType> draft_type;
  ServiceType service_type = ServiceType::kUnknown;
  bool cached = false;  // The draft's service property "isCached" is "true".
};

// Only a publisher's draft (kind 1): a vector tile service always, and a map or vector tile draft of another service
// when it is cached.
bool InstallsTilingBasemap(const TilingBasemapDraft& draft);

}  // namespace zandrel::staging
