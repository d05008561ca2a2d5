/*
 * Adds items to a portal and publishes them over REST, then polls the service item until the job
 * behind it has ended. PublishCsvItem chains the whole path: add the text, analyze it, and hand
 * the suggested parameters to PublishAndWait, which posts them and leaves the polling to
 * AwaitItemStatus. Request failures are passed up as HRESULTs, and the first one ends the chain.
 */
#include "support/portal_publishing.h"

#include <thread>

#include "platform/com/error_info.h"
#include "support/process.h"

namespace zandrel {

HRESULT AddPortalFileItem(const RestConnection& rest, const std::string& sharing_url, const FileItem& item,
                          std::string& item_id) {
  MultipartForm form;
  form.AddValuePart("title", item.title.empty() ? item.file.FileName() : item.title);
  form.AddValuePart("type", item.type);
  form.AddValuePart("f", "json");
  form.AddFilePart("file", item.file);
  JsonObject added;
  const HRESULT hr =
      rest.PostMultipart(sharing_url + "/content/users/" + item.user + "/addItem", std::move(form), added);
  // Set before the result is returned, so an ID that the caller's string held earlier is
  // overwritten on failure too.
  item_id = added["id"].Text();
  return hr;
}

HRESULT AwaitItemStatus(const RestConnection& rest, const std::string& sharing_url, const std::string& item_id,
                        JsonObject& status, std::chrono::seconds limit) {
  const std::chrono::milliseconds waited = SlowBuildBound(limit);
  const auto deadline = std::chrono::steady_clock::now() + waited;
  const std::string url = sharing_url + "/content/items/" + item_id + "/status";
  while (true) {
    RETURN_IF_FAILED(rest.Get(url, status));
    const std::string state = status["status"].Text();
    // "failed" also gives S_OK, since the wait itself succeeded; callers must look at the status,
    // as PublishAndWait does.
    if (state == "completed" || state == "failed") return S_OK;
    // Checked after the request, so the status is asked for at least once, even with a limit of
    // zero.
    if (std::chrono::steady_clock::now() > deadline) {
      return Fail(E_FAIL, "The item '{}' is still '{}' after {} ms.", item_id, state, waited.count());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

HRESULT PublishAndWait(const RestConnection& rest, const std::string& publish_url, RequestParameters parameters,
                       JsonObject& published) {
  RETURN_IF_FAILED(rest.Post(publish_url, std::move(parameters), published));
  // Only the first service of the answer is followed.
  const std::string item_id = published["services"].Elements()[0]["serviceItemId"].Text();
  if (item_id.empty()) return Fail(E_FAIL, "The publish answered no service item: {}", published.ToString());
  // Cuts ".../sharing/rest/content/users/admin/publish" down to ".../sharing/rest", the base that
  // AwaitItemStatus builds its item URL on.
  const std::string sharing_url = publish_url.substr(0, publish_url.find("/content/"));
  JsonObject status;
  RETURN_IF_FAILED(AwaitItemStatus(rest, sharing_url, item_id, status));
  if (status["status"].Text() == "failed") return Fail(E_FAIL, "{}", status["statusMessage"].Text());
  return S_OK;
}

HRESULT PublishCsvItem(const RestConnection& rest, const std::string& sharing_url, const std::string& user,
                       const std::string& name, const std::string& text, JsonObject& published) {
  const std::string user_url = sharing_url + "/content/users/" + user;
  JsonObject added;
  RETURN_IF_FAILED(rest.Post(user_url + "/addItem", {{"title", name}, {"type", "CSV"}, {"text", text}}, added));
  JsonObject analysis;
  RETURN_IF_FAILED(rest.Post(sharing_url + "/content/features/analyze",
                             {{"itemid", added["id"].Text()}, {"filetype", "csv"}}, analysis));
  JsonObject parameters = analysis["publishParameters"].Members();
  // Replaces just the name; the rest of what the analysis suggested is published as it stands.
  parameters.Set("name", name);
  return PublishAndWait(
      rest, user_url + "/publish",
      {{"itemId", added["id"].Text()}, {"filetype", "csv"}, {"publishParameters", parameters.ToString()}}, published);
}

}  // namespace zandrel
