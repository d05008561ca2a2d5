#pragma once

#include <string>
#include <string_view>

#include "platform/framework/files/file_system_path.h"

namespace zandrel {

inline constexpr int kThumbnailWidth = 200;
inline constexpr int kThumbnailHeight = 133;
inline constexpr int kThumbnailQuality = 75;

// Draws a map of a document at its initial extent, widened to the thumbnail's shape, on white, and writes it as a JPEG
// of quality 75. The empty name is the document's default map. Layers whose data cannot be opened are left out.
HRESULT DrawThumbnail(const FileSystemPath& document, std::string_view map_name, const FileSystemPath& jpeg);

// A PNG or JPEG picture encoded again: as a PNG, or as a JPEG of quality 75.
HRESULT PictureAsPng(std::string_view picture, std::string& png);
HRESULT PictureAsJpeg(std::string_view picture, std::string& jpeg);

}  // namespace zandrel
