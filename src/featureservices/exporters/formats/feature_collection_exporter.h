#pragma once

#include "featureservices/exporters/fs_data_exporter.h"
#include "platform/geodatabase/json/row_json.h"

namespace zandrel {

// One JSON document with the definition and the rows of each layer. The last layer comes first, as it is drawn first.
class FeatureCollectionExporter final : public FSDataExporter {
 public:
  using FSDataExporter::FSDataExporter;

 private:
  HRESULT DoExportFS(ExportTableList& list) override;

  HRESULT ExportToFeatureCollection(const ExportTableList& list, const FileSystemPath& file) const;
  HRESULT WriteLayer(const ExportTableList& list, const ExportTable& entry, const TextSink& sink) const;
  HRESULT ProjectLayerExtent(JsonObject& layer) const;
};

}  // namespace zandrel
