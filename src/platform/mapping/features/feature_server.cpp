/*
 * Answers feature service requests by looking the operation up in a table and running it on a
 * request object that carries the transaction. The answer goes back embedded, or in an output file
 * with only its URL returned. The commit comes last, after the answer is complete, so a failure
 * anywhere before it leaves the edits undone. Failures are turned into an error object here and do
 * not reach the caller as an HRESULT.
 */
#include "platform/mapping/features/feature_server.h"

#include "platform/com/error_info.h"
#include "platform/framework/diagnostics/server_logger.h"
#include "platform/framework/text/text.h"
#include "platform/mapping/features/internal/operations.h"

namespace zandrel {
namespace {

constexpr ServerLogger kLog("FeatureServer");
// What a client is told of a fault of the server's own, whose description can name the server's files.
constexpr std::string_view kServerFault = "The server could not complete the request. Its log says why.";

constexpr struct Operation {
  std::string_view name;
  HRESULT (*run)(FeatureRequest&, JsonObject& answer);
  std::string_view url_member;  // Names the file, when the answer goes into one.
} kOperations[] = {
    {FeatureOperation::kApplyEdits, ApplyEdits, "URL"},
    {FeatureOperation::kCalculate, Calculate, "URL"},
    {FeatureOperation::kCreateReplica, CreateReplica, "URL"},
    {FeatureOperation::kExtractChanges, ExtractChanges, "resultUrl"},
    {FeatureOperation::kSynchronizeReplica, SynchronizeReplica, "URL"},
};

// The request keeps track of the file and deletes it if the commit is not reached or fails.
HRESULT MoveAnswerToFile(FeatureRequest& request, std::string_view url_member, JsonObject& answer) {
  FileSystemPath file;
  std::string url;
  RETURN_IF_FAILED(request.NameOutputFile(".json", file, url));
  RETURN_IF_FAILED(file.Write(answer.ToString()));
  answer = {{std::string(url_member), url}};
  return S_OK;
}

HRESULT Run(FeatureRequest& request, std::string_view name, JsonObject& answer) {
  std::string transport;
  RETURN_IF_FAILED(request.ReadChoice("transportType", {"embedded", "url"}, transport));
  for (const Operation& operation : kOperations) {
    if (!EqualsNoCase(operation.name, name)) continue;
    RETURN_IF_FAILED(operation.run(request, answer));
    // An operation that has already put its own URL in the answer is left as it is.
    if (transport == "url" && !answer.Has(operation.url_member)) {
      RETURN_IF_FAILED(MoveAnswerToFile(request, operation.url_member, answer));
    }
    return request.Commit();
  }
  return Fail(E_INVALIDARG, "A feature service has no operation '{}'.", name);
}

}  // namespace

HRESULT FeatureServer::Initialize(std::shared_ptr<const MapServer> map_server, PropertySet properties) {
  if (!map_server) return Fail(E_POINTER, "A feature server needs a map server.");
  // The members are set only after the activation succeeds, so a failed call leaves the server as
  // it was.
  RETURN_IF_FAILED(map_server->Activate());
  map_server_ = std::move(map_server);
  properties_ = std::move(properties);
  return S_OK;
}

JsonObject FeatureServer::HandleRequest(std::string_view capabilities, std::string_view resource,
                                        std::string_view operation, const JsonObject& input) const {
  const PreservedErrorInfo preserved;
  // Whatever an earlier call left behind must not be reported as the reason of this request's
  // failure.
  ClearErrorInfo();
  JsonObject answer;
  // The request lives only inside the lambda, so its edits are undone and its files deleted before
  // the failure is described below.
  const HRESULT hr = [&] {
    if (!map_server_) return Fail(E_UNEXPECTED, "The feature server has no map server.");
    FeatureRequest request(*map_server_, properties_, capabilities, resource, input);
    return Run(request, operation, answer);
  }();
  if (SUCCEEDED(hr)) return answer;
  const int code = ErrorCodeOf(hr);
  // Only faults of the server's own are logged. The client gets the fixed text for those, and the
  // real description for faults of the request.
  if (code == kServerError) kLog.LogErrorInfo(operation, hr);
  return {{"error",
           JsonObject{{"code", code},
                      {"message", "Unable to complete the operation."},
                      {"details", JsonArray{code == kServerError ? std::string(kServerFault) : DescribeFailure(hr)}}}}};
}

}  // namespace zandrel
