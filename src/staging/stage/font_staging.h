#pragma once

#include <set>
#include <string>
#include <vector>

#include "platform/client/admin/server_connection.h"
#include "platform/framework/diagnostics/gp_messages.h"
#include "platform/mapping/drawing/font_collector.h"

// Which fonts of a map travel with its service definition: those that the target server lacks and that may be
// embedded, but never a Type 1 font.
namespace zandrel::staging {

// A font as a server lists it. Two are the same font when all three names are equal, in case too.
struct ServerFontInfo {
  std::string family_name;
  std::string style_name;
  std::string type_name;  // "TrueType", "Type1" and so on.

  friend auto operator<=>(const ServerFontInfo&, const ServerFontInfo&) = default;
};
using ServerFonts = std::set<ServerFontInfo>;

// The JSON array of the task "AvailableFonts". An element without the three texts is left out.
HRESULT ParseAvailableFontsJSON(std::string_view text, ServerFonts& fonts);

// Runs "AvailableFonts" of System/PublishingTools on the server, at once or as a job that it follows for 25 s at
// most, relaying the job's messages once each.
HRESULT LoadServerFonts(const ServerConnectionName& server, IGPMessages& messages, ServerFonts& fonts);

struct FontSelection {
  std::vector<MapFont> to_stage;
  bool left_out_type1 = false;  // Which calls for the warning.
};

// `server_fonts` is null when every font is staged whatever the server has.
FontSelection SelectFontsToStage(const std::vector<MapFont>& fonts, const ServerFonts* server_fonts);

// Copies each file of the fonts beside the staged document, as "font_<file name>", the name in lower case. A file that
// cannot be copied is left out, and `all_copied` says so.
HRESULT CopyFontFiles(const std::vector<MapFont>& fonts, const FileSystemPath& folder, bool& all_copied);

}  // namespace zandrel::staging
