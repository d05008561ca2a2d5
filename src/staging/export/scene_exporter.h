#pragma once

#include <string>

#include "featureservices/exporters/fs_data_exporter.h"

namespace zandrel {

// Exports the first layer of a scene service as a scene layer package: the layer, its nodes and their resources, as
// the service serves them, in a Zip archive whose entries are stored without compression. JSON documents are gzipped;
// binary resources are kept as they come. The package is "<output folder>.slpk", and is uploaded to the export item
// that the options' "portalInfo" names.
class SceneExporter final : public FSDataExporter {
 public:
  using FSDataExporter::FSDataExporter;

  // Packages above this size go to the portal in parts.
  static constexpr int64_t kSingleUploadLimit = 209715200;

  // Exports without the checks of `ExportData`: `output_path` is that of `ExportData`.
  HRESULT Export(const FileSystemPath& output_path, const JsonObject& options);

 private:
  HRESULT DoExportFS(ExportTableList& list) override;
  HRESULT DoExportSceneService() override;

  HRESULT ExportFirstLayer();
  HRESULT WriteLayerPackage(const std::string& layer_url);
  HRESULT WriteNode(const std::string& node_url, const FileSystemPath& node_folder);
  HRESULT WriteSharedResource(const std::string& node_url, const FileSystemPath& node_folder) const;
  HRESULT WriteFeatures(const JsonObject& node, const std::string& node_url, const FileSystemPath& node_folder) const;
  HRESULT WriteBinaryResources(const JsonObject& node, const std::string& node_url,
                               const FileSystemPath& node_folder) const;
  HRESULT WriteChildren(const JsonObject& node, const std::string& node_url, const FileSystemPath& node_folder);
  HRESULT UploadPackage(const FileSystemPath& package) const;

  int node_count_ = 0;
};

}  // namespace zandrel
