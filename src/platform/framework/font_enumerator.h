#pragma once

#include <string>
#include <string_view>

#include "platform/com/unknown.h"

namespace zandrel {

enum class FontType { kUnspecified = 0, kTrueType = 1, kPSOpenType = 2, kTTOpenType = 3, kType1 = 4 };

// "Unspecified", "TrueType", "PSOpenType", "TTOpenType" or "Type1", as a server lists its fonts.
std::string_view FontTypeName(FontType type);

struct FontInfo {
  std::string family_name;
  std::string style_name;
  FontType type = FontType::kUnspecified;
};

struct IJNQFontEnumCallback : IUnknown {
  static constexpr GUID kIid = "{87B6E2DC-0C81-4A80-BFBE-5BB009AE0CDD}"_guid;

  virtual HRESULT OnFont(const FontInfo& font, bool& go_on) = 0;
};

// Reports each installed font, ordered by family, style and type: a family and style installed in two formats (a
// TrueType and a Type 1 file, say) is reported once in each.
HRESULT EnumerateFonts(IJNQFontEnumCallback& callback);

}  // namespace zandrel
