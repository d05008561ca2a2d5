#pragma once

#include "featureservices/exporters/fs_data_exporter.h"
#include "featureservices/exporters/output/scratch_geodatabase.h"

namespace zandrel {

// One workbook, "<service>.xlsx", with a sheet for each table. The stock tool TablesToExcelServer writes it from a
// scratch copy of the exported rows.
class ExcelExporter final : public FSDataExporter {
 public:
  using FSDataExporter::FSDataExporter;

 private:
  HRESULT DoExportFS(ExportTableList& list) override;

  HRESULT ExportExcelImpl(ExportTableList& list, FileSystemPath& workbook) const;
  HRESULT CreateTempFileGDB(ExportTableList& list, ScratchGeodatabase& scratch,
                            std::vector<FileSystemPath>& copies) const;
};

}  // namespace zandrel
