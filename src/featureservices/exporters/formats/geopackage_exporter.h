#pragma once

#include "featureservices/exporters/fs_data_exporter.h"

namespace zandrel {

// One GeoPackage, "<service>.gpkg". Rows that it refuses are counted in the log, and do not fail the export.
class GeoPackageExporter final : public FSDataExporter {
 public:
  using FSDataExporter::FSDataExporter;

 private:
  HRESULT DoExportFS(ExportTableList& list) override;

  HRESULT ExportToGeoPackage(const ExportTableList& list, FileSystemPath& file) const;
  HRESULT ExportDataset(const ExportTableList& list, const ExportTable& entry, Workspace& output) const;
};

}  // namespace zandrel
