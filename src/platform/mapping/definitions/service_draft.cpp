#include "platform/mapping/definitions/service_draft.h"

#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/mapping/definitions/service_constants.h"

namespace zandrel {
namespace {

const Variant kNull;

// The member of the service that a name of a group stands for.
std::string_view ServiceMemberName(std::string_view name, DraftPropertyGroup group) {
  if (group == DraftPropertyGroup::kServiceInfo && EqualsNoCase(name, ServiceConstants::c_webCapabilities)) {
    return "capabilities";
  }
  return name;
}

JsonObject RequestToJson(const SharingRequest& request) {
  return {{"kind", request.kind},
          {"portalUrl", request.portal_url},
          {"serverUrl", request.server_url},
          {"serviceName", request.service_name},
          {"serviceTitle", request.service_title},
          {"item", request.item}};
}

HRESULT RequestFromJson(const JsonObject& json, SharingRequest& request) {
  SharingRequest read;
  std::optional<int> kind;
  RETURN_IF_FAILED(json.Read("kind", kind));
  read.kind = kind.value_or(SharingInfo::kNoKind);
  for (const auto& [name, field] : {std::pair{"portalUrl", &SharingRequest::portal_url},
                                    {"serverUrl", &SharingRequest::server_url},
                                    {"serviceName", &SharingRequest::service_name},
                                    {"serviceTitle", &SharingRequest::service_title},
                                    {"item", &SharingRequest::item}}) {
    std::optional<std::string> text;
    RETURN_IF_FAILED(json.Read(name, text));
    read.*field = text.value_or("");
  }
  request = std::move(read);
  return S_OK;
}

}  // namespace

ServiceDraft ServiceDraft::Create(std::string_view service_name, std::string_view folder, std::string_view type,
                                  ServerType server_type) {
  ServiceDraft draft;
  ServiceManifest& manifest = draft.manifest_;
  manifest.kind = ManifestKind::kDraft;
  manifest.server_type = server_type;
  manifest.id = NewElementId();
  manifest.resources.push_back({.name = std::string(service_name)});
  manifest.configurations.emplace_back(
      std::string(folder),
      JsonObject{
          {"serviceName", service_name}, {"type", type}, {"properties", JsonObject()}, {"extensions", JsonArray()}});
  return draft;
}

HRESULT ServiceDraft::Load(const FileSystemPath& path, ServiceDraft& draft) {
  JsonObject json;
  RETURN_IF_FAILED(JsonObject::ReadFile(path, json));
  return FromJson(json, draft);
}

HRESULT ServiceDraft::Save(const FileSystemPath& path) const {
  return path.Write(ToJson().ToString(JsonStyle::kIndented));
}

HRESULT ServiceDraft::FromJson(const JsonObject& json, ServiceDraft& draft) {
  ServiceDraft read;
  JsonObject manifest;
  RETURN_IF_FAILED(json.Require("manifest", manifest));
  RETURN_IF_FAILED(zandrel::FromJson(manifest, read.manifest_));
  std::optional<JsonObject> request;
  RETURN_IF_FAILED(json.Read("sharingRequest", request));
  if (request) RETURN_IF_FAILED(RequestFromJson(*request, read.request_.emplace()));
  draft = std::move(read);
  return S_OK;
}

JsonObject ServiceDraft::ToJson() const {
  JsonObject json{{"manifest", zandrel::ToJson(manifest_)}};
  if (request_) json.Set("sharingRequest", RequestToJson(*request_));
  return json;
}

const Variant& ServiceDraft::Property(std::string_view name, DraftPropertyGroup group) const {
  if (group == DraftPropertyGroup::kManifest) return manifest_.properties[name];
  const ServiceConfiguration* configuration = manifest_.FirstConfiguration();
  if (!configuration) return kNull;
  const JsonObject& service = configuration->Json();
  if (group == DraftPropertyGroup::kServiceProperties) return service["properties"][name];
  if (group == DraftPropertyGroup::kService || group == DraftPropertyGroup::kServiceInfo) {
    return service[ServiceMemberName(name, group)];
  }
  return kNull;
}

std::string ServiceDraft::TextProperty(std::string_view name, DraftPropertyGroup group) const {
  const Variant& value = Property(name, group);
  return value.IsString() ? value.Text() : "";
}

HRESULT ServiceDraft::SetProperty(std::string_view name, DraftPropertyGroup group, const Variant& value) {
  if (group == DraftPropertyGroup::kManifest) {
    manifest_.properties.Set(name, value);
    return S_OK;
  }
  ServiceConfiguration* configuration = manifest_.FirstConfiguration();
  if (!configuration) return Fail(E_FAIL, "The draft has no service configuration.");
  if (group == DraftPropertyGroup::kServiceProperties) {
    configuration->SetProperty(name, value);
  } else {
    JsonObject service = configuration->Json();
    service.Set(ServiceMemberName(name, group), value);
  }
  return S_OK;
}

void ServiceDraft::RemoveProperty(std::string_view name, DraftPropertyGroup group) {
  if (group == DraftPropertyGroup::kManifest) return manifest_.properties.Remove(name);
  ServiceConfiguration* configuration = manifest_.FirstConfiguration();
  if (!configuration) return;
  if (group == DraftPropertyGroup::kServiceProperties) return configuration->RemoveProperty(name);
  JsonObject service = configuration->Json();
  service.Remove(ServiceMemberName(name, group));
}

bool ServiceDraft::FillSharingInfo(SharingInfo& info) const {
  if (!request_) return false;
  info.kind = request_->kind;
  info.portal_url = request_->portal_url;
  info.server_url = request_->server_url;
  info.service_name = request_->service_name;
  info.service_title = request_->service_title;
  info.item = request_->item;
  return true;
}

}  // namespace zandrel
