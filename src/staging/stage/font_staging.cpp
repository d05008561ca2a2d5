/*
 * Finds out which fonts a server has, selects those of a map that must travel with the service,
 * and copies their files. `LoadServerFonts` runs a publishing tool on the server, at once or as a
 * job that is polled, and parses its answer into a set. `SelectFontsToStage` leaves out what is in
 * that set, and `CopyFontFiles` takes the files of a list of fonts into a folder.
 */
#include "staging/stage/font_staging.h"

#include <algorithm>

#include "platform/client/jobs/gp_server.h"
#include "platform/com/error_info.h"
#include "platform/framework/clock.h"
#include "platform/framework/text/text.h"

namespace zandrel::staging {
namespace {

constexpr char kPublishingTools[] = "System/PublishingTools";
constexpr char kAvailableFonts[] = "AvailableFonts";
constexpr Duration kPollInterval{500};
constexpr int kMaxPolls = 50;

// Must give the same three texts, in the same order, as `ParseAvailableFontsJSON` puts into the
// set, or no font would be found there.
ServerFontInfo ServerFontOf(const MapFont& font) {
  return {font.info.family_name, font.info.style_name, std::string(FontTypeName(font.info.type))};
}

// `relayed` lives in the caller and counts what was passed on already. If the first poll brings 3
// messages and the next brings 5, only the last 2 are passed on the second time.
void Relay(const std::vector<JobMessage>& job_messages, size_t& relayed, IGPMessages& messages) {
  for (; relayed < job_messages.size(); ++relayed) {
    const JobMessage& message = job_messages[relayed];
    if (message.IsError()) {
      messages.AddError(E_FAIL, message.description);
    } else if (message.type == JobMessageType::kWarning) {
      messages.AddWarning(message.description);
    } else {
      messages.AddMessage(message.description);
    }
  }
}

HRESULT FollowFontsJob(const GPServer& tools, IGPMessages& messages, std::string& text) {
  std::string job_id;
  RETURN_IF_FAILED(tools.SubmitJob(kAvailableFonts, {}, job_id));
  JobStatus status = JobStatus::kSubmitted;
  size_t relayed = 0;
  // Ends when the job does, or after 50 polls. Any status but success then counts as a failure,
  // also that of a job still running.
  for (int poll = 0; poll < kMaxPolls && IsUnderway(status); ++poll) {
    Sleep(kPollInterval);
    // Messages that cannot be fetched are skipped for this poll, since they are only for the user.
    // A status that cannot be fetched ends the wait.
    if (std::vector<JobMessage> job_messages; SUCCEEDED(tools.GetJobMessages(job_id, job_messages))) {
      Relay(job_messages, relayed, messages);
    }
    RETURN_IF_FAILED(tools.GetJobStatus(job_id, status));
  }
  if (status != JobStatus::kSucceeded) return Fail(E_FAIL, "The server did not list its fonts in time.");
  std::vector<GPData> values;
  RETURN_IF_FAILED(tools.GetJobResult(job_id, values, {"out_fonts"}));
  if (values.empty()) return Fail(E_FAIL, "The server listed no fonts.");
  text = ToText(values[0]);
  return S_OK;
}

}  // namespace

HRESULT ParseAvailableFontsJSON(std::string_view text, ServerFonts& fonts) {
  JsonValue json;
  RETURN_IF_FAILED(JsonValue::Parse(text, json));
  if (!json.AsArray()) return Fail(E_FAIL, "The server's fonts are not a list.");
  // Cleared only after the text has proved to be a list, so a bad answer leaves the caller's set
  // as it was.
  fonts.clear();
  for (const JsonValue& font : json.Elements()) {
    const JsonValue& family = font["familyName"];
    const JsonValue& style = font["styleName"];
    const JsonValue& type = font["fontType"];
    // An entry without all three texts is passed over and does not spoil the rest.
    if (!family.IsString() || !style.IsString() || !type.IsString()) continue;
    fonts.insert({family.Text(), style.Text(), type.Text()});
  }
  return S_OK;
}

HRESULT LoadServerFonts(const ServerConnectionName& server, IGPMessages& messages, ServerFonts& fonts) {
  if (server.IsEmpty()) return Fail(E_FAIL, "There is no server to ask for its fonts.");
  ServerConnection connection;
  GPServer tools;
  RETURN_IF_FAILED(ServerConnection::Open(server, connection));
  RETURN_IF_FAILED(GPServer::Open(connection, kPublishingTools, tools));
  JsonObject description;
  RETURN_IF_FAILED(connection.Rest().Get(tools.RestUrl(), description));
  std::string text;
  // The service itself tells how it runs: a synchronous one returns the values directly, any other
  // has to be followed as a job.
  if (description["executionType"].Text() == "kelmExecutionTypeSynchronous") {
    GPResult result;
    RETURN_IF_FAILED(tools.Execute(kAvailableFonts, {}, result));
    if (result.values.empty()) return Fail(E_FAIL, "The server listed no fonts.");
    text = ToText(result.values[0]);
  } else {
    RETURN_IF_FAILED(FollowFontsJob(tools, messages, text));
  }
  return ParseAvailableFontsJSON(text, fonts);
}

FontSelection SelectFontsToStage(const std::vector<MapFont>& fonts, const ServerFonts* server_fonts) {
  FontSelection selection;
  for (const MapFont& font : fonts) {
    // Its licence keeps it on this machine; the server draws with another font, as it would without a word.
    if (!font.IsEmbeddable()) continue;
    // Without a server list, every embeddable font counts as missing there. This check comes
    // before the one for Type 1, so `left_out_type1` is set only for a font that the server lacks.
    if (server_fonts && server_fonts->contains(ServerFontOf(font))) continue;
    if (font.IsType1()) {
      selection.left_out_type1 = true;
      continue;
    }
    if (std::ranges::find(selection.to_stage, font) == selection.to_stage.end()) selection.to_stage.push_back(font);
  }
  return selection;
}

HRESULT CopyFontFiles(const std::vector<MapFont>& fonts, const FileSystemPath& folder, bool& all_copied) {
  all_copied = true;
  for (const MapFont& font : fonts) {
    for (const FileSystemPath& file : font.files) {
      FileSystemPath target;
      // "Arial.TTF" becomes "font_arial.ttf". A file that fails is only noted in `all_copied` and
      // the others still follow, so the result is S_OK and the caller must look at the flag.
      if (FAILED(folder.Child("font_" + ToLower(file.FileName()), target)) || FAILED(file.CopyTo(target))) {
        ClearErrorInfo();
        all_copied = false;
      }
    }
  }
  return S_OK;
}

}  // namespace zandrel::staging
