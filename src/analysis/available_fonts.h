#pragma once

#include "module/tool.h"
#include "platform/framework/font_enumerator.h"

namespace zandrel {

// Lists the fonts that this machine can draw, as a JSON array of {"familyName", "styleName", "fontType"}.
class GPKELMAvailableFonts final : public Tool, public IJNQFontEnumCallback {
 public:
  static constexpr ClassInfo kClass{"GPKELMAvailableFonts", "{01E4C3C7-E793-443A-8237-4D455BE6EE6D}"_guid,
                                    /*names_error_source=*/true};

  explicit GPKELMAvailableFonts(IUnknown* outer)
      : Tool(outer, kClass, {"AvailableFonts", "List the installed fonts", kServerToolbox}) {}

  // Only a tool with a second interface needs these.
  HRESULT OnFont(const FontInfo& font, bool& go_on) override;
  HRESULT InternalQueryInterface(const GUID& iid, void** object) override;
  HRESULT QueryInterface(const GUID& iid, void** object) override { return Tool::QueryInterface(iid, object); }
  uint32_t AddRef() override { return Tool::AddRef(); }
  uint32_t Release() override { return Tool::Release(); }

 private:
  std::vector<ParameterDeclaration> Parameters() const override;
  HRESULT Run(IArray& values, ITrackCancel* cancel, IGPEnvironmentManager& env, IGPMessages& messages) override;
  HRESULT CollectFonts();

  std::optional<JsonArray> fonts_;  // Kept from the first successful run.
};

}  // namespace zandrel
