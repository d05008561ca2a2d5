#include "itemhandlers/portal_tool_support.h"

#include "module/hosting/admin_connection.h"
#include "platform/framework/diagnostics/message_table.h"
#include "platform/framework/text/url.h"
#include "portal/publishing/masked_log.h"

namespace zandrel {

HRESULT PortalToolValidate(IArray& values, IGPEnvironmentManager& env, ComPtr<IGPMessages>& messages) {
  ComPtr<IGPMessages> found = InternalValidate(values, env);
  if (!found) return E_FAIL;
  messages = std::move(found);
  return S_OK;
}

HRESULT PortalToolSelfConnect(ServerAdmin& admin) { return ZandrelHelper::GetInServerObjectManager(admin); }

HRESULT RefuseRun(StringId reason, IGPMessages& messages) {
  messages.AddError(Message::kExecutionFailed, LoadString(reason));
  return E_FAIL;
}

std::string OptionsForLog(const JsonObject& options) {
  JsonObject shown = options.Clone();
  if (const std::string url = shown["sourceUrl"].Text(); !url.empty()) shown.Set("sourceUrl", UrlWithoutSecrets(url));
  return MaskedForLog(shown);
}

std::string OptionsForLog(std::string_view text) {
  JsonObject options;
  if (text.empty() || FAILED(JsonObject::Parse(text, options))) return MaskedForLog(text);
  return OptionsForLog(options);
}

}  // namespace zandrel
