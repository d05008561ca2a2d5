#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "module/tool.h"
#include "platform/framework/data/json.h"
#include "platform/framework/diagnostics/server_logger.h"
#include "platform/geodatabase/workspace.h"

// The frame of the data-management tools that a feature service runs as jobs: three JSON texts in, one JSON text out.
namespace zandrel {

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
  bool privileges = false;  // Required: a request context without them is answered with GDB_E_NO_PRIVILEGES.
  bool service_url = false;
};

struct RequestInput {
  JsonObject service_properties;
  JsonObject client_request;
  JsonObject request_context;
  RequestIdentity identity;
};

// A request tool's run, in its order: the three texts are read as JSON objects, the tool reads its own members, the
// identity of who asks goes into the server environment for the run, the workspace of the service is opened, the tool
// works, and its members follow `"success": true` in `out_results`. From the reading on, a failure is answered there
// with the error response (platform/geodatabase/json/error_response.h) and the run succeeds. A cancel seen after the
// work keeps the result, which may tell of saved edits, and the run fails with the cancel's code.
class RequestTool : public Tool {
 protected:
  RequestTool(IUnknown* outer, const ClassInfo& class_info, std::string_view name, std::string_view purpose,
              RequestNeeds needs = {});

  std::vector<ParameterDeclaration> Parameters() const override;

  // The tool's own members, from `input.client_request` and `input.service_properties`, before anything is opened.
  // GDB_E_INVALID_REQUEST for a required member that is missing or any member of the wrong kind.
  virtual HRESULT ReadRequest(const RequestInput& input) = 0;
  // The tool's work on the service's workspace. It undoes what it started before it returns a failure.
  virtual HRESULT Work(const RequestInput& input, Workspace& workspace, ITrackCancel* cancel, IGPMessages& messages,
                       JsonObject& result) = 0;

  // "<class name>::Execute", for the tool's log lines.
  const ServerLogger& Log() const { return log_; }

 private:
  HRESULT Run(IArray& values, ITrackCancel* cancel, IGPEnvironmentManager& env, IGPMessages& messages) final;
  HRESULT Answer(IArray& values, ITrackCancel* cancel, IGPMessages& messages);

  RequestNeeds needs_;
  std::string log_tag_;
  ServerLogger log_;
};

// Reads one of the three texts: empty is an object without members; anything else that is no JSON object is
// GDB_E_INVALID_REQUEST, naming `what`.
HRESULT ReadRequestObject(std::string_view text, std::string_view what, JsonObject& object);

// The identity's members; GDB_E_INVALID_REQUEST for one of the wrong kind. An absent one keeps its default.
HRESULT ReadRequestIdentity(const JsonObject& request_context, RequestNeeds needs, RequestIdentity& identity);

// Answers a request with the error response for `hr` in `out_results`.
void WriteJsonErrorResponse(IArray& values, HRESULT hr);

}  // namespace zandrel
