#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/framework/files/file_system_path.h"
#include "platform/framework/font_enumerator.h"
#include "platform/mapping/document/map_document.h"

namespace zandrel {

// A font as the system resolves a text symbol's family and style.
struct MapFont {
  FontInfo info;                      // The names and the type (0 to 4) of the font that is found.
  std::vector<FileSystemPath> files;  // What it is made of.
  uint16_t fs_type = 0;               // The embedding permissions of its OS/2 table.

  // Neither the restricted-licence bit stands alone, nor does the font allow only bitmaps.
  bool IsEmbeddable() const;
  bool IsType1() const { return info.type == FontType::kType1; }
  friend bool operator==(const MapFont& a, const MapFont& b) {
    return a.info.family_name == b.info.family_name && a.info.style_name == b.info.style_name &&
           a.info.type == b.info.type && a.files == b.files;
  }
};

// The font that would draw the symbol. E_FAIL when the system has none at all.
HRESULT ResolveFont(const TextSymbol& symbol, MapFont& font);

// The fonts of the labels of a map's layers at any depth, each once, in the order in which they are first used.
HRESULT CollectMapFonts(const Map& map, std::vector<MapFont>& fonts);

}  // namespace zandrel
