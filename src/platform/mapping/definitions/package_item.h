#pragma once

#include "platform/framework/files/file_system_path.h"

namespace zandrel {

// Puts a thumbnail into a staged folder whose kelminfo/iteminfo.xml is written: as kelminfo/thumbnail/thumbnail.png,
// which the item information then names. A JPEG becomes a PNG. E_INVALIDARG for a file that is neither.
HRESULT WritePackageThumbnail(const FileSystemPath& staging_folder, const FileSystemPath& picture);

}  // namespace zandrel
