/*
 * Takes the configuration mapped from a service definition, adds it to the server and, unless it
 * asked to be stopped, starts it there. CreateConfiguration clones the definition's JSON, and the
 * later steps edit that one clone in turn: portal items, the configured state, then the paths into
 * the input folder. AddConfigurationByRoad chooses between a plain add, a Tarrowind add without a
 * Zip file and one with an uploaded Zip file; all three end in AddConfigurationLogged. The steps
 * share created_, which gives the input folder, notes that an add was sent and receives the
 * configuration read back from the server.
 */
#include "platform/com/error_info.h"
#include "platform/framework/clock.h"
#include "platform/framework/files/zip.h"
#include "platform/framework/settings/server_environment.h"
#include "portal/names.h"
#include "publishing/pipeline/internal/pipeline_log.h"
#include "publishing/pipeline/log_masking.h"
#include "publishing/pipeline/sd_publisher.h"
#include "publishing/sdmapping/pub_sd.h"

// The service's configuration on its way to the server: its portal items, added stopped and started afterwards, and in
// the containerised deployment with its input folder uploaded as a Zip file.
namespace zandrel {

using namespace pipeline;

namespace {

// Ends in a slash because the relative path is appended to it directly.
constexpr std::string_view kInputFolderPlaceholder = "${tolvarinput}/";
constexpr std::string_view kAddTag = "SDPublisher.CreateConfiguration.AddConfiguration";

void LogDocument(const ServerLogger& log, std::string_view what, const ServiceConfiguration& configuration) {
  // The level is tested first so that the document is built and masked only when it will be
  // logged.
  if (ServerLogger::WillLog(LogLevel::kDetail)) log.Detail("{}: {}", what, MaskedJsonText(configuration.ToDocument()));
}

// Replaces portalProperties as a whole. The items are cloned so that the configuration doesn't
// share an array with the caller, which may pass the replaced service's own list.
void SetPortalProperties(ServiceConfiguration& configuration, bool is_hosted, const JsonArray& items) {
  JsonObject json = configuration.Json();
  json.Set("portalProperties", JsonObject{{"isHosted", is_hosted}, {"portalItems", items.Clone()}});
}

}  // namespace

HRESULT SDPublisher::SetPortalItemsFromPublishOptions(ServiceConfiguration& configuration) const {
  if (!Options().hasServicesPortalInfo) return Fail(E_FAIL, "The publish options have no servicesPortalInfo.");
  JsonArray items;
  for (const JsonValue& entry : Options().servicesPortalInfo) {
    // Entries that aren't objects are skipped without failing; if none is left, an empty
    // portalItems array is still set.
    if (entry.GetKind() != JsonValue::Kind::kObject) continue;
    // The key changes its case on the way: {"itemId": "7f", "type": "X"} becomes {"itemID": "7f",
    // "type": "X"}, and other members of the entry are dropped.
    items.Add(JsonObject{{"itemID", entry["itemId"].Text()}, {"type", entry["type"].Text()}});
  }
  SetPortalProperties(configuration, true, items);
  return S_OK;
}

HRESULT SDPublisher::CreateConfiguration() {
  const ServerLogger log("SDPublisher::CreateConfiguration");
  LogStarting(log);
  if (!sd_mapping_) return Fail(E_UNEXPECTED, "The service definition has not been mapped.");
  ComPtr<ISDConfigurationMapping> mapping;
  RETURN_IF_FAILED(sd_mapping_->get_ConfigurationMapping(mapping));
  ServiceConfiguration* definition = nullptr;
  // A null mapping skips this call and leaves definition null, so both cases end in the failure
  // below.
  if (mapping) RETURN_IF_FAILED(mapping->get_Configuration(definition));
  if (!definition) return Fail(E_UNEXPECTED, "The service definition's mapping has no configuration.");

  RETURN_IF_FAILED(EnsureServerFolder());
  // A copy, which the server's answer replaces; the definition keeps what it said.
  ServiceConfiguration configuration(service_.folder, definition->Json().Clone());
  RETURN_IF_FAILED(PrepareConfigurationToSend(configuration));
  RETURN_IF_FAILED(AddConfigurationAndStart(configuration));

  ComPtr<ISDConfigurationMappingImpl> impl;
  // A mapping without this interface is passed over. The dereference relies on
  // AddConfigurationAndStart having succeeded, since that is where created_.configuration is set.
  // A failure from here on leaves a service that already exists on the server.
  if (SUCCEEDED(mapping->QueryInterface(ISDConfigurationMappingImpl::kIid, impl.Receive())) && impl) {
    RETURN_IF_FAILED(impl->putref_AuxiliaryObject(&*created_.configuration));
  }
  DoAfterCreateConfiguration();
  LogEnding(log);
  return S_OK;
}

HRESULT SDPublisher::EnsureServerFolder() const {
  bool folder_exists = false;
  RETURN_IF_FAILED(quellmere_admin_->FolderExists(service_.folder, folder_exists));
  if (!folder_exists && FAILED(quellmere_admin_->CreateFolder(service_.folder))) {
    return Fail(E_FAIL, "Failed to create service folder on the server.");
  }
  return S_OK;
}

// Order matters: portal properties set before DoUpdateConfiguration are there for it to see, and
// those set after it have the last word.
HRESULT SDPublisher::PrepareConfigurationToSend(ServiceConfiguration& configuration) {
  if (Options().publishedThroughPortal) {
    if (!Options().overwrite) {
      // Portal items are optional for a new service: a failure is dropped, and its error info
      // cleared so that it isn't taken for the cause of a later one.
      if (FAILED(SetPortalItemsFromPublishOptions(configuration))) ClearErrorInfo();
    } else if (replaced_.portal_items) {
      SetPortalProperties(configuration, true, *replaced_.portal_items);
    }
  }
  RETURN_IF_FAILED(DoUpdateConfiguration(configuration));
  // Only a replacement that kept its name gets the old items back here, and only when the server
  // reports an owning system URL.
  if (is_replacement_ && replaced_.portal_items && !replaced_.renamed &&
      !GetServerProperty(ServerProperty::kOwningSystemUrl).Text().empty()) {
    SetPortalProperties(configuration, false, *replaced_.portal_items);
  }
  return S_OK;
}

HRESULT SDPublisher::AddConfigurationAndStart(ServiceConfiguration& configuration) {
  const ServerLogger add_log(kAddTag);
  const ScopedMethodLogger scope(add_log, std::nullopt,
                                 {kAddConfigurationEnding, LoadString(StringId::kAddConfigurationEnding)});
  // The service never starts from inside the add: it goes to the server stopped, and is started afterwards.
  add_log.Detail("Change configuration status to stopped (if status=started)");
  JsonObject json = configuration.Json();
  // Must be read before the next line overwrites it. Any state but STOPPED, in any case, asks for
  // a start: "STARTED" gives true, "stopped" gives false.
  const bool start = !EqualsNoCase(json["configuredState"].Text(), "STOPPED");
  json.Set("configuredState", "STOPPED");

  add_log.Detail("Create the new service configuration");
  // An add whose answer is lost may still have made the service.
  created_.sent_configuration = true;
  RETURN_IF_FAILED(AddConfigurationByRoad(configuration, add_log));
  // A cancel here comes after the add, so it leaves with sent_configuration set and the service
  // already on the server.
  RETURN_IF_FAILED(CheckCancel(add_log));
  if (start) {
    Sleep(std::chrono::milliseconds(500));
    add_log.Detail("Start the configuration");
    // A failed start is only a warning: the publish goes on with the service added but not
    // started.
    if (FAILED(quellmere_admin_->StartConfiguration(service_.full_name, service_.type))) {
      if (msg_mgr_) msg_mgr_->AddWarning(Message::kServiceNotStarted);
      ServerMsgMgr::LogStepErrorAsWarning(ServerLogger("SDPublisher.CreateConfiguration.StartConfiguration"),
                                          "Start service");
    }
  }
  // The last look: from here on the service stands whole, and the publish runs to its end.
  RETURN_IF_FAILED(CheckCancel(add_log));
  add_log.Detail("Get the created service configuration (may differ from input configuration)");
  ServiceConfiguration created;
  RETURN_IF_FAILED(quellmere_admin_->GetConfiguration(service_.full_name, service_.type, created));
  created_.configuration = created;
  LogDocument(add_log, "Json returned by /admin/services after config was created", created);
  return S_OK;
}

HRESULT SDPublisher::AddConfigurationByRoad(ServiceConfiguration& configuration, const ServerLogger& add_log) {
  if (!is_tarrowind_) {
    return AddConfigurationLogged(add_log, configuration);
  }
  if (!DoNeedsZippedInputFolderInTarrowind()) {
    add_log.Detail("Not zipping the input folder.");
    if (const HRESULT hr = AddConfigurationToTarrowindWithoutZipping(configuration); FAILED(hr)) {
      add_log.Error("AddConfigurationToTarrowindWithoutZipping failed.");
      return hr;
    }
    return S_OK;
  }
  if (const HRESULT hr = AddConfigurationToTarrowind(configuration); FAILED(hr)) {
    add_log.Error("AddConfigurationToTarrowind failed.");
    return hr;
  }
  return S_OK;
}

// The choice rests on whether upload_id is present, not on its text: nullopt makes a plain add,
// any string an add with an upload. The caller gets the call's own result.
HRESULT SDPublisher::AddConfigurationLogged(const ServerLogger& log, const ServiceConfiguration& configuration,
                                            std::optional<std::string_view> upload_id) const {
  LogDocument(log, "Json passed to /admin/services/createService", configuration);
  const HRESULT hr = !upload_id ? quellmere_admin_->AddConfiguration(configuration)
                                : quellmere_admin_->AddConfigurationWithUpload(configuration, *upload_id);
  if (FAILED(hr)) log.Log(LogLevel::kError, kCreateCallFailed, "{}", LoadString(StringId::kCreateServiceCallFailed));
  return hr;
}

HRESULT SDPublisher::AddConfigurationToTarrowindWithoutZipping(ServiceConfiguration& configuration) {
  const ServerLogger log("SDPublisher::AddConfigurationToTarrowindWithoutZipping");
  LogStarting(log);
  // Without a Zip file only image services have this path updated; AddConfigurationToTarrowind
  // does it for every type.
  if (EqualsNoCase(service_.type, ServiceType::kImageServer)) {
    if (const HRESULT hr = DoUpdateGisResPathForTarrowind(configuration); FAILED(hr)) {
      log.Error("DoUpdateGisResPathForTarrowind failed.");
      return hr;
    }
  }
  RETURN_IF_FAILED(AddConfigurationLogged(log, configuration));
  LogEnding(log);
  return S_OK;
}

// The paths are rewritten and spare copies deleted before the folder is zipped, and the upload
// comes before the add, which needs its id.
HRESULT SDPublisher::AddConfigurationToTarrowind(ServiceConfiguration& configuration) {
  const ServerLogger log("SDPublisher::AddConfigurationToTarrowind");
  LogStarting(log);
  if (const HRESULT hr = DoUpdateGisResPathForTarrowind(configuration); FAILED(hr)) {
    log.Error("DoUpdateGisResPathForTarrowind failed.");
    return hr;
  }
  // The server unpacks the upload into an input folder of its own: paths into this one lead there.
  JsonObject properties = configuration.Json()["properties"].Members();
  // Walks a clone because the loop sets members of properties itself.
  for (const JsonMember& property : properties.Clone()) {
    const std::string relative = property.value.IsString()
                                     ? GetRelativePath(property.value.Text(), created_.input_folder.Text())
                                     : std::string();
    // With the input folder /srv/in, "/srv/in/data/a.gdb" becomes "${tolvarinput}/data/a.gdb",
    // while "/srv/other/a.gdb" and values that aren't strings are sent unchanged.
    if (!relative.empty() && FileSystemPath(property.value.Text()).IsWithin(created_.input_folder)) {
      properties.Set(property.name, std::string(kInputFolderPlaceholder) + relative);
    }
  }
  // Copies that were made only to be copied from need not travel.
  ComPtr<ISDMappingImpl> impl;
  if (sd_mapping_ && SUCCEEDED(sd_mapping_->QueryInterface(ISDMappingImpl::kIid, impl.Receive())) && impl) {
    if (const HRESULT hr = impl->DeleteByValueGdbs(); FAILED(hr)) {
      log.Warning("Failed to delete by value file gdbs. Input folder may be large.");
      log.LogErrorInfo("DeleteByValueGdbs", hr);
      ClearErrorInfo();
    }
  }
  FileSystemPath zip;
  if (const HRESULT hr = CompressSvcInputFolder(zip); FAILED(hr)) {
    log.Error("CompressSvcInputFolder failed.");
    return hr;
  }
  std::string upload_id;
  if (const HRESULT hr = UploadZippedInputFolder(zip, upload_id); FAILED(hr)) {
    log.Error("UploadZippedInputFolder failed.");
    return hr;
  }
  log.Detail("inputFolderUploadId is {}", upload_id);
  RETURN_IF_FAILED(AddConfigurationLogged(log, configuration, upload_id));
  LogEnding(log);
  return S_OK;
}

HRESULT SDPublisher::CompressSvcInputFolder(FileSystemPath& zip) {
  const ServerLogger log("SDPublisher::CompressSvcInputFolder");
  LogStarting(log);
  // Written beside the input folder, not inside it, so that the archive can't take itself in; the
  // GUID keeps names from colliding.
  const FileSystemPath path = created_.input_folder.Parent() / fmt::format("a{}.zip", PortalUtils::NewGuidString());
  // The entries begin with "extracted/": the server unpacks them into the service's own input folder.
  ZipWriter writer;
  RETURN_IF_FAILED(writer.Open(path));
  RETURN_IF_FAILED(writer.AddFolder(created_.input_folder));
  RETURN_IF_FAILED(writer.Commit());
  // Set only after Commit, so on failure the caller's path stays as it was.
  zip = path;
  LogEnding(log);
  return S_OK;
}

HRESULT SDPublisher::UploadZippedInputFolder(const FileSystemPath& zip, std::string& upload_id) const {
  return quellmere_admin_->Upload(zip, upload_id);
}

HRESULT SDPublisher::SaveReplicaDescriptionXml(ISDDatabaseMapping& database, const ReplicaDescription& description,
                                               const FileSystemPath& folder) {
  return PubSD::SaveReplicaDescriptionXml(database, description, folder);
}

}  // namespace zandrel
