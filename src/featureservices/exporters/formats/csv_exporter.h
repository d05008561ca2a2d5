#pragma once

#include "featureservices/exporters/fs_data_exporter.h"

namespace zandrel {
namespace kelmSevenZip {
class ZipWhileWriting;
}

// One comma-separated file for each table, with points as two columns (in WGS 84 unless asked otherwise) and without
// other shapes. The whole service is uploaded as a Zip archive; of a list of layers, only the first one's file is.
class CsvExporter final : public FSDataExporter {
 public:
  using FSDataExporter::FSDataExporter;

 private:
  HRESULT DoExportFS(ExportTableList& list) override;

  HRESULT ExportToCsv(ExportTableList& list, FileSystemPath& file, std::string_view& content_type) const;
  // Tells `zip`, if there is one, of each file that is whole.
  HRESULT WriteTables(ExportTableList& list, kelmSevenZip::ZipWhileWriting* zip) const;
  HRESULT WriteTable(const ExportTableList& list, ExportTable& entry, Workspace& output) const;
};

}  // namespace zandrel
