#include "server/services/scene_package.h"

#include "platform/com/error_info.h"
#include "platform/framework/files/gzip.h"
#include "server/state/server_site.h"

namespace zandrel::server {
namespace {

constexpr std::string_view kLayerDocument = "3dSceneLayer.json.gz";

HRESULT NoSuchResource() { return Fail(E_FILENOTFOUND, "There is no such resource."); }

// "nodes/<id>" and "nodes/<id>/shared" are documents inside folders of those names.
std::string DocumentOf(std::string_view path) {
  const size_t slash = path.find('/');
  if (path.starts_with("nodes/") && path.find('/', slash + 1) == std::string_view::npos) {
    return std::string(path) + "/3dNodeIndexDocument.json.gz";
  }
  if (path.starts_with("nodes/") && path.ends_with("/shared")) return std::string(path) + "/sharedResource.json.gz";
  return {};
}

}  // namespace

HRESULT ScenePackage::Open(const Service& service) {
  const FileSystemPath file = service.Property("filePath");
  if (!file.HasExtension(".slpk")) {
    return Fail(E_NOTIMPL, "This server serves a SceneServer only from a scene layer package (.slpk).");
  }
  name_ = service.Id().name;
  return package_.Open(file);
}

HRESULT ScenePackage::Describe(JsonObject& description) {
  JsonObject layer;
  RETURN_IF_FAILED(ReadJson(std::string(kLayerDocument), layer));
  if (!layer.Has("id")) layer.Set("id", 0);
  description = {
      {"currentVersion", kServerVersion}, {"serviceName", name_}, {"name", name_}, {"layers", JsonArray{layer}}};
  return S_OK;
}

HRESULT ScenePackage::SendResource(int layer_id, std::string_view path, Response& response) {
  JsonObject layer;
  RETURN_IF_FAILED(ReadJson(std::string(kLayerDocument), layer));
  if (layer["id"].AsInt().value_or(0) != layer_id) return NoSuchResource();
  if (path.empty()) return response.Send(layer);

  std::string entry = DocumentOf(path);
  if (entry.empty()) entry = FindEntry(path);
  if (entry.empty() || !package_.Find(entry)) return NoSuchResource();
  if (entry.ends_with(".json.gz") || entry.ends_with(".json")) {
    JsonObject json;
    RETURN_IF_FAILED(ReadJson(entry, json));
    return response.Send(json);
  }
  std::string bytes;
  RETURN_IF_FAILED(package_.Read(entry, bytes));
  return response.SendBytes(std::move(bytes), "application/octet-stream");
}

HRESULT ScenePackage::ReadJson(const std::string& entry, JsonObject& json) {
  std::string bytes;
  std::string text;
  if (!package_.Find(entry)) return NoSuchResource();
  RETURN_IF_FAILED(package_.Read(entry, bytes));
  if (entry.ends_with(".gz")) {
    RETURN_IF_FAILED(GunzipText(bytes, text));
  } else {
    text = std::move(bytes);
  }
  return JsonObject::Parse(text, json);
}

std::string ScenePackage::FindEntry(std::string_view path) const {
  const std::string prefix = std::string(path) + '.';
  for (const ZipEntry& entry : package_.Entries()) {
    if (!entry.is_folder && StartsWithNoCase(entry.name, prefix) &&
        entry.name.find('/', prefix.size()) == std::string::npos) {
      return entry.name;
    }
  }
  return {};
}

}  // namespace zandrel::server
