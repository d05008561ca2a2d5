#pragma once

#include "featureservices/exporters/exporter_base.h"
#include "featureservices/exporters/output/layer_resources.h"
#include "featureservices/exporters/selection/export_table.h"

namespace zandrel {

// The base of the exporters of a service's data. It checks the caller's right, selects and names the tables, and hands
// them to the format's `DoExportFS`, which writes them and uploads the result.
class FSDataExporter : public ExporterBase {
 public:
  using ExporterBase::ExporterBase;

  // `output_path` is where a format that is zipped puts its archive. The same path without its extension becomes the
  // output folder, which must not exist yet, and stays afterwards. docs/exporting-data.md describes the options.
  HRESULT ExportData(const FileSystemPath& output_path, const JsonObject& options, ExportFormatCode format);

 protected:
  virtual HRESULT DoExportFS(ExportTableList& list) = 0;
  virtual HRESULT DoExportSceneService();

  LayerResources ServiceLayers() const;
  // "<service name><extension>" in the output folder.
  HRESULT OutputFileOfService(std::string_view extension, FileSystemPath& file) const;

  FileSystemPath output_folder_;
  SpatialReference target_reference_;  // Unknown unless the options ask for one.

 private:
  HRESULT ExportFeatureService();
  HRESULT ExportSceneService();
  HRESULT ReadTargetSpatialReference();
  HRESULT SelectMapServiceTables(ExportTableList& list) const;
  HRESULT SelectHostedServiceTables(ExportTableList& list) const;
  HRESULT GetZdsAdmin(JsonObject& document) const;
  HRESULT GetZdsServiceWorkspace(const JsonObject& document, WorkspacePtr& workspace) const;
  HRESULT PrefixDatasetsWithServiceName(bool& prefixed) const;
  std::string ServiceUrl() const;
};

}  // namespace zandrel
