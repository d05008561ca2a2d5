/*
 * Lists the fonts that fontconfig knows and hands them to a callback one at a time. A new
 * configuration is loaded for each call, the fonts are copied into plain records and sorted, and
 * only then does the first callback run, so a failure to load or list them reports no font at all.
 * A font's type is derived from its format and capability strings.
 */
#include "platform/framework/font_enumerator.h"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <memory>
#include <tuple>
#include <vector>

#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"

namespace zandrel {
namespace {

// Pairs a fontconfig object with the function that destroys it, so that an early return frees what
// has been made so far.
template <class T>
using Owned = std::unique_ptr<T, void (*)(T*)>;

// Takes only the first value of a property that may have several, and an empty string when there
// is none. The text belongs to the pattern, so it is copied.
std::string TextProperty(const FcPattern* font, const char* name) {
  FcChar8* text = nullptr;
  return FcPatternGetString(font, name, 0, &text) == FcResultMatch ? reinterpret_cast<const char*>(text) : "";
}

// A font in TrueType format counts as OpenType only when its capabilities name layout tables:
// "otlayout:latn" gives kTTOpenType, no capability gives kTrueType.
FontType TypeOf(const FcPattern* font) {
  const std::string format = TextProperty(font, FC_FONTFORMAT);
  if (format == "CFF") return FontType::kPSOpenType;
  if (format == "Type 1") return FontType::kType1;
  if (format != "TrueType") return FontType::kUnspecified;
  return Contains(TextProperty(font, FC_CAPABILITY), "otlayout:") ? FontType::kTTOpenType : FontType::kTrueType;
}

}  // namespace

std::string_view FontTypeName(FontType type) {
  switch (type) {
    case FontType::kTrueType:
      return "TrueType";
    case FontType::kPSOpenType:
      return "PSOpenType";
    case FontType::kTTOpenType:
      return "TTOpenType";
    case FontType::kType1:
      return "Type1";
    case FontType::kUnspecified:
      break;
  }
  return "Unspecified";
}

HRESULT EnumerateFonts(IJNQFontEnumCallback& callback) {
  const Owned<FcConfig> config(FcInitLoadConfigAndFonts(), FcConfigDestroy);
  if (!config) return Fail(E_FAIL, "The system's font configuration cannot be loaded.");
  // An empty pattern matches every font. The object set decides which properties the results
  // carry, so a property read below must be named in it.
  const Owned<FcPattern> any(FcPatternCreate(), FcPatternDestroy);
  const Owned<FcObjectSet> wanted(FcObjectSetBuild(FC_FAMILY, FC_STYLE, FC_FONTFORMAT, FC_CAPABILITY, nullptr),
                                  FcObjectSetDestroy);
  const Owned<FcFontSet> found(FcFontList(config.get(), any.get(), wanted.get()), FcFontSetDestroy);
  if (!found) return Fail(E_FAIL, "The installed fonts cannot be listed.");

  std::vector<FontInfo> fonts;
  for (int i = 0; i < found->nfont; ++i) {
    const FcPattern* font = found->fonts[i];
    fonts.push_back({TextProperty(font, FC_FAMILY), TextProperty(font, FC_STYLE), TypeOf(font)});
  }
  std::ranges::sort(fonts, {},
                    [](const FontInfo& font) { return std::tie(font.family_name, font.style_name, font.type); });
  bool go_on = true;
  // A callback that clears `go_on` ends the listing with S_OK; one that fails ends it with its own
  // error.
  for (auto font = fonts.begin(); go_on && font != fonts.end(); ++font) {
    RETURN_IF_FAILED(callback.OnFont(*font, go_on));
  }
  return S_OK;
}

}  // namespace zandrel
