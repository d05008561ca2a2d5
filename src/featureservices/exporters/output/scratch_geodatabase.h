#pragma once

#include <string_view>

#include "featureservices/exporters/selection/export_table.h"
#include "platform/framework/diagnostics/track_cancel.h"
#include "platform/framework/files/temp_folder.h"

namespace zandrel {

// A file geodatabase with the exported rows, which is deleted with this object.
class ScratchGeodatabase {
 public:
  // It will be "<name>.gdb", in a folder of its own below `parent`.
  ScratchGeodatabase(FileSystemPath parent, std::string_view name) : parent_(std::move(parent)), name_(name) {}

  // Makes it from the list's tables, their attachments and the relationships among them, and sets each table's
  // `validated_name`. An unknown `reference` leaves shapes as they are.
  HRESULT CopyDataToFileGDB(ExportTableList& list, const SpatialReference& reference, ITrackCancel* cancel);

  const FileSystemPath& Path() const { return path_; }

 private:
  FileSystemPath parent_;
  std::string name_;
  TempFolder folder_;
  FileSystemPath path_;
};

}  // namespace zandrel
