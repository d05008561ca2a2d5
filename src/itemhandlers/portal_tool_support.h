#pragma once

#include <string>

#include "platform/client/admin/server_admin.h"
#include "platform/framework/data/json.h"
#include "platform/geoprocessing/gp_function_base.h"
#include "resources/string_table.h"

// What the analyze, generate and publish tools of portal items share.
namespace zandrel {

// The standard validation, whose messages are handed out on success.
HRESULT PortalToolValidate(IArray& values, IGPEnvironmentManager& env, ComPtr<IGPMessages>& messages);

// The tool's administrative connection to the server that runs it. Nothing is logged.
HRESULT PortalToolSelfConnect(ServerAdmin& admin);

// Refuses the run with message 583 and the text: E_FAIL.
HRESULT RefuseRun(StringId reason, IGPMessages& messages);

// Options as they may be logged: "sourceUrl" without its query and user information, and no token or password.
std::string OptionsForLog(const JsonObject& options);
std::string OptionsForLog(std::string_view text);

}  // namespace zandrel
