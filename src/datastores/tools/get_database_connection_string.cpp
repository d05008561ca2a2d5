#include "datastores/tools/get_database_connection_string.h"

#include "module/hosting/admin_connection.h"
#include "platform/com/error_info.h"
#include "platform/framework/diagnostics/server_msg_mgr.h"
#include "platform/framework/settings/secrets.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/connection_string.h"

namespace zandrel {
namespace {

constexpr ParameterPosition kConnectionDataType{0, "in_connDataType"};
constexpr ParameterPosition kInputData{1, "in_inputData"};
constexpr ParameterPosition kOptions{2, "in_options"};
constexpr ParameterPosition kConnectionString{3, "out_connectionString"};

constexpr ServerLogger kLog{"GPGetDatabaseConnectionString::Execute"};
constexpr std::string_view kOnlyPlainForOleDb = "Only connection string output is supported for oledb.";

// An OLE DB connection string names its provider; the OLE DB factory only converts it, and opens nothing.
bool IsOleDbConnection(const PropertySet& properties) { return properties.Has("Provider"); }

std::string QuoteIfNeeded(const std::string& value) {
  const bool plain = value.find_first_of(";\"") == std::string::npos && Trim(value) == value;
  return plain ? value : '"' + ReplaceAll(value, "\"", "\"\"") + '"';
}

std::string OleDbConnectionString(const PropertySet& properties) {
  std::vector<std::string> pairs;
  for (const auto& [name, value] : properties) pairs.push_back(name + '=' + QuoteIfNeeded(value.Text()));
  return Join(pairs, ";");
}

// The connection string of an ".odc" file: the text of its odc:ConnectionString element.
HRESULT ReadOdcFile(const FileSystemPath& file, std::string& connection_string) {
  std::string content;
  RETURN_IF_FAILED(file.Read(content));
  constexpr std::string_view kOpen = "<odc:ConnectionString>";
  constexpr std::string_view kClose = "</odc:ConnectionString>";
  const size_t start = content.find(kOpen);
  const size_t end = start == std::string::npos ? start : content.find(kClose, start);
  if (end == std::string::npos) return Fail(E_FAIL, "The connection file holds no OLE DB connection string.");
  std::string text = content.substr(start + kOpen.size(), end - start - kOpen.size());
  for (const auto& [entity, character] :
       {std::pair{"&quot;", "\""}, {"&apos;", "'"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}}) {
    text = ReplaceAll(text, entity, character);
  }
  PropertySet properties;
  RETURN_IF_FAILED(ParseConnectString(text, properties));
  connection_string = OleDbConnectionString(properties);
  return S_OK;
}

}  // namespace

HRESULT ToQuotedValues(std::string_view connection_string, std::string& text) {
  PropertySet properties;
  RETURN_IF_FAILED(ParseConnectString(connection_string, properties));
  std::vector<std::string> pairs;
  for (const auto& [name, value] : properties) {
    if (name.empty() || value.Text().empty()) continue;
    pairs.push_back(fmt::format("{}=\"{}\"", name, ReplaceAll(value.Text(), "\"", "\"\"")));
  }
  text = Join(pairs, ";");
  return S_OK;
}

HRESULT ToJsonText(std::string_view connection_string, bool decrypt, std::string& text) {
  if (connection_string.empty()) return Fail(E_FAIL, "The connection string is empty.");
  PropertySet properties;
  RETURN_IF_FAILED(ParseConnectString(connection_string, properties));
  JsonObject json;
  for (const auto& [name, value] : properties) {
    if (decrypt && EqualsNoCase(name, ConnectionProperty::kEncryptedPassword)) {
      std::string password;
      RETURN_IF_FAILED(Encrypt::DecryptString(value.Text(), password));
      json.Set(ConnectionProperty::kPassword, password);
    } else {
      json.Set(name, value.Text());
    }
  }
  text = json.ToString();
  return S_OK;
}

std::vector<ParameterDeclaration> GPGetDatabaseConnectionString::Parameters() const {
  return {
      {.at = kConnectionDataType,
       .display_name = StringId::kConnectionDataType,
       .domain = MakeValueListDomain("CONNECTION_STRING, UPLOADED_CONNECTION_FILE_ID")},
      {.at = kInputData, .display_name = StringId::kConnectionData},
      {.at = kOptions, .display_name = StringId::kConnectionOptions, .use = kOptionalInput},
      {.at = kConnectionString, .display_name = StringId::kConnectionString, .use = kDerivedOutput},
  };
}

HRESULT GPGetDatabaseConnectionString::Run(IArray& values, ITrackCancel*, IGPEnvironmentManager& env,
                                           IGPMessages& messages) {
  ServerMsgMgr::LogGPJobId(kLog);
  if (const HRESULT hr = GetScratchWorkspace(env, scratch_folder_); FAILED(hr)) {
    kLog.LogErrorInfo("GetScratchWorkspace", hr);
    return hr;
  }
  if (const HRESULT hr = ReadParameters(values, messages); FAILED(hr)) {
    kLog.LogErrorInfo("ReadParameters", hr);
    return hr;
  }
  std::string output;
  RETURN_IF_FAILED(from_file_ ? FromUploadedFile(output) : FromConnectionString(input_, output));
  // The output alone may hold the password: it is never logged.
  SetValue(values, kConnectionString, output);
  return S_OK;
}

HRESULT GPGetDatabaseConnectionString::ReadParameters(IArray& values, IGPMessages& messages) {
  // Each run starts from the plain form: no earlier run's options may carry over and show a password.
  form_ = Form::kPlain;
  decrypt_ = false;
  const std::string kind = GetTextValue(values, kConnectionDataType);
  if (EqualsNoCase(kind, "CONNECTION_STRING")) {
    from_file_ = false;
  } else if (EqualsNoCase(kind, "UPLOADED_CONNECTION_FILE_ID")) {
    from_file_ = true;
  } else {
    return Fail(E_INVALIDARG, "The connection data type is neither CONNECTION_STRING nor UPLOADED_CONNECTION_FILE_ID.");
  }
  input_ = GetTextValue(values, kInputData);
  if (input_.empty()) return Fail(E_INVALIDARG, "No connection data is given.");

  const std::string text = GetTextValue(values, kOptions);
  if (text.empty()) return S_OK;
  JsonObject options;
  if (FAILED(JsonObject::Parse(text, options))) {
    messages.AddError(Message::kExecutionFailed, LoadString(StringId::kInvalidConnectionOptions));
    return E_FAIL;
  }
  if (options["useQuotedValues"].AsBool().value_or(false)) form_ = Form::kQuotedValues;
  if (options["asJson"].AsBool().value_or(false)) form_ = Form::kJson;
  if (form_ == Form::kJson) decrypt_ = options["decrypt"].AsBool().value_or(false);
  return S_OK;
}

HRESULT GPGetDatabaseConnectionString::ToForm(const std::string& connection_string, std::string& output) const {
  switch (form_) {
    case Form::kPlain:
      output = connection_string;
      return S_OK;
    case Form::kQuotedValues:
      return ToQuotedValues(connection_string, output);
    case Form::kJson:
      return ToJsonText(connection_string, decrypt_, output);
  }
  return E_UNEXPECTED;
}

HRESULT GPGetDatabaseConnectionString::FromConnectionString(std::string_view text, std::string& output) const {
  PropertySet properties;
  RETURN_IF_FAILED(ParseConnectString(text, properties));
  if (IsOleDbConnection(properties)) {
    if (form_ != Form::kPlain) return Fail(E_FAIL, "{}", kOnlyPlainForOleDb);
    output = OleDbConnectionString(properties);
    return S_OK;
  }
  // Our own form: a password given in the clear comes back encrypted.
  std::string normalised;
  RETURN_IF_FAILED(BuildConnectString(properties, normalised));
  return ToForm(normalised, output);
}

HRESULT GPGetDatabaseConnectionString::FromUploadedFile(std::string& output) const {
  FileSystemPath file;
  RETURN_IF_FAILED(ResolveUploadedFile(file));
  if (file.HasExtension(".odc")) {
    if (form_ != Form::kPlain) return Fail(E_FAIL, "{}", kOnlyPlainForOleDb);
    return ReadOdcFile(file, output);
  }
  std::string text;
  RETURN_IF_FAILED(file.Read(text));
  return FromConnectionString(Trim(text), output);
}

HRESULT GPGetDatabaseConnectionString::ResolveUploadedFile(FileSystemPath& file) const {
  ServerAdmin admin;
  RETURN_IF_FAILED(ZandrelHelper::GetInServerObjectManager(admin));
  UploadItem item;
  RETURN_IF_FAILED(admin.GetUpload(input_, item));
  if (!FileSystemPath::IsPlainName(item.file_name)) return Fail(E_FAIL, "The upload '{}' names no file.", input_);
  if (admin.Connection().CopiesUploads()) {
    if (scratch_folder_.IsEmpty()) return Fail(E_FAIL, "There is no scratch folder to copy the upload into.");
    RETURN_IF_FAILED(scratch_folder_.CreateDirectories());
    file = scratch_folder_ / item.file_name;
    return admin.DownloadUpload(input_, file);
  }
  file = FileSystemPath(item.path_on_server) / item.file_name;
  return S_OK;
}

}  // namespace zandrel
