/*
 * Runs one admin operation, given as a name and a JSON request, and hands back a JSON text. Run
 * passes the inputs to RunOperation, which opens the database that the request describes and lets
 * RunAdminRequest work on it. The response parameter and the time stamp are set only when all of
 * that succeeds. Failures are told through the message object along the way.
 */
#include "featureservices/admin/manage_feature_service.h"

#include "featureservices/admin/admin_request.h"
#include "featureservices/hosteddata/database_connection.h"
#include "featureservices/hosteddata/refusal.h"
#include "module/hosting/job_retry.h"
#include "platform/geodatabase/connection_string.h"

namespace zandrel {
namespace {

using ZandrelHelper::SetSyncToolsTimeStamp;
using ZandrelHelper::TimeStamp;

constexpr ParameterPosition kOperation{0, "operation"};
constexpr ParameterPosition kRequest{1, "request"};
constexpr ParameterPosition kResponse{2, "response"};

// The GeoPackage that the request's connection string names, when it is not there; empty otherwise. It is the
// caller's own text, which the caller may hear again.
std::string MissingDatabase(const JsonObject& info) {
  if (!info.Has("connectionString")) return {};
  // This runs after the open has failed, and the guard keeps the error info of that failure from
  // being replaced by the parsing.
  const PreservedErrorInfo preserved;
  PropertySet connection;
  // Only a plain file path goes on from here; a text that does not parse, a PostgreSQL connection
  // or a data store id gives no second message.
  if (FAILED(ParseConnectString(info["connectionString"].Text(), connection)) || IsPostgresConnection(connection) ||
      !DataStoreIdOf(connection).empty()) {
    return {};
  }
  const FileSystemPath database = connection[ConnectionProperty::kDatabase].Text();
  return database.IsEmpty() || database.Exists() ? std::string() : database.Text();
}

HRESULT OpenDatabase(const JsonObject& request, IGPMessages& messages, WorkspacePtr& workspace) {
  const std::optional<JsonObject> info = request["databaseConnectionInfo"].AsObject();
  if (!info) return ReportMissingProperty(messages, "DatabaseConnectionInfo");
  const HRESULT hr = OpenWorkspaceFromConnectionInfo(*info, messages, workspace);
  if (SUCCEEDED(hr)) return S_OK;
  // `reported` decides the result either way. A path that is not there only adds a second message,
  // so a mistyped file name can be told from a file that would not open.
  const HRESULT reported = ReportUnusableParameter(hr, messages);
  const std::string missing = MissingDatabase(*info);
  return missing.empty() ? reported : Refuse(messages, reported, "ERROR: The database '{}' does not exist.", missing);
}

HRESULT RunOperation(IArray& values, IGPMessages& messages, std::string& response) {
  if (!HasValue(values, kOperation) || !HasValue(values, kRequest)) {
    return ReportUnusableParameter(E_INVALIDARG, messages);
  }
  JsonObject request;
  IgnoreFailure(JsonObject::Parse(GetTextValue(values, kRequest), request));  // It then names no database.
  WorkspacePtr workspace;
  RETURN_IF_FAILED(OpenDatabase(request, messages, workspace));
  return RunAdminRequest({messages, *workspace}, GetTextValue(values, kOperation), request, response);
}

}  // namespace

std::vector<ParameterDeclaration> GPManageFeatureService::Parameters() const {
  return {
      {.at = kOperation, .display_name = StringId::kOperation},
      // Hidden, because its connection string can hold a password.
      {.at = kRequest, .display_name = StringId::kRequest, .type = GPDataType::kHiddenString},
      {.at = kResponse, .display_name = StringId::kResponse, .use = kDerivedOutput},
  };
}

HRESULT GPManageFeatureService::Run(IArray& values, ITrackCancel* cancel, IGPEnvironmentManager&,
                                    IGPMessages& messages) {
  std::string response;
  if (const HRESULT hr = RunOperation(values, messages, response); FAILED(hr)) return KeepToWhatWasSaid(hr, messages);
  SetValue(values, kResponse, response);
  SetSyncToolsTimeStamp(messages, TimeStamp::kLastUpdated);
  // RunOperation is not given `cancel`, so cancelling is looked at only here, after the changes
  // are made, and does not take them back.
  return CheckTrackCancel(cancel, messages);
}

}  // namespace zandrel
