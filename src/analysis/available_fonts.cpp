/*
 * Answers with the machine's fonts by passing the tool itself to the platform's enumerator, which
 * calls back into it with the fonts it finds. The callback gathers them in a JSON array held by
 * the tool, and a run writes that array's text to the output. Later runs of the same object reuse
 * the array.
 */
#include "analysis/available_fonts.h"

#include "module/error_reporting.h"

namespace zandrel {
namespace {

constexpr ParameterPosition kFonts{0, "out_fonts"};

constexpr ServerLogger kLog{"Execute"};

JsonObject FontInfoToJSON(const FontInfo& font) {
  return {{"familyName", font.family_name}, {"styleName", font.style_name}, {"fontType", FontTypeName(font.type)}};
}

}  // namespace

std::vector<ParameterDeclaration> GPKELMAvailableFonts::Parameters() const {
  return {
      {.at = kFonts, .display_name = StringId::kAvailableFonts, .use = kDerivedOutput},
  };
}

HRESULT GPKELMAvailableFonts::Run(IArray& values, ITrackCancel*, IGPEnvironmentManager&, IGPMessages& messages) {
  if (const HRESULT hr = CollectFonts(); FAILED(hr)) return ReportStepFailure(hr, kLog, "EnumerateFonts", messages);
  SetValue(values, kFonts, fonts_->ToString());
  return S_OK;
}

HRESULT GPKELMAvailableFonts::CollectFonts() {
  if (fonts_) return S_OK;
  // The array must exist before the enumeration starts, because OnFont adds to it and only logs a
  // warning without it.
  fonts_ = JsonArray();
  const HRESULT hr = EnumerateFonts(*this);
  // A partial list is dropped; otherwise the test at the top would take it for a complete one on
  // the next run.
  if (FAILED(hr)) fonts_.reset();
  return hr;
}

HRESULT GPKELMAvailableFonts::OnFont(const FontInfo& font, bool& go_on) {
  constexpr LogCode kFontLeftOut{9999};
  // Set in both branches, so a font that is left out does not end the enumeration.
  go_on = true;
  if (fonts_) {
    fonts_->Add(FontInfoToJSON(font));
  } else {
    kLog.Log(LogLevel::kWarning, kFontLeftOut, "Unable to convert font to JSON");
  }
  return S_OK;
}

HRESULT GPKELMAvailableFonts::InternalQueryInterface(const GUID& iid, void** object) {
  return OfferInterface<IJNQFontEnumCallback>(this, iid, object) ? S_OK : Tool::InternalQueryInterface(iid, object);
}

}  // namespace zandrel
