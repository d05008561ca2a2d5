#include "staging/stage/document_data.h"

#include <map>

#include "module/display_texts.h"
#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/connection_string.h"
#include "platform/geodatabase/workspace_factory.h"

namespace zandrel::staging {
namespace {

// The data of a document, gathered before any of it goes into the manifest.
class DocumentData {
 public:
  explicit DocumentData(std::vector<std::string>& dataset_ids) : dataset_ids_(dataset_ids) {}

  HRESULT Collect(const Layer& layer) {
    if (layer.type == LayerType::kGroup) {
      for (const Layer& child : layer.layers) RETURN_IF_FAILED(Collect(child));
      return S_OK;
    }
    const DataConnection& data = layer.data;
    if (data.connection_string.empty() && data.path.IsEmpty()) return S_OK;
    if (layer.type == LayerType::kRaster) return AddFile(data.path);
    return AddDataset(data);
  }

  void MoveInto(ServiceManifest& manifest) {
    for (const std::string& key : order_) manifest.databases.push_back(std::move(databases_.at(key)));
    for (FileElement& file : files_) manifest.files.push_back(std::move(file));
    for (FileElement& folder : folders_) manifest.folders.push_back(std::move(folder));
  }

 private:
  HRESULT OpenWorkspace(const DataConnection& data, WorkspacePtr& workspace) {
    const HRESULT hr = data.connection_string.empty() ? Workspace::Open(data.path, workspace)
                                                      : Workspace::OpenFromString(data.connection_string, workspace);
    if (FAILED(hr)) {
      return Fail(E_FAIL, "The workspace of '{}' cannot be opened: {}", WorkspaceText(data), DescribeFailure(hr));
    }
    return S_OK;
  }

  // Never the connection string, which may hold a password.
  static std::string WorkspaceText(const DataConnection& data) {
    return data.connection_string.empty() ? data.path.Text() : "an enterprise geodatabase";
  }

  HRESULT AddDataset(const DataConnection& data) {
    WorkspacePtr workspace;
    RETURN_IF_FAILED(OpenWorkspace(data, workspace));
    DatabaseElement* database = nullptr;
    RETURN_IF_FAILED(FindOrAddDatabase(data, *workspace, database));

    DatasetName found;
    const std::string name = data.dataset.empty() ? TableOfFile(data.path, workspace->Kind()) : data.dataset;
    if (FAILED(workspace->FindDataset(name, DatasetType::kAny, found)) || found.name.empty()) found.name = name;
    DatasetElement dataset;
    dataset.catalog_path = database->catalog_path + "/" + found.name;
    if (database->HasDataset(dataset.catalog_path)) return S_OK;
    dataset.id = NewElementId();
    dataset.name = ZandrelHelper::GetDatasetDisplayName(found.name, workspace.get(), false);
    dataset.in_package_name = dataset.name;
    dataset.type = static_cast<int>(found.type);
    dataset_ids_.push_back(dataset.id);
    database->datasets.push_back(std::move(dataset));
    return S_OK;
  }

  // A shapefile's table is named without its extension, a text file's with it.
  static std::string TableOfFile(const FileSystemPath& path, WorkspaceKind kind) {
    return kind == WorkspaceKind::kShapefile ? path.BaseName() : path.FileName();
  }

  HRESULT FindOrAddDatabase(const DataConnection& data, const Workspace& workspace, DatabaseElement*& element) {
    std::string connection_string = data.connection_string;
    if (connection_string.empty()) connection_string = "DATABASE=" + workspace.Path().Text();
    const std::string key = ToLower(data.connection_string.empty() ? workspace.Path().Text() : connection_string);
    if (const auto found = databases_.find(key); found != databases_.end()) {
      element = &found->second;
      return S_OK;
    }
    DatabaseElement database;
    database.id = NewElementId();
    database.by_reference = true;
    database.catalog_path = data.connection_string.empty() ? workspace.Path().Text() : connection_string;
    ZandrelHelper::GetWorkspaceDisplayPath(workspace.Path().Text(), database.name);
    database.in_package_name = database.name;
    database.source_factory = WorkspaceFactoryProgID(workspace.Kind());
    database.source_connection_string = connection_string;
    database.target_factory = database.source_factory;
    database.target_connection_string = connection_string;
    order_.push_back(key);
    element = &databases_.emplace(key, std::move(database)).first->second;
    return S_OK;
  }

  HRESULT AddFile(const FileSystemPath& path) {
    std::vector<FileElement>& list = path.IsDirectory() ? folders_ : files_;
    for (const FileElement& known : list) {
      if (known.catalog_path == path.Text()) return S_FALSE;
    }
    FileElement element;
    element.id = NewElementId();
    element.name = path.FileName();
    element.catalog_path = path.Text();
    element.in_package_name = element.name;
    list.push_back(std::move(element));
    return S_OK;
  }

  std::vector<std::string>& dataset_ids_;
  std::map<std::string, DatabaseElement> databases_;  // By the workspace's path or connection string.
  std::vector<std::string> order_;                    // Of the first use of each.
  std::vector<FileElement> files_;
  std::vector<FileElement> folders_;
};

}  // namespace

HRESULT RecordDocumentDataByReference(const MapDocument& document, ServiceManifest& manifest) {
  ManifestResource* resource = manifest.FirstResource();
  if (!resource) return Fail(E_FAIL, "The manifest has no document to record the data of.");
  std::vector<std::string> dataset_ids;
  DocumentData data(dataset_ids);
  for (const Map& map : document.maps) {
    for (const Layer& layer : map.layers) RETURN_IF_FAILED(data.Collect(layer));
    for (const Layer& table : map.tables) RETURN_IF_FAILED(data.Collect(table));
  }
  data.MoveInto(manifest);
  resource->dataset_ids = std::move(dataset_ids);
  return S_OK;
}

}  // namespace zandrel::staging
