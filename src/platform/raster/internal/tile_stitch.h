#pragma once

#include <vector>

#include "platform/framework/files/file_system_path.h"

namespace zandrel {

// The GeoTIFFs, bands of rows of one raster in order from the top, as one cloud-optimised GeoTIFF at `target`, their
// compressed tiles copied as they are: the first band's tags, with the whole raster's height and the copied tiles'
// places, before the tiles in row order, each with its size before it and its last 4 bytes after it. S_FALSE, and no
// file, when the bands cannot be put together so: when they are not tiled alike and compressed, hold more than one
// image, differ in a tag other than their height and place, or a band above the last ends within a row of tiles.
HRESULT StitchTiles(const std::vector<FileSystemPath>& bands, const FileSystemPath& target);

}  // namespace zandrel
