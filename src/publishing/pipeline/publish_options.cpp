/*
 * Turns the JSON options text of a publish into PublishOptions and checks that the options which
 * depend on each other are present. ParsePublishOptions reads the general flags first, because two
 * of them decide what follows: a bulk publish reads its data store options, and a publish through
 * the portal goes through ReadPortalOptions with its stricter demands. The readers change a field
 * only when the document holds a value of the right kind, so whatever the caller put in the
 * structure serves as the default. After a failure the structure may be partly filled.
 */
#include "publishing/pipeline/publish_options.h"

#include <cstdint>
#include <limits>
#include <optional>

#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"

namespace zandrel {
namespace {

// Only a JSON boolean sets a flag: "true" as text says nothing.
void ReadFlag(const JsonObject& document, std::string_view name, bool& flag) {
  // A missing member or one of another kind leaves the flag as it was, which is how
  // returnServiceUrls stays true unless the document says false.
  if (document[name].IsBoolean()) flag = *document[name].AsBool();
}

void ReadText(const JsonObject& document, std::string_view name, std::string& text) {
  // An empty string is a string and does replace the earlier text; a missing member or a number
  // does not.
  if (document[name].IsString()) text = document[name].Text();
}

bool HasText(const JsonObject& document, std::string_view name) { return !document[name].Text().empty(); }

// The file type code comes as a number from the publish tool and as decimal text from older portals.
std::optional<int> HostedDataFormatCode(const JsonValue& format) {
  if (format.IsNumber()) return format.AsInt();
  if (!format.IsString()) return std::nullopt;
  const std::optional<int64_t> code = ParseInteger(Trim(format.Text()));
  // The text is parsed as 64 bits and then narrowed, so the range has to be tested before the
  // cast: "2147483648" parses, but is one more than a 32-bit int holds and gives no code.
  if (!code || *code < std::numeric_limits<int>::min() || *code > std::numeric_limits<int>::max()) return std::nullopt;
  return static_cast<int>(*code);
}

// What a publish through the portal must say, and may.
HRESULT ReadPortalOptions(const JsonObject& document, PublishOptions& options) {
  const JsonObject editor_tracking = document["editorTrackingInfo"].Members();
  ReadFlag(editor_tracking, "enableEditorTracking", options.enableEditorTracking);
  ReadFlag(editor_tracking, "preserveEditUsersAndTimestamps", options.preserveEditUsersAndTimestamps);
  ReadFlag(document, "tilesFromFeatures", options.tilesFromFeatures);
  ReadFlag(document, "wfsFromFeatures", options.wfsFromFeatures);
  // Presence alone is tested, so an empty targetFolder passes. Its text is read later by
  // ParsePublishOptions, as it is for publishes outside the portal.
  if (!document.Has("targetFolder")) {
    return Fail(E_INVALIDARG, "Publish options' targetFolder missing (required if publishedThroughPortal is true).");
  }
  // "overwrite" only ever turns the option on.
  bool overwrite = false;
  ReadFlag(document, "overwrite", overwrite);
  options.overwrite = options.overwrite || overwrite;
  // A new service needs the list of portal items it will belong to, while an overwrite needs the
  // id of the item it replaces. Both tests use options.overwrite rather than the document's
  // member, so an overwrite set by the caller beforehand counts too.
  if (!options.overwrite && !document["servicesPortalInfo"].AsArray()) {
    return Fail(E_INVALIDARG,
                "Publish options' servicesPortalInfo missing (required if publishedThroughPortal is true).");
  }
  if (options.overwrite && !HasText(document, "serviceItemId")) {
    return Fail(E_INVALIDARG,
                "Publish options' serviceItemId is missing (required if publishedThroughPortal is true and "
                "overwrite is true).");
  }
  ReadText(document, "serviceItemId", options.serviceItemId);
  if (!HasText(document, "sdFullPath") && !HasText(document, "sourceUrl")) {
    return Fail(E_INVALIDARG,
                "Publish options' sdFullPath or sourceUrl missing (required if publishedThroughPortal is true).");
  }
  ReadText(document, "dateFieldsTimezoneID", options.dateFieldsTimezoneID);
  // The member is text: "true" or "false". A JSON boolean leaves it empty, as an older client's options did.
  ReadText(document, "dateFieldsRespectsDayLightSavingTime", options.dateFieldsRespectsDayLightSavingTime);
  // An absent or null format keeps the default; one that is present but unreadable fails the
  // publish instead of falling back to it.
  if (const JsonValue& format = document["hostedDataFormat"]; !format.IsNull()) {
    const std::optional<int> code = HostedDataFormatCode(format);
    if (!code) return Fail(E_INVALIDARG, "Publish options' hostedDataFormat must be a whole number.");
    options.hostedDataFormat = *code;
  }
  return S_OK;
}

}  // namespace

HRESULT ParsePublishOptions(PublishOptions& options, std::string_view text) {
  if (text.empty()) return S_OK;
  JsonObject document;
  if (FAILED(JsonObject::Parse(text, document))) return Fail(E_INVALIDARG, "Failed parsing publish options.");

  ReadFlag(document, "isBulkPublish", options.isBulkPublish);
  if (options.isBulkPublish) {
    ReadText(document, "bulkPubDatastoreId", options.bulkPubDatastoreId);
    ReadText(document, "dataStoreConnectionType", options.dataStoreConnectionType);
  }
  ReadFlag(document, "buildInitialCache", options.buildInitialCache);
  ReadFlag(document, "publishedThroughPortal", options.publishedThroughPortal);
  ReadFlag(document, "returnServiceUrls", options.returnServiceUrls);
  ReadFlag(document, "allowQuarnelSD", options.allowQuarnelSD);

  // This must come after publishedThroughPortal is read, and it looks for sdFullPath and sourceUrl
  // in the document because their fields are filled further down.
  if (options.publishedThroughPortal) RETURN_IF_FAILED(ReadPortalOptions(document, options));
  // The separate flag tells an empty array from an absent one, since servicesPortalInfo is empty
  // in both cases.
  if (const std::optional<JsonArray> portal_info = document["servicesPortalInfo"].AsArray()) {
    options.servicesPortalInfo = *portal_info;
    options.hasServicesPortalInfo = true;
  }

  ReadFlag(document, "vanuSceneFromFeatures", options.vanuSceneFromFeatures);
  // The portal branch has made the same demand already, so this matters for a scene published
  // outside the portal.
  if (options.vanuSceneFromFeatures && !HasText(document, "sdFullPath") && !HasText(document, "sourceUrl")) {
    return Fail(E_INVALIDARG,
                "Publish options' sdFullPath or sourceUrl missing (required if vanuSceneFromFeatures is true).");
  }
  ReadText(document, "sdFullPath", options.sdFullPath);
  ReadText(document, "sourceUrl", options.sourceUrl);
  ReadText(document, "targetFolder", options.targetFolder);
  options.document = document;
  return S_OK;
}

}  // namespace zandrel
