#pragma once

#include <string>
#include <string_view>

#include "platform/framework/data/json.h"

// The options of one publish of a service definition, as the publishing job receives them in `in_publish_options`.
namespace zandrel {

struct PublishOptions {
  JsonObject document;  // The whole document, as parsed.
  bool isBulkPublish = false;
  std::string dataStoreConnectionType;
  bool buildInitialCache = false;
  bool publishedThroughPortal = false;
  bool enableEditorTracking = false;
  bool preserveEditUsersAndTimestamps = false;
  bool tilesFromFeatures = false;
  bool wfsFromFeatures = false;
  bool vanuSceneFromFeatures = false;
  std::string sdFullPath;
  std::string sourceUrl;
  std::string targetFolder;
  // [{"type", "itemId"}], the portal items of the new service; empty unless publishing through a portal.
  JsonArray servicesPortalInfo;
  bool overwrite = false;
  std::string serviceItemId;
  std::string dateFieldsTimezoneID;
  std::string dateFieldsRespectsDayLightSavingTime;
  bool returnServiceUrls = true;
  int hostedDataFormat = 0;
  std::string bulkPubDatastoreId;
  bool allowQuarnelSD = false;
};

// An empty text keeps every default. E_INVALIDARG, with a sentence, for a text that is not a JSON object, for an
// option of the wrong kind, and for options that publishing through a portal requires and the text lacks.
HRESULT ParsePublishOptions(PublishOptions& options, std::string_view text);

// A JSON document of a publish (options, a configuration and its overwrite) with its secrets hidden, so that it may be
// logged: the values of members that name a password, a token or a connection string, passwords inside connection
// strings, and tokens in URLs.
std::string MaskedForLog(const JsonValue& document);
// The same for a text that may or may not be JSON.
std::string MaskedForLog(std::string_view text);

}  // namespace zandrel
