#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/error_info.h"
#include "platform/com/guid.h"
#include "platform/framework/data/json.h"
#include "platform/geodatabase/errors.h"

// The reads of the JSON texts that a request tool is given, and of their members.
namespace zandrel {

// Reads one of the three texts: empty is an object without members; anything else that is no JSON object is
// GDB_E_INVALID_REQUEST, naming `what`. Read as an object without members, a text that the client garbled would be
// done as the request of every default: a post of the whole version, an analysis of the whole fabric.
HRESULT ReadRequestObject(std::string_view text, std::string_view what, JsonObject& object);

// The strict reads of a request's members: an absent or null member keeps `value`, one of another kind is
// GDB_E_INVALID_REQUEST, naming it. A number is no boolean and no text, and an integer must be whole and fit.
HRESULT ReadRequestMember(const JsonObject& object, std::string_view name, bool& value);
HRESULT ReadRequestMember(const JsonObject& object, std::string_view name, int& value);
HRESULT ReadRequestMember(const JsonObject& object, std::string_view name, int64_t& value);
HRESULT ReadRequestMember(const JsonObject& object, std::string_view name, double& value);
HRESULT ReadRequestMember(const JsonObject& object, std::string_view name, std::string& value);
HRESULT ReadRequestMember(const JsonObject& object, std::string_view name, JsonArray& value);
HRESULT ReadRequestMember(const JsonObject& object, std::string_view name, JsonObject& value);
// A text that holds a GUID, with or without braces, in either case; one that holds none gives the zero GUID, which
// means none (a session, a record, a version).
HRESULT ReadRequestMember(const JsonObject& object, std::string_view name, GUID& value);
// The GUID that a text without braces holds, in either case, read as the feature service writes a version's: braces
// are put around the text first, so that one that has them already gives the zero GUID.
HRESULT ReadUnbracedGuidMember(const JsonObject& object, std::string_view name, GUID& value);
// An object member that a request may leave out: absent or null is none, one of another kind GDB_E_INVALID_REQUEST.
HRESULT ReadOptionalObjectMember(const JsonObject& object, std::string_view name, std::optional<JsonObject>& value);
// The elements of an array member as integers; GDB_E_INVALID_REQUEST for one that is not.
HRESULT ReadRequestMember(const JsonObject& object, std::string_view name, std::vector<int64_t>& value);
// A moment that a request gives as a number, as the generation that it names (the fraction dropped);
// GDB_E_INVALID_REQUEST_VALUE for a number that no generation can be, since it is not finite or does not fit.
HRESULT ToRequestMoment(double number, int64_t& moment);
// As above, but an absent or null member is GDB_E_INVALID_REQUEST too.
template <class T>
HRESULT RequireRequestMember(const JsonObject& object, std::string_view name, T& value) {
  if (object[name].IsNull()) return Fail(GDB_E_INVALID_REQUEST, "The request lacks the member '{}'.", name);
  return ReadRequestMember(object, name, value);
}

}  // namespace zandrel
