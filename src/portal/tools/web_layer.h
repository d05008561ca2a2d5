#pragma once

#include <string>

#include "platform/client/portal/sharing_admin.h"

namespace zandrel {

// A tile, vector tile or scene layer as its portal item describes it.
struct WebLayer {
  enum class Verdict { kReplaceable, kNotFound, kNotPermitted, kUnsupported };
  // What a scene layer holds, by its item's type keywords.
  enum class SceneKind { kNone, kObject, kPointCloud, kPoint, kIntegratedMesh, kBuilding, kLine, kPolygon, kUnknown };

  Verdict verdict = Verdict::kNotFound;
  std::string item_id;
  std::string title;
  std::string url;
  std::string item_type;
  SceneKind scene_kind = SceneKind::kNone;  // kNone for a layer that is no scene layer.
  bool is_extracted_cache = false;

  bool IsScene() const { return item_type == "Scene Service"; }
};

// `source` is an item ID, or the URL of a service or of one of its layers. Fails when the portal cannot be asked.
HRESULT GetLayerItemInfo(const SharingAdmin& admin, const std::string& source, WebLayer& layer);

}  // namespace zandrel
