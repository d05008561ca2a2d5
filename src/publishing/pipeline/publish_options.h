#pragma once

#include <string>
#include <string_view>

#include "platform/com/hresult.h"
#include "platform/framework/data/json.h"

namespace zandrel {

// What the caller of a publish asks for beyond the definition itself, from the options text of the publishing task.
// Every text is empty and every flag false but where a default is given.
struct PublishOptions {
  JsonObject document;  // The options as given.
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
  JsonArray servicesPortalInfo;  // Of {"type", "itemId"}; empty when absent.
  bool hasServicesPortalInfo = false;
  bool overwrite = false;
  std::string serviceItemId;
  std::string dateFieldsTimezoneID;
  std::string dateFieldsRespectsDayLightSavingTime;
  bool returnServiceUrls = true;
  int hostedDataFormat = 0;
  std::string bulkPubDatastoreId;
  bool allowQuarnelSD = false;
};

// An empty text keeps every default. Text that is not a JSON object, and a publish through the portal that lacks what
// it needs, are E_INVALIDARG with a sentence that names the option.
HRESULT ParsePublishOptions(PublishOptions& options, std::string_view text);

}  // namespace zandrel
