#include "staging/export/scene_exporter.h"

#include "featureservices/exporters/output/zip_folder.h"
#include "platform/com/error_info.h"
#include "platform/framework/files/gzip.h"
#include "platform/framework/text/text.h"
#include "portal/names.h"

namespace zandrel {
namespace {

constexpr ServerLogger kLog{"SceneExporter::Export"};

// A resource that a node lists: "./geometries/0" is kept as "geometries/0.bin.gz".
struct ResourceKind {
  std::string_view member;
  std::string_view folder;
  std::string_view extension;
  bool per_field;  // "./attributes/f_2/0" lies in the folder "attributes/f_2".
};

constexpr ResourceKind kBinaryResources[] = {
    {"geometryData", "geometries", ".bin.gz", false},
    {"attributeData", "attributes", ".bin.gz", true},
    {"textureData", "textures", ".bin", false},
};

// The names come from the service, and become the package's folders and the URLs that are fetched next.
HRESULT RefuseName(std::string_view text) {
  return Fail(E_FAIL, "The scene service refers to '{}', which is not one plain name below its node.", text);
}

// "<prefix><name>", where the name is one plain path component.
HRESULT NameAfter(std::string_view text, std::string_view prefix, std::string& name) {
  if (!text.starts_with(prefix) || !FileSystemPath::IsPlainName(text.substr(prefix.size()))) return RefuseName(text);
  name = text.substr(prefix.size());
  return S_OK;
}

// "./<folder>/<name>", or "./<folder>/<field>/<name>".
HRESULT ReadResourceHref(const JsonValue& element, const ResourceKind& kind, std::string& field, std::string& name) {
  if (!element["href"].IsString()) return Fail(E_FAIL, "A node lists its {} without an \"href\".", kind.member);
  const std::string href = element["href"].Text();
  const std::string prefix = fmt::format("./{}/", kind.folder);
  if (!href.starts_with(prefix)) return RefuseName(href);
  std::string rest = href.substr(prefix.size());
  if (kind.per_field) {
    const size_t slash = rest.rfind('/');
    if (slash == std::string::npos || !FileSystemPath::IsPlainName(rest.substr(0, slash))) return RefuseName(href);
    field = rest.substr(0, slash);
    rest = rest.substr(slash + 1);
  }
  if (!FileSystemPath::IsPlainName(rest)) return RefuseName(href);
  name = rest;
  return S_OK;
}

HRESULT WriteJsonFile(const JsonObject& json, const FileSystemPath& path, bool gzip) {
  const std::string text = json.ToString();
  return gzip ? WriteGzipFile(path.Text() + ".gz", text) : path.Write(text);
}

// Made when missing, and reused when there.
HRESULT MakeFolder(const FileSystemPath& folder) {
  if (folder.IsDirectory() || SUCCEEDED(folder.CreateDirectories())) return S_OK;
  return Fail(E_FAIL, "The folder '{}' of the scene package cannot be made.", folder.Text());
}

}  // namespace

HRESULT SceneExporter::Export(const FileSystemPath& output_path, const JsonObject& options) {
  output_path_ = output_path;
  output_folder_ = output_path.Parent() / output_path.BaseName();
  options_ = options;
  return DoExportSceneService();
}

HRESULT SceneExporter::DoExportFS(ExportTableList&) {
  return Fail(E_NOTIMPL, "A scene layer package holds a scene service, not tables.");
}

HRESULT SceneExporter::DoExportSceneService() {
  if (!EqualsNoCase(service_.type, ServiceType::kSceneServer)) {
    return Fail(E_INVALIDARG, "Only a scene service can be exported as a scene layer package.");
  }
  RETURN_IF_FAILED(ExportFirstLayer());
  const FileSystemPath package = output_folder_.Text() + ".slpk";
  kLog.Detail("Scene layer package written: {} ({} bytes).", package.Text(), package.FileSize());
  return UploadPackage(package);
}

HRESULT SceneExporter::ExportFirstLayer() {
  const std::string url = admin_.Connection().ServiceRestUrl(service_.FullName(), ServiceType::kSceneServer);
  JsonObject description;
  RETURN_IF_FAILED(admin_.Connection().Rest().Get(url, description));
  const JsonArray layers = description["layers"].Elements();
  if (layers.Size() < 1) return Fail(E_FAIL, "The scene service '{}' has no layer.", service_.FullName());
  const std::optional<int> id = layers[0]["id"].AsInt();
  if (!id) return Fail(E_FAIL, "The first layer of the scene service '{}' has no id.", service_.FullName());
  return WriteLayerPackage(fmt::format("{}/layers/{}", url, *id));
}

HRESULT SceneExporter::WriteLayerPackage(const std::string& layer_url) {
  const FileSystemPath stage = output_folder_ / "stage";
  if (FAILED(MakeFolder(output_folder_)) || FAILED(stage.CreateDirectory())) {
    return Fail(E_FAIL, "The scene package's folder '{}' cannot be made, or is there from before.", stage.Text());
  }
  JsonObject layer;
  RETURN_IF_FAILED(admin_.Connection().Rest().Get(layer_url, layer));
  RETURN_IF_FAILED(WriteJsonFile(layer, stage / "3dSceneLayer.json", true));

  const JsonValue& root_node = layer["store"]["rootNode"];
  if (!root_node.IsString()) return Fail(E_FAIL, "The scene layer's store names no root node.");
  std::string root;
  RETURN_IF_FAILED(NameAfter(root_node.Text(), "./nodes/", root));
  const FileSystemPath root_folder = stage / "nodes" / root;
  RETURN_IF_FAILED(MakeFolder(root_folder));
  RETURN_IF_FAILED(WriteNode(fmt::format("{}/nodes/{}", layer_url, root), root_folder));

  RETURN_IF_FAILED(WriteJsonFile({{"nodeCount", node_count_}}, stage / "metadata.json", false));
  node_count_ = 0;
  const FileSystemPath package = output_folder_.Text() + ".slpk";
  RETURN_IF_FAILED(ZipFolder(stage, package, ZipRoot::kContents, ZipCompression::kNone));
  return stage.DeleteTree();
}

HRESULT SceneExporter::WriteNode(const std::string& node_url, const FileSystemPath& node_folder) {
  RETURN_IF_FAILED(messages_.CheckTrackCancel());
  JsonObject node;
  RETURN_IF_FAILED(admin_.Connection().Rest().Get(node_url, node));
  RETURN_IF_FAILED(WriteJsonFile(node, node_folder / "3dNodeIndexDocument.json", true));
  if (node["sharedResource"].AsObject()) RETURN_IF_FAILED(WriteSharedResource(node_url, node_folder));
  RETURN_IF_FAILED(WriteFeatures(node, node_url, node_folder));
  RETURN_IF_FAILED(WriteBinaryResources(node, node_url, node_folder));
  RETURN_IF_FAILED(WriteChildren(node, node_url, node_folder));
  ++node_count_;
  return S_OK;
}

// A node may list a shared resource that the service does not have.
HRESULT SceneExporter::WriteSharedResource(const std::string& node_url, const FileSystemPath& node_folder) const {
  JsonObject shared;
  if (FAILED(admin_.Connection().Rest().Get(node_url + "/shared", shared))) {
    ClearErrorInfo();
    return S_OK;
  }
  RETURN_IF_FAILED(MakeFolder(node_folder / "shared"));
  return WriteJsonFile(shared, node_folder / "shared/sharedResource.json", true);
}

HRESULT SceneExporter::WriteFeatures(const JsonObject& node, const std::string& node_url,
                                     const FileSystemPath& node_folder) const {
  constexpr ResourceKind kFeatures{"featureData", "features", ".json", false};
  for (const JsonValue& element : node["featureData"].Elements()) {
    std::string field;
    std::string name;
    JsonObject features;
    RETURN_IF_FAILED(ReadResourceHref(element, kFeatures, field, name));
    RETURN_IF_FAILED(admin_.Connection().Rest().Get(fmt::format("{}/features/{}", node_url, name), features));
    RETURN_IF_FAILED(MakeFolder(node_folder / "features"));
    RETURN_IF_FAILED(WriteJsonFile(features, node_folder / "features" / (name + ".json"), true));
  }
  return S_OK;
}

HRESULT SceneExporter::WriteBinaryResources(const JsonObject& node, const std::string& node_url,
                                            const FileSystemPath& node_folder) const {
  for (const ResourceKind& kind : kBinaryResources) {
    for (const JsonValue& element : node[kind.member].Elements()) {
      std::string field;
      std::string name;
      RETURN_IF_FAILED(ReadResourceHref(element, kind, field, name));
      const std::string relative = field.empty() ? name : field + "/" + name;
      const FileSystemPath folder = field.empty() ? node_folder / kind.folder : node_folder / kind.folder / field;
      RETURN_IF_FAILED(MakeFolder(folder));
      RETURN_IF_FAILED(admin_.Connection().Rest().Download(fmt::format("{}/{}/{}", node_url, kind.folder, relative),
                                                           folder / (name + std::string(kind.extension))));
    }
  }
  return S_OK;
}

// A child's href leads from its parent: "../1" beside "root".
HRESULT SceneExporter::WriteChildren(const JsonObject& node, const std::string& node_url,
                                     const FileSystemPath& node_folder) {
  for (const JsonValue& child : node["children"].Elements()) {
    if (!child["id"].IsString() || !child["href"].IsString()) continue;
    std::string name;
    RETURN_IF_FAILED(NameAfter(child["href"].Text(), "../", name));
    if (!FileSystemPath::IsPlainName(child["id"].Text())) return RefuseName(child["id"].Text());
    const FileSystemPath folder = node_folder.Parent() / child["id"].Text();
    if (FAILED(folder.CreateDirectory())) {
      return Fail(E_FAIL, "The folder of the node '{}' cannot be made, or is there already.", child["id"].Text());
    }
    RETURN_IF_FAILED(WriteNode(node_url.substr(0, node_url.rfind('/') + 1) + name, folder));
  }
  return S_OK;
}

HRESULT SceneExporter::UploadPackage(const FileSystemPath& package) const {
  if (package.FileSize() <= kSingleUploadLimit) {
    return UpdatePortalItemDataTVX(ExportFormatCode::kScenePackage, package, kZipContentType);
  }
  if (options_.IsEmpty()) return Fail(E_UNEXPECTED, "A large scene package needs the export's options.");
  return UpdatePortalItemDataInParts(ExportFormatCode::kScenePackage, package);
}

}  // namespace zandrel
