#include "portal/tools/download_portal_item_data.h"

#include "module/hosting/admin_connection.h"
#include "platform/framework/diagnostics/server_msg_mgr.h"
#include "platform/framework/files/temp_folder.h"
#include "platform/framework/text/text.h"
#include "platform/framework/text/url.h"
#include "portal/client/url_guard.h"

namespace zandrel {
namespace {

constexpr ParameterPosition kSourceUrl{0, "sourceUrl"};
constexpr ParameterPosition kFileName{1, "fileName"};
constexpr ParameterPosition kUploadItemId{2, "tvxUploadItemId"};

constexpr ServerLogger kLog{"DownloadPortalItemData.Execute"};

HRESULT Refuse(StringId reason, IGPMessages& messages) {
  messages.AddError(Message::kExecutionFailed, LoadString(reason));
  return E_FAIL;
}

HRESULT CheckIsItemDataUrl(std::string_view url) {
  const bool of_item =
      ContainsNoCase(url, "/sharing/rest/content/items/") || ContainsNoCase(url, "/sharing/content/items/");
  if (of_item && url.ends_with("/data")) return S_OK;
  constexpr std::string_view kReason = "The input url is not to a portal item data.";
  kLog.Error(kReason);
  return Fail(E_FAIL, kReason);
}

HRESULT Download(const std::string& url, const FileSystemPath& file, IGPMessages& messages) {
  RestConnection request;
  request.SetUrlGuard(PortalUtils::CheckUrlHostAllowed);
  const HRESULT hr = request.Download(url, file);
  return FAILED(hr) ? ServerMsgMgr(&messages, nullptr).ReportError(hr, kLog, Message::kDownloadFailed) : hr;
}

HRESULT UploadToServer(const FileSystemPath& file, std::string& item_id) {
  ServerConnectionName name;
  ServerAdmin admin;
  RETURN_IF_FAILED(ZandrelHelper::GetInServerConnection(name));
  RETURN_IF_FAILED(ZandrelHelper::ConnectAsAdminWithRetry(name, admin));
  const HRESULT hr = admin.Upload(file, item_id);
  if (FAILED(hr)) kLog.LogErrorInfo("UploadToServer", hr);
  return hr;
}

HRESULT Transfer(IArray& values, IGPMessages& messages) {
  const std::string url = GetTextValue(values, kSourceUrl);
  const std::string file_name = GetTextValue(values, kFileName);
  if (url.empty()) return Refuse(StringId::kInvalidItemDataUrl, messages);
  if (!FileSystemPath::IsPlainName(file_name) || Contains(file_name, ":"))
    return Refuse(StringId::kInvalidFileName, messages);

  kLog.LogMessage(LogLevel::kProgress, LogCode::kStep,
                  FormatString(StringId::kDownloadingItemData, UrlWithoutSecrets(url)));
  RETURN_IF_FAILED(CheckIsItemDataUrl(url));
  RETURN_IF_FAILED(PortalUtils::CheckUrlHostAllowed(url));

  TempFolder folder;
  RETURN_IF_FAILED(folder.Create());
  const FileSystemPath file = folder.Path() / file_name;
  RETURN_IF_FAILED(Download(url, file, messages));
  std::string item_id;
  RETURN_IF_FAILED(UploadToServer(file, item_id));

  SetValue(values, kUploadItemId, item_id);
  kLog.LogMessage(LogLevel::kProgress, LogCode::kStep, FormatString(StringId::kDownloadedItemData, item_id));
  ClearErrorInfo();
  return S_OK;
}

}  // namespace

std::vector<ParameterDeclaration> GPDownloadPortalItemData::Parameters() const {
  return {
      {.at = kSourceUrl, .display_name = StringId::kItemDataUrl},
      {.at = kFileName, .display_name = StringId::kItemFileName},
      {.at = kUploadItemId, .display_name = StringId::kUploadItemId, .use = kDerivedOutput},
  };
}

HRESULT GPDownloadPortalItemData::Run(IArray& values, ITrackCancel*, IGPEnvironmentManager&, IGPMessages& messages) {
  return Transfer(values, messages);
}

}  // namespace zandrel
