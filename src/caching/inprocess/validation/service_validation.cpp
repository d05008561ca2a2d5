#include "caching/inprocess/validation/service_validation.h"

#include <set>

#include "caching/inprocess/parameter_indices.h"
#include "platform/cooking/layer_folder.h"
#include "platform/framework/text/text.h"

namespace zandrel {

using namespace service_param;

HRESULT ServiceValidation::Run(IGPEnvironmentManager& env, ComPtr<IGPMessages>& messages) {
  messages_ = InternalValidate(values_, env);
  if (FAILED(UpdateServerName()) || FAILED(OpenMapService()) || FAILED(Update())) {
    ForgetMissingValuesThatWereFilled();
  } else {
    messages_ = InternalValidate(values_, env);
    RETURN_IF_FAILED(Check());
  }
  messages = messages_;
  return S_OK;
}

bool ServiceValidation::TakeAltered(int index) {
  const bool altered = Altered(index);
  PutAltered(values_, index, false);
  return altered;
}

bool ServiceValidation::Says(int index, std::string_view word) const {
  return EqualsNoCase(GetTextValue(values_, index), word);
}

void ServiceValidation::OfferAll(int index, const std::vector<std::string>& choices) {
  PutDomain(values_, index, MakeValueListDomain(choices));
  SetValue(values_, index, choices);
}

HRESULT ServiceValidation::Refuse(int index, Message error, HRESULT hr) {
  Mark(index, error);
  return hr;
}

HRESULT ServiceValidation::UpdateServerName() {
  const bool is_new_server = Altered(kServerName) && !Altered(kObjectName);
  const std::string host = GetTextValue(values_, kServerName);
  if (host.empty()) {
    if (is_new_server) {
      PutDomain(values_, kDataFrame, {});
      PutDomain(values_, kObjectName, {});
    }
    return S_OK;
  }

  if (const HRESULT hr = ConnectToHost(host, admin_.emplace()); FAILED(hr)) {
    return Refuse(kServerName, Message::kCannotConnect, hr);
  }
  if (!is_new_server) return S_OK;

  std::vector<std::string> names;
  if (FAILED(ListMapServices(names))) return Refuse(kServerName, Message::kCannotListServices);
  PutDomain(values_, kObjectName, MakeValueListDomain(names));
  PutAltered(values_, kObjectName, true);
  PutAltered(values_, kServerName, false);
  return S_OK;
}

HRESULT ServiceValidation::ListMapServices(std::vector<std::string>& names) const {
  std::vector<ServiceListEntry> services;
  RETURN_IF_FAILED(admin_->ListServices(services));
  for (const auto& [name, type] : services) {
    ServiceStatus status;
    if (type != ServiceType::kMapServer || FAILED(admin_->GetConfigurationStatus(name, type, status))) continue;
    if (status.started) names.push_back(name);
  }
  return S_OK;
}

HRESULT ServiceValidation::OpenMapService() {
  const std::string name = GetTextValue(values_, kObjectName);
  if (name.empty() && !Altered(kObjectName)) return S_OK;
  if (!admin_) return Refuse(kServerName, Message::kNoServerConnection);
  if (!admin_->Connection().IsAdministrator()) return Refuse(kObjectName, Message::kCannotAdministerServer);
  if (SUCCEEDED(service_.emplace().Open(*admin_, name))) return S_OK;

  service_.reset();
  OfferAll(kDataFrame, {});
  ClearWhatDependsOnService();
  return Refuse(kObjectName, Message::kCannotOpenMapService);
}

void ServiceValidation::ForgetMissingValuesThatWereFilled() {
  for (const GPMessage& message : messages_->All()) {
    if (message.code != static_cast<int>(Message::kValueRequired) || !message.parameter) continue;
    if (HasValue(values_, *message.parameter)) messages_->ClearParameter(*message.parameter);
  }
}

void ServiceValidation::ChooseDefaultDataFrame() {
  PutDomain(values_, kDataFrame, MakeValueListDomain(service_->DataFrameNames()));
  SetValue(values_, kDataFrame, service_->Server().DefaultMapName());
  PutAltered(values_, kDataFrame, true);
}

const MapServerInfo* ServiceValidation::FindDataFrame() const {
  const MapServerInfo* frame = nullptr;
  return service_ && SUCCEEDED(service_->Server().GetServerInfo(GetTextValue(values_, kDataFrame), frame)) ? frame
                                                                                                           : nullptr;
}

const MapServerInfo* ServiceValidation::FindDataFrameExactly() const {
  if (!service_) return nullptr;
  for (const MapServerInfo& frame : service_->Server().Maps()) {
    if (frame.map.name == GetTextValue(values_, kDataFrame)) return &frame;
  }
  return nullptr;
}

HRESULT ServiceValidation::UpdateThreadCount() {
  const std::string name = GetTextValue(values_, kObjectName);
  ServiceConfiguration configuration;
  ServiceStatus status;
  RETURN_IF_FAILED(admin_->GetConfiguration(name, ServiceType::kMapServer, configuration));
  if (FAILED(admin_->GetConfigurationStatus(name, ServiceType::kMapServer, status))) return S_OK;
  thread_ceiling_ = configuration.MaxInstances() - status.instances_in_use + 1;
  SetValue(values_, thread_count_index_, thread_ceiling_);
  return S_OK;
}

bool ServiceValidation::IsThreadCountAboveCeiling() const {
  return thread_ceiling_ > 0 && GetLongValue(values_, thread_count_index_).value_or(0) > thread_ceiling_;
}

bool ServiceValidation::LowerThreadCountToCeiling() {
  if (!IsThreadCountAboveCeiling()) return false;
  SetValue(values_, thread_count_index_, thread_ceiling_);
  return true;
}

void ServiceValidation::CheckDataFrameNames() {
  if (!service_) return;
  std::set<std::string> seen;
  for (const std::string& name : service_->DataFrameNames()) {
    if (!seen.insert(name).second) Mark(kDataFrame, Message::kDuplicateDataFrames);
  }
}

void ServiceValidation::CheckLayerNames(int index) {
  std::set<std::string, LessNoCase> folders;
  for (const std::string& name : GetStringList(values_, index)) {
    if (!folders.insert(LayerFolderName(name)).second) Mark(index, Message::kDuplicateLayers);
  }
}

void ServiceValidation::CheckThreadCount() {
  if (GetLongValue(values_, thread_count_index_).value_or(0) < 1 || IsThreadCountAboveCeiling()) {
    Mark(thread_count_index_, Message::kInvalidThreadCount);
  }
}

}  // namespace zandrel
