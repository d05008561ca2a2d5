/*
 * Turns the JSON of network requests into trace types, locations and configurations, writes trace
 * results and associations as JSON, and derives a lock's GUID from a subnetwork name. Words that
 * stand for enum values are matched without regard to case, largely through one shared lookup. The
 * parsers of locations and configurations clear their output first, so members left out take
 * defaults, and they stop at the first error. They check only the form of a request; whether a
 * named tier or feature exists is not decided here.
 */
#include "platform/geodatabase/utilitynetwork/network_requests.h"

#include <openssl/evp.h>

#include <algorithm>
#include <utility>

#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/errors.h"
#include "platform/geometry/geometry_json.h"

namespace zandrel {
namespace {

// Goes through the pairs in order and sets `value` only on a match, so it keeps its old content on
// failure. `what` ends the message, as in "'x' is no trace type."
template <class Enum>
HRESULT WordToEnum(std::string_view text, std::initializer_list<std::pair<std::string_view, Enum>> words,
                   std::string_view what, Enum& value) {
  for (const auto& [word, candidate] : words) {
    if (EqualsNoCase(text, word)) {
      value = candidate;
      return S_OK;
    }
  }
  return Fail(GDB_E_INVALID_REQUEST_VALUE, "'{}' is no {}.", text, what);
}

}  // namespace

HRESULT TraceTypeFromJSON(std::string_view text, TraceType& type) {
  return WordToEnum(text,
                    {{"connected", TraceType::kConnected},
                     {"upstream", TraceType::kUpstream},
                     {"downstream", TraceType::kDownstream},
                     {"subnetwork", TraceType::kSubnetwork},
                     {"shortestPath", TraceType::kShortestPath}},
                    "trace type", type);
}

HRESULT NetworkValidationTypeFromJSON(std::string_view text, NetworkValidationType& type) {
  return WordToEnum(text,
                    {{"normal", NetworkValidationType::kNormal},
                     {"rebuild", NetworkValidationType::kRebuild},
                     {"forceRebuild", NetworkValidationType::kForceRebuild}},
                    "validation type", type);
}

HRESULT TraceResultTypeFromJson(const JsonObject& json, TraceResultType& type) {
  const JsonValue* word = json.Find("type");
  // A missing word is an invalid request, while a word that is present but unknown fails in
  // WordToEnum as an invalid value.
  if (!word || !word->IsString()) return Fail(GDB_E_INVALID_REQUEST, "A result type names its 'type'.");
  return WordToEnum(
      word->Text(),
      {{"elements", TraceResultType::kElements}, {"aggregatedGeometry", TraceResultType::kAggregatedGeometry}},
      "result type", type);
}

HRESULT TraceLocationFromJson(const JsonObject& json, TraceLocation& location) {
  location = {};
  static constexpr std::pair<std::string_view, TraceLocationKind> kTypes[] = {
      {"startingPoint", TraceLocationKind::kStartingPoint},
      {"barrier", TraceLocationKind::kBarrier},
      {"stoppingPoint", TraceLocationKind::kStoppingPoint}};
  const JsonValue& type = json["traceLocationType"];
  bool known = false;
  for (const auto& [word, value] : kTypes) {
    // The words differ from each other, so at most one matches and the loop needs no early exit. A
    // type that is no text matches none and fails below.
    if (type.IsString() && EqualsNoCase(type.Text(), word)) {
      location.type = value;
      known = true;
    }
  }
  if (!known) return Fail(GDB_E_INVALID_REQUEST_VALUE, "A trace location's 'traceLocationType' is unknown.");
  const JsonValue& global_id = json["globalId"];
  if (!global_id.IsString()) return Fail(GDB_E_INVALID_REQUEST, "A trace location names its 'globalId'.");
  location.global_id = ReadGuidText(global_id.Text());
  // These three are optional: without them the location has terminal 0, lies at the start of its
  // line and is no filter barrier.
  location.terminal_id = json["terminalId"].AsInt().value_or(0);
  location.percent_along = json["percentAlong"].AsDouble().value_or(0);
  location.is_filter_barrier = json["isFilterBarrier"].AsBool().value_or(false);
  // Despite its name the value is a fraction: 0.25 is a quarter of the way along, and 25 is
  // refused. Both ends, 0 and 1, are allowed.
  if (location.percent_along < 0 || location.percent_along > 1) {
    return Fail(GDB_E_INVALID_REQUEST_VALUE, "A trace location's 'percentAlong' lies between 0 and 1.");
  }
  return S_OK;
}

HRESULT TraceConfigurationFromJson(const JsonObject& json, TraceConfiguration& configuration) {
  configuration = {};
  // A member of the wrong kind fails: a trace without the client's tier or barriers would answer as if with them.
  for (const auto& [key, text] :
       {std::pair{"domainNetworkName", &configuration.domain_network}, std::pair{"tierName", &configuration.tier}}) {
    const JsonValue* member = json.Find(key);
    // Null counts as absent and leaves the name empty, so that a default can be chosen later.
    if (!member || member->IsNull()) continue;
    if (!member->IsString()) return Fail(GDB_E_INVALID_REQUEST, "The trace configuration's '{}' is no text.", key);
    *text = member->Text();
  }
  const JsonValue* barriers = json.Find("filterBarriers");
  // No barriers is a valid configuration, so reading ends here with success.
  if (!barriers || barriers->IsNull()) return S_OK;
  if (barriers->GetKind() != JsonValue::Kind::kArray) {
    return Fail(GDB_E_INVALID_REQUEST, "The trace configuration's 'filterBarriers' is no array.");
  }
  for (const JsonValue& barrier_json : barriers->Elements()) {
    if (!barrier_json.AsObject()) return Fail(GDB_E_INVALID_REQUEST, "A filter barrier is no object.");
    FilterBarrier& barrier = configuration.filter_barriers.emplace_back();
    barrier.field = barrier_json["field"].Text();
    if (barrier.field.empty()) return Fail(GDB_E_INVALID_REQUEST, "A filter barrier names its 'field'.");
    // A barrier without an operator tests for equality.
    barrier.op = barrier_json["operator"].IsString() ? barrier_json["operator"].Text() : "equal";
    // Compared exactly, unlike the type words: "notEqual" passes and "NOTEQUAL" fails.
    if (barrier.op != "equal" && barrier.op != "notEqual") {
      return Fail(GDB_E_INVALID_REQUEST_VALUE, "A filter barrier's operator is 'equal' or 'notEqual'.");
    }
    const JsonValue& value = barrier_json["value"];
    // A null sets neither of the two and leaves `barrier.value` as it was constructed. Numbers are
    // held as double, so 5 is kept as 5.0.
    if (value.IsString()) barrier.value = value.Text();
    if (value.IsNumber()) barrier.value = *value.AsDouble();
    // What remains, such as true, an array or an object, is refused.
    if (!value.IsString() && !value.IsNumber() && !value.IsNull()) {
      return Fail(GDB_E_INVALID_REQUEST_VALUE, "A filter barrier's 'value' is a text, a number or null.");
    }
  }
  return S_OK;
}

// An empty `types` asks for the elements alone. The geometry is costlier to gather and is written
// only when named.
JsonObject SerializeUNTraceResponseToJSON(const TraceResult& result, const std::vector<TraceResultType>& types) {
  JsonObject results;
  const bool all = types.empty();
  if (all || std::ranges::find(types, TraceResultType::kElements) != types.end()) {
    JsonArray elements;
    for (const NetworkElement& e : result.elements) {
      elements.Add(JsonObject{{"networkSourceId", e.source_id}, {"globalId", e.global_id}, {"objectId", e.object_id}});
    }
    results.Set("elements", elements);
  }
  if (std::ranges::find(types, TraceResultType::kAggregatedGeometry) != types.end()) {
    // Empty lines or points are left out, so a trace that reached neither still answers with an
    // empty "aggregatedGeometry" object.
    JsonObject aggregated;
    if (!result.lines.IsEmpty()) aggregated.Set("line", ToJson(result.lines));
    if (!result.points.IsEmpty()) aggregated.Set("multipoint", ToJson(result.points));
    results.Set("aggregatedGeometry", aggregated);
  }
  return JsonObject{{"traceResults", results}};
}

JsonObject NetworkAssociation::ToJson() const {
  static constexpr std::string_view kKinds[] = {"", "connectivity", "containment", "attachment"};
  // The kind is used as an index, held between 1 and 3 so that it cannot leave the array: 0 gives
  // "connectivity" and 7 gives "attachment". The empty word at place 0 only shifts the others to
  // their numbers.
  return JsonObject{{"associationType", kKinds[std::clamp(static_cast<int>(kind), 1, 3)]},
                    {"fromGlobalId", from_global_id},
                    {"toGlobalId", to_global_id}};
}

// Hashes the name's UTF-16 form with MD5, so every process gets the same GUID for the same name
// with no shared table. The case of letters counts, as the name is hashed as given. Changing any
// step would give other GUIDs for the same names.
GUID SubnetworkLockGuid(std::string_view name) {
  std::string bytes;
  // UTF-8 to UTF-16 code units, low byte first.
  for (size_t i = 0; i < name.size();) {
    const auto c = static_cast<unsigned char>(name[i]);
    uint32_t code = c;
    // The lead byte tells how many bytes follow, and the mask keeps its payload bits. For "é",
    // bytes C3 A9, one follows: C3 & 1F is 3, and (3 << 6) | 29 is E9, stored as E9 00.
    int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    if (extra) code = c & (0x3F >> extra);
    // The bound on `i + k` keeps a sequence cut short at the end of the name from reading past it.
    for (int k = 1; k <= extra && i + k < name.size(); ++k) code = (code << 6) | (name[i + k] & 0x3F);
    i += extra + 1;
    auto unit = [&](uint32_t u) {
      bytes.push_back(static_cast<char>(u & 0xFF));
      bytes.push_back(static_cast<char>((u >> 8) & 0xFF));
    };
    if (code >= 0x10000) {
      // Codes above FFFF take two units, a surrogate pair. For 1F600 the rest is F600: its upper
      // bits, 3D, give D83D, and its lower ten, 200, give DE00.
      code -= 0x10000;
      unit(0xD800 + (code >> 10));
      unit(0xDC00 + (code & 0x3FF));
    } else {
      unit(code);
    }
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // MD5 yields 16 bytes, just what a GUID holds, so nothing is cut off or padded.
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
  GUID guid{};
  // The digest is the GUID's memory image, whose first three groups are little-endian numbers.
  constexpr int kOrder[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  // A digest that starts 01 02 03 04 gives a GUID that starts 04 03 02 01; the last eight bytes
  // keep their order.
  for (int i = 0; i < 16; ++i) guid.bytes[i] = digest[kOrder[i]];
  return guid;
}
}  // namespace zandrel
