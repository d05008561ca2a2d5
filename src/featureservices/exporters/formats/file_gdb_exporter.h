#pragma once

#include "featureservices/exporters/fs_data_exporter.h"

namespace zandrel {

// A Zip archive that holds the file geodatabase "<service>.gdb", with attachments, relationships and metadata.
class FileGdbExporter final : public FSDataExporter {
 public:
  using FSDataExporter::FSDataExporter;

 private:
  HRESULT DoExportFS(ExportTableList& list) override;

  HRESULT ExportToFgdbImpl(ExportTableList& list) const;
  HRESULT CopyMetadata(const ExportTableList& list, const FileSystemPath& geodatabase) const;
};

}  // namespace zandrel
