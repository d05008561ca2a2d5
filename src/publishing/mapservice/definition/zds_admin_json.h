#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/framework/data/json.h"
#include "platform/geodatabase/workspace.h"
#include "platform/mapping/definitions/manifest.h"
#include "platform/mapping/document/time_description.h"
#include "platform/mapping/services/in_process_servers.h"

namespace zandrel {

// What the definition of a hosted feature service on the relational back end is made from.
struct ZdsDefinitionInputs {
  InProcessServers servers;  // Over the copied data; both must be set.
  const ServiceManifest* manifest = nullptr;
  ServiceConfiguration configuration;  // The definition's: its properties carry the z and m settings.
  WorkspacePtr managed_workspace;      // The managed store that holds the copied data.
  std::optional<TimeReference> preferred_time_reference;
};

// Builds the `jsonProperties` of a hosted feature service whose data went into the managed store, and holds what the
// publisher changes in it. `web_capabilities` is the feature service's; it becomes "Query,Editing" when empty.
class ZdsAdminJson {
 public:
  ZdsAdminJson(ZdsDefinitionInputs inputs, std::string& web_capabilities)
      : inputs_(std::move(inputs)), web_capabilities_(web_capabilities) {}

  // The whole document, for the managed store registered under `data_store_name`: the generator's description with
  // the configuration's settings carried in, the store named in place of its connection, and the templates and field
  // names tidied. E_UNEXPECTED for an empty store name.
  HRESULT Generate(std::string_view data_store_name, JsonObject& document);

  // The steps of `Generate`.
  HRESULT GenerateFSDef(std::string_view data_store_name, JsonObject& document);
  HRESULT UpdateZDSConfigWithSDConfigProps(JsonObject& document);
  // The configuration's "enableZDefaults" and "zDefaultValue", each when it gives one.
  struct ZDefaults {
    std::optional<bool> enable;
    std::optional<double> value;
  };
  HRESULT GetZDefaults(ZDefaults& z_defaults) const;
  static JsonObject TimeReferenceToJson(const TimeReference& reference);
  HRESULT CleanupLayerDef(JsonObject& layer) const;
  HRESULT UnqualifyFieldNames(const JsonArray& fields) const;
  static bool FindFieldByName(const JsonArray& fields, std::string_view name);

  // The document's text for a log, with the database connection left out.
  static std::string LoggableText(const JsonObject& document);

 private:
  // A text property of the definition's configuration; empty when absent or not text.
  std::string ConfigurationText(std::string_view name) const;

  ZdsDefinitionInputs inputs_;
  std::string& web_capabilities_;
};

// Each removes the key and sets it again.
void ReplaceString(JsonObject& object, std::string_view key, std::string_view value);
void ReplaceBool(JsonObject& object, std::string_view key, bool value);
void ReplaceDouble(JsonObject& object, std::string_view key, double value);

}  // namespace zandrel
