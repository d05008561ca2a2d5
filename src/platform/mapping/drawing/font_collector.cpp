/*
 * Finds the font files that a map's labels need. CollectMapFonts gathers the text symbols of the
 * layers, and ResolveFont asks fontconfig for the best match to each, then has FreeType read the
 * embedding permissions from the matched file. Fonts are compared after matching, so symbols that
 * lead to the same font yield one entry.
 */
#include "platform/mapping/drawing/font_collector.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <memory>

#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"

namespace zandrel {
namespace {

// Bits of the OS/2 table's fsType.
constexpr uint16_t kRestrictedLicense = 0x0002;
constexpr uint16_t kPreviewAndPrint = 0x0004;
constexpr uint16_t kEditable = 0x0008;
constexpr uint16_t kBitmapOnly = 0x0200;

// Takes the first value of the property, or empty text when there is none. The pattern owns the
// characters, so they are copied into a string that outlives it.
std::string TextOf(FcPattern* pattern, const char* name) {
  FcChar8* text = nullptr;
  return FcPatternGetString(pattern, name, 0, &text) == FcResultMatch ? reinterpret_cast<const char*>(text) : "";
}

FontType TypeOf(FcPattern* font) {
  const std::string format = TextOf(font, FC_FONTFORMAT);
  if (format == "CFF") return FontType::kPSOpenType;
  if (format == "Type 1") return FontType::kType1;
  if (format != "TrueType") return FontType::kUnspecified;
  // Fontconfig lists a font's OpenType layout tables as "otlayout:" entries, which tell an
  // OpenType font with TrueType outlines from a plain one.
  return Contains(TextOf(font, FC_CAPABILITY), "otlayout:") ? FontType::kTTOpenType : FontType::kTrueType;
}

uint16_t FsTypeOf(const FileSystemPath& file) {
  FT_Library library = nullptr;
  if (FT_Init_FreeType(&library) != 0) return 0;
  FT_Face face = nullptr;
  uint16_t flags = 0;
  if (FT_New_Face(library, file.Text().c_str(), 0, &face) == 0) {
    flags = FT_Get_FSType_Flags(face);
    // The face goes before the library it belongs to.
    FT_Done_Face(face);
  }
  FT_Done_FreeType(library);
  return flags;
}

void AddFontsOf(const std::vector<Layer>& layers, std::vector<TextSymbol>& symbols) {
  for (const Layer& layer : layers) {
    // A layer's own labels come before those of its sublayers, which fixes the order of the
    // collected fonts.
    for (const LabelClass& label : layer.labels) symbols.push_back(label.symbol);
    AddFontsOf(layer.layers, symbols);
  }
}

}  // namespace

bool MapFont::IsEmbeddable() const {
  if (fs_type & kBitmapOnly) return false;
  // A milder permission outweighs the restricted bit: 0x0002 alone gives false, 0x0006 gives true.
  // With 0x0200 set the answer is false whatever else is set.
  return !(fs_type & kRestrictedLicense) || (fs_type & (kPreviewAndPrint | kEditable));
}

HRESULT ResolveFont(const TextSymbol& symbol, MapFont& font) {
  const std::unique_ptr<FcPattern, void (*)(FcPattern*)> pattern(FcPatternCreate(), FcPatternDestroy);
  FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(symbol.font_family.c_str()));
  FcPatternAddString(pattern.get(), FC_STYLE, reinterpret_cast<const FcChar8*>(symbol.font_style.c_str()));
  // FcFontMatch expects both substitutions to have been made, the configuration's rules first and
  // then the defaults for what is still unset.
  FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern);
  FcDefaultSubstitute(pattern.get());
  FcResult result = FcResultNoMatch;
  const std::unique_ptr<FcPattern, void (*)(FcPattern*)> match(FcFontMatch(nullptr, pattern.get(), &result),
                                                               FcPatternDestroy);
  if (!match) return Fail(E_FAIL, "The system has no font for '{}'.", symbol.font_family);
  // The names come from the match, not the request, since fontconfig may answer with a substitute
  // of another family.
  MapFont found{.info = {TextOf(match.get(), FC_FAMILY), TextOf(match.get(), FC_STYLE), TypeOf(match.get())}};
  if (const std::string file = TextOf(match.get(), FC_FILE); !file.empty()) {
    found.files.emplace_back(file);
    found.fs_type = FsTypeOf(found.files.front());
    // A Type 1 font keeps its metrics beside its outlines.
    for (const char* extension : {".afm", ".pfm"}) {
      // For "a.pfb" this looks for "a.afm" and "a.pfm" in the same folder; the font file itself
      // stays first in the list.
      if (const FileSystemPath metrics = found.files.front().WithExtension(extension); metrics.IsFile()) {
        found.files.push_back(metrics);
      }
    }
  }
  font = std::move(found);
  return S_OK;
}

HRESULT CollectMapFonts(const Map& map, std::vector<MapFont>& fonts) {
  fonts.clear();
  std::vector<TextSymbol> symbols;
  AddFontsOf(map.layers, symbols);
  for (const TextSymbol& symbol : symbols) {
    MapFont font;
    // One font that cannot be resolved ends the collection, leaving in the list those found before
    // it.
    RETURN_IF_FAILED(ResolveFont(symbol, font));
    // Size and colour play no part: the same family and style at 10 and at 14 points give one
    // font.
    if (std::ranges::find(fonts, font) == fonts.end()) fonts.push_back(std::move(font));
  }
  return S_OK;
}

}  // namespace zandrel
