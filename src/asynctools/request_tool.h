#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "asynctools/request_frame.h"
#include "asynctools/request_members.h"
#include "platform/com/error_info.h"
#include "platform/com/guid.h"
#include "platform/framework/data/json.h"
#include "platform/framework/diagnostics/server_logger.h"
#include "platform/geodatabase/errors.h"
#include "platform/geodatabase/workspace.h"

// The request tools of a feature service's data-management operations, on the request frame (request_frame.h).
//
// A tool derives from `RequestTool`, names what it reads of the request context in `RequestNeeds`, and supplies two
// steps: `ReadRequest`, which reads its own members with the `ReadRequestMember` functions before anything is opened,
// and `Work`, which acts on the service's workspace and adds its members to the result:
//
//   class GPPostVersionAsync final : public RequestTool {
//    public:
//     explicit GPPostVersionAsync(IUnknown* outer)
//         : RequestTool(outer, kClass, "Post", "Post a branch version",
//                       {.privileges = true, .service_url = true, .version = true, .start_stamp = false}) {}
//    private:
//     HRESULT ReadRequest(const RequestInput& input) override {
//       return ReadRequestMember(input.client_request, RequestKey::kSessionId, session_);
//     }
//     HRESULT Work(const RequestInput& input, Workspace& workspace, ITrackCancel* cancel, IGPMessages& messages,
//                  JsonObject& result) override;  // result.Set(RequestKey::kMoment, ...)
//     GUID session_;
//   };
//
// The frame writes the error response for every failure, the time stamps, and the identity of who asks into the
// server environment for the run only.
namespace zandrel {

class ServerEnvironmentOverrideScope;

// The codes of the request tools' error and warning lines, by which the feature service's administrators find them.
inline constexpr ServerLogger::Codes kRequestLogCodes{LogCode{17000}, LogCode{17001}, LogCode::kDetail};

// Who asks, from the request context. The privileges and the service URL are read only by the tools that need them.
struct RequestIdentity {
  bool is_service_owner = false;
  std::string logged_in_user;
  std::string service_name;
  std::optional<JsonArray> portal_privileges;
  std::string service_url;
};

// What a tool reads of the request context beyond the user, the owner flag and the service name.
struct RequestNeeds {
  bool privileges = false;  // Required: a request context without them is answered with `no_privileges`.
  bool service_url = false;
  // "versionGuid": the GUID's text without braces, which the frame puts around it; any other text, braced ones among
  // them, gives the zero GUID, by which no version is found.
  bool version = false;
  bool start_stamp = true;                           // "SubmittedTime" once who asks is in the server environment.
  FailureEnding refusal = FailureEnding::kAnswered;  // Of a request that `ReadRequest` refuses.
  HRESULT no_privileges = GDB_E_NO_PRIVILEGES;       // The network tools' clients know the refusal by another code.
  bool reads_client_request = true;                  // A tool that reads none takes any text, JSON or not.
  bool late_cancel_answered = false;                 // See `RequestFrameShape`.
};

struct RequestInput {
  JsonObject service_properties;
  JsonObject client_request;
  JsonObject request_context;
  RequestIdentity identity;
  GUID version_guid;  // When the tool reads it.
};

// A request tool's steps, in their order: the three texts are read as JSON objects, the tool reads its own members (a
// refusal ends as `RequestNeeds::refusal` says), the identity of who asks goes into the server environment for the
// run ("SubmittedTime", for the tools that stamp their start), the workspace of the service is opened, the tool works,
// and its members follow `"success": true` in `out_results` ("LastUpdatedTime"). From the identity on, a failure is
// answered with the error response (platform/geodatabase/json/error_response.h) and the run succeeds. A cancel seen
// after the work keeps the result, which may tell of saved edits, and the run fails with the cancel's code.
class RequestTool : public RequestFrame {
 protected:
  RequestTool(IUnknown* outer, const ClassInfo& class_info, std::string_view name, std::string_view purpose,
              RequestNeeds needs = {});

  // The tool's own members, from `input.client_request` and `input.service_properties`, before anything is opened.
  // GDB_E_INVALID_REQUEST for a required member that is missing or any member of the wrong kind.
  virtual HRESULT ReadRequest(const RequestInput& input) = 0;
  // The tool's work on the service's workspace. It undoes what it started before it returns a failure.
  virtual HRESULT Work(const RequestInput& input, Workspace& workspace, ITrackCancel* cancel, IGPMessages& messages,
                       JsonObject& result) = 0;

  // "<class name>::Execute", for the tool's log lines.
  const ServerLogger& Log() const { return log_; }
  // Makes a refusal of `ReadRequest` end the run with `hr` and no answer, whatever the tool's refusals are: some
  // clients know a few refusals by the run's failure alone.
  HRESULT RefuseUnanswered(HRESULT hr) {
    unanswered_ = true;
    return hr;
  }

 private:
  HRESULT Respond(IArray& values, ITrackCancel* cancel, IGPMessages& messages, JsonObject& result,
                  FailureEnding& ending) final;
  HRESULT ReadInput(IArray& values, RequestInput& input);
  HRESULT Serve(RequestInput& input, ITrackCancel* cancel, IGPMessages& messages, JsonObject& result);

  RequestNeeds needs_;
  bool unanswered_ = false;
  std::string log_tag_;
  ServerLogger log_;
};

// The identity's members; GDB_E_INVALID_REQUEST for one of the wrong kind. An absent one keeps its default.
HRESULT ReadRequestIdentity(const JsonObject& request_context, RequestNeeds needs, RequestIdentity& identity);

// Puts who asks into the server environment for the run. Every entry is set, to nothing where the tool has none, so
// that no entry of an earlier job of the same worker stays in force; the scope gives the environment back when it ends.
HRESULT PublishRequestIdentity(const RequestIdentity& identity, RequestNeeds needs,
                               ServerEnvironmentOverrideScope& scope);

}  // namespace zandrel
