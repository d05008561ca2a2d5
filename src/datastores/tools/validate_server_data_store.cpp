#include "datastores/tools/validate_server_data_store.h"

#include <algorithm>

#include "module/hosting/admin_connection.h"
#include "platform/com/error_info.h"
#include "platform/com/error_records.h"
#include "platform/framework/diagnostics/server_msg_mgr.h"
#include "platform/framework/files/file_system_scan.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/connection_string.h"
#include "platform/geodatabase/workspace.h"

namespace zandrel {
namespace {

constexpr ParameterPosition kDataStore{0, "in_dataStore"};
constexpr ParameterPosition kDataStoreType{1, "in_dataStoreType"};
constexpr ParameterPosition kServerCanAccess{2, "out_serverCanAccess"};

constexpr LogCode kValidationLog{78657};
constexpr std::string_view kClients[] = {"sqlserver", "postgresql", "oracle",  "hana",
                                         "bigQuery",  "snowflake",  "redshift"};

void Log(std::string_view tag, LogLevel level, std::string_view text) {
  ServerLogger(tag).LogMessage(level, kValidationLog, text);
}

std::string QuoteIfNeeded(const std::string& value) {
  const bool plain = value.find_first_of(";\"") == std::string::npos && Trim(value) == value;
  return plain ? value : '"' + ReplaceAll(value, "\"", "\"\"") + '"';
}

// Whether the server runs containerised, as its own administration says; outside a server it does not.
bool IsRunningInTarrowind() {
  ServerConnectionName name;
  ServerAdmin admin;
  if (FAILED(ZandrelHelper::GetInServerConnection(name)) || FAILED(ZandrelHelper::ConnectAsAdmin(name, admin))) {
    ClearErrorInfo();
    return false;
  }
  return admin.Connection().IsTarrowind();
}

std::string GetDbClient(std::string_view connection_string) {
  PropertySet properties;
  if (FAILED(ParseConnectString(connection_string, properties))) {
    ClearErrorInfo();
    return "";
  }
  return properties[ConnectionProperty::kDbClient].Text();
}

// Opens and at once closes a workspace with the factory of the class ID; one that we lack cannot be created.
HRESULT OpenWithFactory(const GUID& factory, const std::string& connection_string) {
  WorkspacePtr workspace;
  if (factory == kGvxWorkspaceFactory) {
    RETURN_IF_FAILED(Workspace::OpenFromString(connection_string, workspace, WorkspaceAccess::kReadOnly));
  } else if (factory == kSqlWorkspaceFactory) {
    RETURN_IF_FAILED(Workspace::OpenPostgres(connection_string, workspace));
  } else {
    return Fail(E_NOINTERFACE, "The workspace factory {} cannot be created.", ToString(factory));
  }
  return workspace ? S_OK : E_FAIL;
}

bool CanOpenWorkspace(const std::string& connection_string, const GUID& factory, IGPMessages* messages) {
  constexpr std::string_view kTag = "GPValidateServerDataStore::CanOpenWorkspace";
  Log(kTag, LogLevel::kProgress, "Attempting to connect with outer workspace factory.");
  Log(kTag, LogLevel::kDetail, MaskedConnectionString(connection_string));
  HRESULT hr = OpenWithFactory(factory, connection_string);
  if (FAILED(hr)) {
    Log(kTag, LogLevel::kProgress,
        "Connection with initial workspace factory failed. Falling back to trying with the SqlWorkspaceFactory.");
    // A copy: the fallback's attempt replaces the thread's error information, which GetErrorInfo refers to.
    // NOLINTNEXTLINE(performance-unnecessary-copy-initialization)
    const std::optional<ErrorInfo> first_failure = GetErrorInfo();
    const std::vector<std::string> first_records = GetErrorRecords();
    hr = OpenWithFactory(kSqlWorkspaceFactory, connection_string);
    // A string that the fallback cannot even read says nothing of the database: the first attempt's reason holds.
    if (hr == E_INVALIDARG && first_failure && !first_failure->description.empty()) {
      SetErrorInfo(first_failure);
      SetErrorRecords(first_records);
    }
  }
  if (SUCCEEDED(hr)) {
    Log(kTag, LogLevel::kProgress, "The connection was successful.");
    ClearErrorInfo();
    return true;
  }
  std::string text = GetErrorDescription();
  // What the database reports in parts is shown part by part, each on a line of its own when there are several.
  if (const std::vector<std::string> records = GetErrorRecords(); !records.empty()) {
    text.clear();
    for (const std::string& record : records) text += (records.size() > 1 ? "\n\t" : "") + record;
  }
  if (text.empty()) text = LoadString(StringId::kUnrecognizedDatabaseError);
  Log(kTag, LogLevel::kError, text);
  if (messages) messages->AddWarning(Message::kDataStoreUnreachable, text);
  IgnoreFailure(Fail(E_FAIL, "{}", text));
  return false;
}

HRESULT ValidateDataStore(std::string_view tag, std::string_view data_store, std::string_view type, bool& can_access,
                          IGPMessages* messages) {
  can_access = false;
  if (EqualsNoCase(type, "FILE_SHARE")) {
    Log(tag, LogLevel::kProgress, LoadString(StringId::kValidatingFileShare));
    // A folder that can be listed is reachable, even when it is empty.
    std::string first;
    bool found = false;
    const FileSystemPath folder(data_store);
    can_access = folder.IsDirectory() && SUCCEEDED(FirstFolderEntry(folder, first, found));
    ClearErrorInfo();
    return S_OK;
  }
  if (!EqualsNoCase(type, "CONNECTION_STRING")) return Fail(E_INVALIDARG, "There is no data store type '{}'.", type);

  Log(tag, LogLevel::kProgress, LoadString(StringId::kValidatingDatabase));
  std::string connection_string;
  GUID factory{};
  if (!GetConnectionParameters(data_store, connection_string, factory)) return E_FAIL;
  if (factory == kGvxWorkspaceFactory && IsRunningInTarrowind()) {
    const std::string client = GetDbClient(connection_string);
    const bool accepted = client.empty() || std::ranges::any_of(kClients, [&](std::string_view known) {
                            return ContainsNoCase(client, known);
                          });
    if (!accepted) {
      constexpr std::string_view kRefused = "The database type is not supported.";
      Log(tag, LogLevel::kError, kRefused);
      if (messages) messages->AddWarning(Message::kDataStoreUnreachable, kRefused);
      return S_OK;
    }
  }
  can_access = CanOpenWorkspace(connection_string, factory, messages);
  return S_OK;
}

}  // namespace

bool GetConnectionParameters(std::string_view input, std::string& connection_string, GUID& factory) {
  connection_string.clear();
  factory = kGvxWorkspaceFactory;
  if (input.empty()) return false;
  constexpr std::string_view kTag = "GPValidateServerDataStore::GetConnectionParameters";
  if (!ContainsNoCase(input, "ServerWksFac=")) {
    connection_string = std::string(input);
    Log(kTag, LogLevel::kProgress,
        "Using the Gvx workspace factory (No custom workspace factory in connection string).");
    return true;
  }
  PropertySet properties;
  if (FAILED(ParseConnectString(input, properties)) || properties.begin() == properties.end()) {
    ClearErrorInfo();
    return false;
  }
  std::vector<std::string> pairs;
  for (const auto& [name, value] : properties) {
    if (EqualsNoCase(name, "ServerWksFac")) {
      Log(kTag, LogLevel::kProgress, fmt::format("Custom workspace factory found: {}", value.Text()));
      factory = ParseGuid(Trim(value.Text())).value_or(GUID{});
      continue;
    }
    // A value that holds ";" or a quote keeps its quotes, so that a password is handed on whole.
    pairs.push_back(name + '=' + QuoteIfNeeded(value.Text()));
  }
  connection_string = Join(pairs, ";");
  return true;
}

std::string MaskedConnectionString(std::string_view connection_string) {
  PropertySet properties;
  if (SUCCEEDED(ParsePostgresKeywords(connection_string, properties))) {
    std::vector<std::string> keywords;
    for (const auto& [name, value] : properties) {
      keywords.push_back(name + '=' + (ContainsNoCase(name, "password") ? std::string("********") : value.Text()));
    }
    return Join(keywords, " ");
  }
  ClearErrorInfo();
  if (FAILED(ParseConnectString(connection_string, properties))) {
    ClearErrorInfo();
    return "(a connection string that cannot be read)";
  }
  std::vector<std::string> pairs;
  for (const auto& [name, value] : properties) {
    pairs.push_back(name + '=' +
                    (ContainsNoCase(name, "PASSWORD") ? std::string("********") : QuoteIfNeeded(value.Text())));
  }
  return Join(pairs, ";");
}

std::vector<ParameterDeclaration> GPValidateServerDataStore::Parameters() const {
  return {
      {.at = kDataStore, .display_name = StringId::kDataStore},
      {.at = kDataStoreType,
       .display_name = StringId::kDataStoreType,
       .domain = MakeValueListDomain("CONNECTION_STRING, FILE_SHARE")},
      {.at = kServerCanAccess,
       .display_name = StringId::kServerCanAccessDataStore,
       .use = kDerivedOutput,
       .type = GPDataType::kBoolean},
  };
}

HRESULT GPValidateServerDataStore::Run(IArray& values, ITrackCancel*, IGPEnvironmentManager&, IGPMessages& messages) {
  bool can_access = false;
  RETURN_IF_FAILED(ValidateDataStore("ValidateServerDataStore.Execute", GetTextValue(values, kDataStore),
                                     GetTextValue(values, kDataStoreType), can_access, &messages));
  SetValue(values, kServerCanAccess, can_access);
  return S_OK;
}

HRESULT GPValidateServerDataStore::ValidateAccess(std::string_view data_store, std::string_view type,
                                                  bool& can_access) {
  return ValidateDataStore("ValidateServerDataStore.ValidateAccess", data_store, type, can_access, nullptr);
}

HRESULT GPValidateServerDataStore::InternalQueryInterface(const GUID& iid, void** object) {
  return OfferInterface<IDataStoreValidator>(this, iid, object) ? S_OK : Tool::InternalQueryInterface(iid, object);
}

}  // namespace zandrel
