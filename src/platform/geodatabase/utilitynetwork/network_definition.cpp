/*
 * Reads the definition of a utility network from JSON, writes it back, and finds its domain
 * networks, tiers and sources by name without regard to case. Reading goes from domain networks to
 * sources to controllers, because each controller is checked against the two before it. A source's
 * ID is its place in the list, counted from 1, and edge classes are read before junction classes,
 * so the order of the JSON arrays decides the IDs. The first error ends the reading and leaves the
 * definition partly filled.
 */
#include "platform/geodatabase/utilitynetwork/network_definition.h"

#include <utility>

#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"

namespace zandrel {
namespace {

// A text member of the definition: absent or null leaves `value`, unless it is required.
HRESULT ReadText(const JsonObject& object, std::string_view name, std::string& value, bool required) {
  const JsonValue* member = object.Find(name);
  if (!member || member->IsNull()) {
    // An optional member that is missing keeps what the caller's field held, so a tier without
    // "subnetworkField" keeps its default of "SUBNETWORKNAME".
    return required ? Fail(E_INVALIDARG, "The network definition lacks '{}'.", name) : S_OK;
  }
  if (!member->IsString()) return Fail(E_INVALIDARG, "The member '{}' of the network definition is no text.", name);
  value = member->Text();
  return S_OK;
}

}  // namespace

// The first match wins. `found` points into `tiers`, so it holds only while that vector is
// unchanged, and it is not set on failure.
HRESULT DomainNetwork::GetTier(std::string_view tier, const NetworkTier*& found) const {
  for (const NetworkTier& candidate : tiers) {
    if (EqualsNoCase(candidate.name, tier)) {
      found = &candidate;
      return S_OK;
    }
  }
  return Fail(E_INVALIDARG, "The domain network '{}' has no tier '{}'.", name, tier);
}

// As with GetTier, the result points into this definition and must not outlive a change to
// `domain_networks`.
HRESULT UtilityNetworkDefinition::GetDomainNetwork(std::string_view domain, const DomainNetwork*& found) const {
  for (const DomainNetwork& candidate : domain_networks) {
    if (EqualsNoCase(candidate.name, domain)) {
      found = &candidate;
      return S_OK;
    }
  }
  return Fail(E_INVALIDARG, "The utility network '{}' has no domain network '{}'.", name, domain);
}

// The third source has ID 3. Callers subtract 1 to index `sources`, so they must rule out the 0 of
// an unknown table first.
int UtilityNetworkDefinition::SourceId(std::string_view table) const {
  for (size_t i = 0; i < sources.size(); ++i) {
    if (EqualsNoCase(sources[i].table, table)) return static_cast<int>(i) + 1;
  }
  return 0;
}

namespace {

HRESULT ReadDomainNetworks(const JsonObject& json, UtilityNetworkDefinition& definition) {
  for (const JsonValue& domain_json : json["domainNetworks"].Elements()) {
    // The entry is added first and filled in place. The reference stays good because the inner
    // loop grows only the tiers of this domain, not the list that holds it.
    DomainNetwork& domain = definition.domain_networks.emplace_back();
    RETURN_IF_FAILED(ReadText(domain_json.Members(), "name", domain.name, true));
    for (const JsonValue& tier_json : domain_json["tiers"].Elements()) {
      NetworkTier& tier = domain.tiers.emplace_back();
      RETURN_IF_FAILED(ReadText(tier_json.Members(), "name", tier.name, true));
      RETURN_IF_FAILED(ReadText(tier_json.Members(), "subnetworkField", tier.subnetwork_field, false));
      // Without a number here the tier gets kOneAtATime, which is 1.
      tier.edit_mode_for_default =
          static_cast<DefaultVersionEditMode>(tier_json["editModeForDefaultVersion"].AsInt().value_or(
              static_cast<int>(DefaultVersionEditMode::kOneAtATime)));
    }
    // Checked for each domain network once its tiers are read, so one without tiers fails even
    // when others have some.
    if (domain.tiers.empty()) return Fail(E_INVALIDARG, "The domain network '{}' has no tiers.", domain.name);
  }
  if (definition.domain_networks.empty()) return Fail(E_INVALIDARG, "The network definition has no domain network.");
  return S_OK;
}

HRESULT ReadSources(const JsonObject& json, UtilityNetworkDefinition& definition) {
  // Edges come first, and this fixes the source IDs: two edge classes and one junction class get
  // 1, 2 and 3. Stored topologies hold these IDs, so another order here would make them point at
  // other tables. Whether a source is an edge follows from the array it stands in.
  for (const auto& [key, is_edge] : {std::pair{"edges", true}, std::pair{"junctions", false}}) {
    for (const JsonValue& source_json : json[key].Elements()) {
      NetworkSource& source = definition.sources.emplace_back();
      source.is_edge = is_edge;
      RETURN_IF_FAILED(ReadText(source_json.Members(), "class", source.table, true));
      for (const JsonValue& terminal : source_json["terminals"].Elements()) source.terminals.push_back(terminal.Text());
    }
  }
  return S_OK;
}

// Each controller feeds a tier that the definition has, from a junction class of the network.
HRESULT ReadControllers(const JsonObject& json, UtilityNetworkDefinition& definition) {
  for (const JsonValue& controller_json : json["controllers"].Elements()) {
    NetworkController& controller = definition.controllers.emplace_back();
    const JsonObject members = controller_json.Members();
    RETURN_IF_FAILED(ReadText(members, "class", controller.table, true));
    RETURN_IF_FAILED(ReadText(members, "domainNetwork", controller.domain_network, true));
    RETURN_IF_FAILED(ReadText(members, "tier", controller.tier, true));
    const DomainNetwork* domain = nullptr;
    const NetworkTier* tier = nullptr;
    // The two lookups serve only as checks; their results are not kept. They need the domain
    // networks to be read already.
    RETURN_IF_FAILED(definition.GetDomainNetwork(controller.domain_network, domain));
    RETURN_IF_FAILED(domain->GetTier(controller.tier, tier));
    const int source = definition.SourceId(controller.table);
    // The test for 0 must come first, since `source - 1` would otherwise index before the start of
    // the list.
    if (source == 0 || definition.sources[source - 1].is_edge) {
      return Fail(E_INVALIDARG, "The controller class '{}' is no junction class of the network.", controller.table);
    }
  }
  return S_OK;
}

}  // namespace

HRESULT UtilityNetworkDefinitionFromJson(const JsonObject& json, UtilityNetworkDefinition& definition) {
  // Clears an earlier definition, so that absent members get their defaults and the source IDs
  // start from 1.
  definition = {};
  RETURN_IF_FAILED(ReadText(json, "name", definition.name, true));
  RETURN_IF_FAILED(ReadText(json, "featureDataset", definition.feature_dataset, false));
  RETURN_IF_FAILED(ReadText(json, "owner", definition.owner, true));
  if (const JsonValue* tolerance = json.Find("xyTolerance")) {
    // An absent tolerance keeps the default of 0.001, but a null one fails, unlike a null text.
    // The negated comparison refuses NaN along with 0 and negative numbers.
    if (!tolerance->IsNumber() || !(*tolerance->AsDouble() > 0)) {
      return Fail(E_INVALIDARG, "The XY tolerance must be a number above 0.");
    }
    definition.xy_tolerance = *tolerance->AsDouble();
  }
  RETURN_IF_FAILED(ReadDomainNetworks(json, definition));
  RETURN_IF_FAILED(ReadSources(json, definition));
  return ReadControllers(json, definition);
}

// Writes the form that UtilityNetworkDefinitionFromJson reads, with defaults spelled out and the
// edit mode as its number.
JsonObject ToJson(const UtilityNetworkDefinition& definition) {
  JsonArray domains;
  for (const DomainNetwork& domain : definition.domain_networks) {
    JsonArray tiers;
    for (const NetworkTier& tier : domain.tiers) {
      tiers.Add(JsonObject{{"name", tier.name},
                           {"subnetworkField", tier.subnetwork_field},
                           {"editModeForDefaultVersion", static_cast<int>(tier.edit_mode_for_default)}});
    }
    domains.Add(JsonObject{{"name", domain.name}, {"tiers", tiers}});
  }
  JsonArray edges, junctions, controllers;
  // One list is parted into two arrays, each in its old order. Read back, the sources get the same
  // IDs as long as edges stood before junctions, as ReadSources leaves them.
  for (const NetworkSource& source : definition.sources) {
    JsonArray terminals;
    for (const std::string& terminal : source.terminals) terminals.Add(terminal);
    JsonObject entry{{"class", source.table}};
    // Classes without terminals get no such member, and read back as an empty list.
    if (!terminals.IsEmpty()) entry.Set("terminals", terminals);
    (source.is_edge ? edges : junctions).Add(entry);
  }
  for (const NetworkController& c : definition.controllers) {
    controllers.Add(JsonObject{{"class", c.table}, {"domainNetwork", c.domain_network}, {"tier", c.tier}});
  }
  return JsonObject{{"name", definition.name},   {"featureDataset", definition.feature_dataset},
                    {"owner", definition.owner}, {"xyTolerance", definition.xy_tolerance},
                    {"domainNetworks", domains}, {"edges", edges},
                    {"junctions", junctions},    {"controllers", controllers}};
}

}  // namespace zandrel
