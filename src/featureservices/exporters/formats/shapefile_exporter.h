#pragma once

#include "featureservices/exporters/fs_data_exporter.h"

namespace zandrel {

// A Zip archive with a shapefile for each table; a table without shapes gets empty polygons. Rows that a shapefile
// refuses are counted in the log, and do not fail the export.
class ShapefileExporter final : public FSDataExporter {
 public:
  using FSDataExporter::FSDataExporter;

 private:
  HRESULT DoExportFS(ExportTableList& list) override;

  HRESULT ExportToShapefile(const ExportTableList& list) const;
  HRESULT ExportDatasets(const ExportTableList& list) const;
};

}  // namespace zandrel
