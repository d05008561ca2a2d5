#pragma once

#include <chrono>
#include <string>

#include "platform/client/http/rest_connection.h"

// The portal's publish road answers before the service is made. These follow the job that it started, by the service
// item's status.
namespace zandrel {

// A file to add to a user's content as an item.
struct FileItem {
  FileSystemPath file;
  std::string type;
  std::string title;  // The file's name when empty.
  std::string user = "admin";
};

// The item's ID, empty when the portal refused it.
HRESULT AddPortalFileItem(const RestConnection& rest, const std::string& sharing_url, const FileItem& item,
                          std::string& item_id);

// Asks for the item's status until it is "completed" or "failed", at most for `limit`, or as much longer as the build
// is slower, and gives it: {"status", "statusMessage"}. E_FAIL when it is still processing then.
HRESULT AwaitItemStatus(const RestConnection& rest, const std::string& sharing_url, const std::string& item_id,
                        JsonObject& status, std::chrono::seconds limit = std::chrono::seconds(180));

// Posts to a user's publish road (".../sharing/rest/content/users/<user>/publish") and waits until the job that the
// answer names has ended. `published` is the answer. S_OK when the service item's status is "completed"; a failed
// publish is E_FAIL with the item's status message, the job's first error.
HRESULT PublishAndWait(const RestConnection& rest, const std::string& publish_url, RequestParameters parameters,
                       JsonObject& published);

// The user's CSV `text` added as an item, analyzed, and published as the hosted feature service `name` with the
// publish parameters that the analysis suggests; waits as `PublishAndWait` does, whose answer `published` is.
HRESULT PublishCsvItem(const RestConnection& rest, const std::string& sharing_url, const std::string& user,
                       const std::string& name, const std::string& text, JsonObject& published);

}  // namespace zandrel
