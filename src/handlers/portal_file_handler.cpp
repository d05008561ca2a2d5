/*
 * Gives package and file handlers their shared ground: the connections to the server and the
 * portal, error texts, option reading, ZIP extraction and the adding of services. The stages of
 * publishing answer E_NOTIMPL here until a derived handler overrides them. The constructor sets up
 * the server administration only for an open connection, and CreatePortalConnection makes a portal
 * client only on a federated server. Either can thus be absent, and code that uses them has to
 * test for that first.
 */
#include "handlers/portal_file_handler.h"

#include <algorithm>
#include <string>
#include <utility>

#include "module/error_reporting.h"
#include "platform/com/error_info.h"
#include "platform/framework/diagnostics/message_table.h"
#include "platform/framework/settings/server_environment.h"
#include "platform/framework/text/text.h"
#include "portal/archive/archive_reader.h"

namespace zandrel {
namespace {

// A property that is missing, not text or empty counts as a stand-alone server.
bool RunningInAFederatedServer() {
  const Variant portal_url = GetServerProperty(ServerProperty::kOwningSystemPrivateUrl);
  return portal_url.IsString() && !portal_url.Text().empty();
}

}  // namespace

// is_tarrowind_ is read from the member, since the parameter `server` has been moved from by then.
// Members are initialized in the order of their declaration in the class, so server_connection_
// must stay declared before is_tarrowind_.
PortalFileHandler::PortalFileHandler(const ServerMsgMgr* messages, FileSystemPath work_folder, ServerConnection server)
    : work_folder_(std::move(work_folder)),
      server_connection_(std::move(server)),
      is_tarrowind_(server_connection_.IsTarrowind()),
      messages_(messages),
      verbose_log_(ServerLogger::WillLog(LogLevel::kDetail)) {
  if (server_connection_.IsOpen()) server_object_admin_.emplace(server_connection_);
}

PortalFileHandler::~PortalFileHandler() = default;

HRESULT PortalFileHandler::Analyze(const JsonObject&, const std::optional<PropertySet>&, JsonObject&) {
  return E_NOTIMPL;
}

HRESULT PortalFileHandler::Generate(const JsonObject&, const std::optional<PropertySet>&, std::string&) {
  return E_NOTIMPL;
}

HRESULT PortalFileHandler::Publish(const JsonObject&, const std::optional<PropertySet>&, JsonObject*, std::string&) {
  return E_NOTIMPL;
}

HRESULT PortalFileHandler::DoDeployPackage(const JsonObject&, const std::optional<PropertySet>&, JsonObject*,
                                           std::string&) {
  return E_NOTIMPL;
}

// Unlike the stages above, this is optional: a handler with nothing to change in the draft
// succeeds.
HRESULT PortalFileHandler::CustomizeServiceDraft(ServiceDraft&) { return S_OK; }

// Copies the time zone and daylight saving choice into the options under other names. Without
// options it returns S_FALSE, which still passes a SUCCEEDED test; without a time reference it
// changes nothing and returns S_OK.
HRESULT PortalFileHandler::ApplyDateFieldsTimeReference(const JsonObject& publish_parameters,
                                                        JsonObject* publish_options) {
  if (publish_options == nullptr) return S_FALSE;
  const std::optional<JsonObject> reference = publish_parameters["dateFieldsTimeReference"].AsObject();
  if (!reference) return S_OK;
  const std::string time_zone = (*reference)["timeZone"].Text();
  if (!time_zone.empty()) publish_options->Set("dateFieldsTimezoneID", time_zone);
  // The flag is stored as text, and false is stored as well; only a missing value leaves the
  // option unset.
  if (const std::optional<bool> daylight = (*reference)["respectDaylightSaving"].AsBool()) {
    publish_options->Set("dateFieldsRespectsDayLightSavingTime", *daylight ? "true" : "false");
  }
  return S_OK;
}

// Has three outcomes: E_FAIL for an empty name, S_OK with the first match in the set's order, and
// S_FALSE for no match. S_FALSE passes a SUCCEEDED test, so a caller must compare with S_OK before
// it uses `found`, which is otherwise unchanged.
HRESULT PortalFileHandler::FindDatasetName(const DatasetNameSet& names, std::string_view name, DatasetType type,
                                           HandlerDatasetName& found) const {
  if (name.empty()) return E_FAIL;
  for (const HandlerDatasetName& candidate : names) {
    if (candidate.name.type != type || !EqualsNoCase(candidate.name.name, name)) continue;
    found = candidate;
    return S_OK;
  }
  return S_FALSE;
}

// Success does not mean that there is a client: on a stand-alone server portal_client_ stays as it
// was. After a failed Initialize the object exists, so the result and not the pointer tells
// whether it can be used.
HRESULT PortalFileHandler::CreatePortalConnection() {
  static constexpr ServerLogger log("PortalFileHandler::CreatePortalConnection");
  if (!RunningInAFederatedServer()) {
    log.Detail("Runing on stand-alone server. PortalClient not initialized.");
    return S_OK;
  }
  portal_client_ = std::make_unique<PortalClient>();
  if (const HRESULT hr = portal_client_->Initialize(); FAILED(hr)) {
    log.Error("Failed to initialize portal client.");
    return hr;
  }
  return S_OK;
}

HRESULT PortalFileHandler::ReportError(HRESULT hr, std::string_view message) {
  return SetErrorInfo(hr, std::string(message));
}

HRESULT PortalFileHandler::SetErrorInfo(HRESULT hr, std::string message) {
  return ZandrelHelper::SetErrorDescription(hr, std::move(message));
}

// File type 2 gives "theData.csv", and 3 and 7 both give "theData.zip". A type outside the table
// returns E_UNEXPECTED and leaves `name` alone.
HRESULT PortalFileHandler::GetDataFileName(int file_type, std::string& name) {
  static constexpr std::pair<int, std::string_view> kExtensions[] = {
      {2, ".csv"}, {3, ".zip"}, {4, ".txt"}, {7, ".zip"}, {8, ".geodatabase"}};
  const auto* found = std::find_if(std::begin(kExtensions), std::end(kExtensions),
                                   [&](const auto& entry) { return entry.first == file_type; });
  if (found == std::end(kExtensions)) return E_UNEXPECTED;
  name = "theData" + std::string(found->second);
  return S_OK;
}

// The set comes into being with the first option found, so an empty optional means that neither
// was given. Any earlier content is dropped first, even when there are no options to read.
HRESULT PortalFileHandler::ReadGeocodeOptions(const JsonObject* publish_options,
                                              std::optional<PropertySet>& geocode_options) {
  geocode_options.reset();
  if (publish_options == nullptr) return S_FALSE;
  std::optional<PropertySet> found;
  // The token travels only inside the set; it is never logged.
  if (const std::string token = (*publish_options)["geocodeServiceToken"].Text(); !token.empty()) {
    found.emplace().Set("geocodeServiceToken", token);
  }
  // An explicit false is passed on too, and is enough to create the set without a token.
  if (const std::optional<bool> impersonate = (*publish_options)["impersonatePortalUser"].AsBool()) {
    if (!found) found.emplace();
    found->Set("impersonatePortalUser", *impersonate);
  }
  geocode_options = std::move(found);
  return S_OK;
}

// Adds the service as stopped and starts it in a second step, so that a failed start can be told
// from a failed addition. Only the failed addition is returned as an error.
HRESULT PortalFileHandler::AddServiceConfigurationAndStarting(const ServiceConfiguration* configuration) const {
  static constexpr ServerLogger log("PortalFileHandler::AddServiceConfigurationAndStarting");
  if (configuration == nullptr) return E_POINTER;
  if (!server_object_admin_) return Fail(E_FAIL, "The handler has no connection to the server.");
  // A copy: the caller's configuration keeps its state.
  JsonObject json;
  RETURN_IF_FAILED(JsonObject::Parse(configuration->Json().ToString(), json));
  // Read before the next line overwrites it. Any state but "STOPPED", including a missing one,
  // means that the service is to be started.
  const bool start = json["configuredState"].Text() != "STOPPED";
  json.Set("configuredState", "STOPPED");
  if (const HRESULT hr = server_object_admin_->AddConfiguration({configuration->Folder(), json}); FAILED(hr)) {
    log.Error("Create Service Configuration failed.");
    return hr;
  }
  if (!start) return S_OK;
  // Blocks the calling thread for half a second between adding and starting.
  Sleep(std::chrono::milliseconds(500));
  log.Detail("Start the configuration");
  const ServiceConfiguration added(configuration->Folder(), json);
  // The configuration exists by now, so a failed start becomes a warning and the method still
  // returns S_OK. messages_ may be null, and then only the log step is left.
  if (FAILED(server_object_admin_->StartConfiguration(added.Name(), added.Type()))) {
    if (messages_) messages_->AddWarning(Message::kServiceNotStarted);
    ServerMsgMgr::LogStepErrorAsWarning(log, "Start service");
  }
  return S_OK;
}

// Joins the sentence and the current error text, with the work folder cut out of paths: for the
// folder "/srv/w", "/srv/w/theData.csv" is shown as "theData.csv". Without a reason, Trim removes
// the space left at the end.
std::string PortalFileHandler::WithReason(std::string_view sentence) const {
  const std::string reason = ReplaceAll(GetErrorDescription(), work_folder_.Text() + "/", "");
  return Trim(std::string(sentence) + " " + reason);
}

// Refuses empty paths and a missing archive before the target folder is touched. A folder that
// exists is used as it is, with whatever it holds.
HRESULT PortalFileHandler::ExtractZip(const FileSystemPath& archive, const FileSystemPath& folder) const {
  static constexpr ServerLogger log("PortalFileHandler.ExtractZip");
  if (archive.IsEmpty() || folder.IsEmpty()) return E_INVALIDARG;
  if (!archive.Exists()) {
    log.Error("Archive file not found");
    return SetErrorInfo(E_UNEXPECTED, "Archive file not found.");
  }
  if (!folder.IsDirectory() && FAILED(folder.CreateDirectory())) {
    return SetErrorInfo(E_UNEXPECTED, "Unable to create target folder.");
  }
  kelmSevenZip::C7ZipReader reader;
  RETURN_IF_FAILED(reader.OpenArchive(archive));
  // The result is kept until the reader is closed, so the archive is closed after a failed
  // extraction too. Files extracted before the failure are not removed here.
  const HRESULT hr = reader.ExtractAll(folder);
  reader.Close();
  return hr;
}

}  // namespace zandrel
