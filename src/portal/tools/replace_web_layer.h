#pragma once

#include "module/tool.h"
#include "portal/tools/web_layer.h"

namespace zandrel {

// Puts one web layer in the place of another of its kind. The target keeps its portal item, so that maps which use it
// go on working, and its old content stays on the portal as an archive layer.
class GPReplaceWebLayer final : public Tool {
 public:
  static constexpr ClassInfo kClass{"GPReplaceWebLayer", "{C5266F54-0F32-4803-B7F5-32CFFBD85BD0}"_guid};

  explicit GPReplaceWebLayer(IUnknown* outer)
      : Tool(outer, kClass,
             {"ReplaceWebLayer", "Replace a web layer, keeping the old one as an archive", kClientToolbox}) {}

  HRESULT Validate(IArray& values, IGPEnvironmentManager& env, ComPtr<IGPMessages>& messages) override;

 private:
  std::vector<ParameterDeclaration> Parameters() const override;
  HRESULT Run(IArray& values, ITrackCancel* cancel, IGPEnvironmentManager& env, IGPMessages& messages) override;
  void NoteTarget(IArray& values);

  // As the last validation found them.
  WebLayer target_;
  WebLayer update_;
  // The item ID of the last scene target; empty after another kind, and nothing before the first.
  std::optional<std::string> last_scene_target_;
};

}  // namespace zandrel
