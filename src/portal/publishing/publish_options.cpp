#include "portal/publishing/publish_options.h"

#include <vector>

#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/connection_string.h"
#include "platform/raster/raster_errors.h"

namespace zandrel {
namespace {

constexpr std::string_view kMask = "***";

class OptionReader {
 public:
  explicit OptionReader(const JsonObject& document) : document_(document) {}

  OptionReader& Flag(std::string_view name, bool& value) { return Flag(document_, name, value); }
  OptionReader& Flag(const JsonObject& object, std::string_view name, bool& value) {
    if (FAILED(result_)) return *this;
    std::optional<bool> read;
    result_ = object.Read(name, read);
    if (read) value = *read;
    return *this;
  }
  OptionReader& Text(std::string_view name, std::string& value) {
    if (FAILED(result_)) return *this;
    std::optional<std::string> read;
    result_ = document_.Read(name, read);
    if (read) value = *read;
    return *this;
  }
  OptionReader& Number(std::string_view name, int& value) {
    if (FAILED(result_)) return *this;
    // A JSON number, as the portal writes it; a text that holds one is refused.
    const JsonValue& member = document_[name];
    if (member.IsNull()) return *this;
    std::optional<int> read = member.IsNumber() ? member.AsInt() : std::nullopt;
    if (!read) {
      result_ = Fail(E_INVALIDARG, "Publish options' {} must be a whole number.", name);
    } else {
      value = *read;
    }
    return *this;
  }
  OptionReader& List(std::string_view name, JsonArray& value) {
    if (FAILED(result_)) return *this;
    std::optional<JsonArray> read;
    result_ = document_.Read(name, read);
    if (read) value = *read;
    return *this;
  }
  OptionReader& Require(bool present, std::string_view sentence) {
    if (SUCCEEDED(result_) && !present) result_ = Fail(E_INVALIDARG, "{}", sentence);
    return *this;
  }
  HRESULT Result() const { return result_; }

 private:
  const JsonObject& document_;
  HRESULT result_ = S_OK;
};

bool NamesSecret(std::string_view name) {
  return ContainsNoCase(name, "password") || ContainsNoCase(name, "token") || ContainsNoCase(name, "secret") ||
         EqualsNoCase(name, "pwd");
}

bool IsPasswordKey(std::string_view key) {
  return EqualsNoCase(key, ConnectionProperty::kPassword) ||
         EqualsNoCase(key, ConnectionProperty::kEncryptedPassword) || EqualsNoCase(key, "PWD");
}

std::string MaskText(std::string_view text) {
  std::string masked = MaskTokens(text);
  if (!ContainsNoCase(masked, "PASSWORD") && !ContainsNoCase(masked, "PWD")) return masked;
  PropertySet properties;
  if (masked.find('=') == std::string::npos || FAILED(ParseConnectString(masked, properties))) {
    ClearErrorInfo();
    return std::string(kMask);  // Something that speaks of a password, and cannot be read: shown as nothing.
  }
  std::vector<std::string> entries;
  for (const auto& [name, value] : properties) {
    entries.push_back(name + '=' + (IsPasswordKey(name) ? std::string(kMask) : value.Text()));
  }
  return Join(entries, ";");
}

JsonValue Masked(const JsonValue& value) {
  if (value.IsString()) return MaskText(value.Text());
  if (const std::optional<JsonArray> array = value.AsArray()) {
    JsonArray copy;
    for (const JsonValue& element : *array) copy.Add(Masked(element));
    return copy;
  }
  if (const std::optional<JsonObject> object = value.AsObject()) {
    JsonObject copy;
    for (const JsonMember& member : *object) {
      const bool secret = NamesSecret(member.name) && !member.value.IsNull() && !member.value.IsBoolean();
      copy.Set(member.name, secret ? JsonValue(kMask) : Masked(member.value));
    }
    return copy;
  }
  return value;
}

}  // namespace

HRESULT ParsePublishOptions(PublishOptions& options, std::string_view text) {
  if (Trim(text).empty()) return S_OK;
  JsonObject document;
  if (FAILED(JsonObject::Parse(text, document))) return Fail(E_INVALIDARG, "Failed parsing publish options.");
  OptionReader read(document);
  read.Flag("isBulkPublish", options.isBulkPublish);
  if (options.isBulkPublish) {
    read.Text("bulkPubDatastoreId", options.bulkPubDatastoreId)
        .Text("dataStoreConnectionType", options.dataStoreConnectionType);
  }
  read.Flag("buildInitialCache", options.buildInitialCache)
      .Flag("publishedThroughPortal", options.publishedThroughPortal)
      .Flag("returnServiceUrls", options.returnServiceUrls)
      .Flag("allowQuarnelSD", options.allowQuarnelSD);
  if (SUCCEEDED(read.Result()) && options.publishedThroughPortal) {
    if (const std::optional<JsonObject> tracking = document["editorTrackingInfo"].AsObject()) {
      read.Flag(*tracking, "enableEditorTracking", options.enableEditorTracking)
          .Flag(*tracking, "preserveEditUsersAndTimestamps", options.preserveEditUsersAndTimestamps);
    }
    read.Flag("tilesFromFeatures", options.tilesFromFeatures)
        .Flag("wfsFromFeatures", options.wfsFromFeatures)
        .Text("targetFolder", options.targetFolder)
        .Require(document.Has("targetFolder"),
                 "Publish options' targetFolder missing (required if publishedThroughPortal is true).");
    bool overwrite = false;
    read.Flag("overwrite", overwrite);
    if (overwrite) options.overwrite = true;
    if (!options.overwrite) {
      read.List("servicesPortalInfo", options.servicesPortalInfo)
          .Require(document["servicesPortalInfo"].AsArray().has_value(),
                   "Publish options' servicesPortalInfo missing (required if publishedThroughPortal is true).");
    } else {
      read.Text("serviceItemId", options.serviceItemId)
          .Require(document.Has("serviceItemId"),
                   "Publish options' serviceItemId is missing (required if publishedThroughPortal is true and "
                   "overwrite is true).");
    }
    read.Text("sdFullPath", options.sdFullPath)
        .Text("sourceUrl", options.sourceUrl)
        .Require(document.Has("sdFullPath") || document.Has("sourceUrl"),
                 "Publish options' sdFullPath or sourceUrl missing (required if publishedThroughPortal is true).")
        .Text("dateFieldsTimezoneID", options.dateFieldsTimezoneID)
        .Text("dateFieldsRespectsDayLightSavingTime", options.dateFieldsRespectsDayLightSavingTime)
        .Number("hostedDataFormat", options.hostedDataFormat);
  }
  read.Flag("vanuSceneFromFeatures", options.vanuSceneFromFeatures);
  if (SUCCEEDED(read.Result()) && options.vanuSceneFromFeatures) {
    read.Require(document.Has("sdFullPath") || document.Has("sourceUrl"),
                 "Publish options' sdFullPath or sourceUrl missing (required if vanuSceneFromFeatures is true).");
  }
  read.Text("sdFullPath", options.sdFullPath)
      .Text("sourceUrl", options.sourceUrl)
      .Text("targetFolder", options.targetFolder);
  RETURN_IF_FAILED(read.Result());
  options.document = document;
  return S_OK;
}

std::string MaskedForLog(const JsonValue& document) { return Masked(document).ToString(); }

std::string MaskedForLog(std::string_view text) {
  JsonValue document;
  if (SUCCEEDED(JsonValue::Parse(text, document))) return MaskedForLog(document);
  ClearErrorInfo();
  return MaskText(text);
}

}  // namespace zandrel
