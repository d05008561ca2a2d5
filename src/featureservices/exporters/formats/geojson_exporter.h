#pragma once

#include "featureservices/exporters/fs_data_exporter.h"
#include "platform/geodatabase/json/row_json.h"

namespace zandrel {

// One GeoJSON feature collection with the rows of all tables, the last table first, in WGS 84 unless asked otherwise.
class GeoJsonExporter final : public FSDataExporter {
 public:
  using FSDataExporter::FSDataExporter;

 private:
  HRESULT DoExportFS(ExportTableList& list) override;

  HRESULT ExportToGeoJson(const ExportTableList& list, const FileSystemPath& file);
  HRESULT WriteFeatures(const ExportTableList& list, const ExportTable& entry, const TextSink& sink,
                        int64_t& count) const;
};

}  // namespace zandrel
