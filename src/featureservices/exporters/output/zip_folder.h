#pragma once

#include "platform/framework/files/file_system_path.h"

namespace zandrel {

enum class ZipRoot {
  kContents,  // The folder's files lie at the top of the archive.
  kFolder,    // The archive holds the folder itself.
};

enum class ZipCompression {
  kMaximum,
  kNone,  // Each file is stored as it is, so that a reader finds it at its offset.
};

// Packs the files below `folder`, replacing `archive`. A geodatabase's lock and timestamp files stay out.
HRESULT ZipFolder(const FileSystemPath& folder, const FileSystemPath& archive, ZipRoot root,
                  ZipCompression compression = ZipCompression::kMaximum);

}  // namespace zandrel
