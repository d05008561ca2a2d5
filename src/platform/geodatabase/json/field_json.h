#pragma once

#include "platform/framework/data/json.h"
#include "platform/geodatabase/catalog/domains.h"
#include "platform/geodatabase/field.h"

// The JSON forms of fields, values and domains in the server's REST interface. Reading anything else is a failure.
namespace zandrel {

// {"name", "type", "alias", "length", "nullable", "editable", "defaultValue"}, and "domain": {"name"} when it has one.
JsonObject ToJson(const Field& field);
// Needs "name" and "type". Text without a "length" holds 255 characters. "domain" and "defaultValue" are not read:
// the first needs the workspace's say, and both are set once the field exists.
HRESULT ToField(const JsonObject& json, Field& field);

// Dates are milliseconds, blobs are base64, and shapes are geometry objects.
JsonValue ToJson(FieldType type, const FieldValue& value);
HRESULT ToFieldValue(const JsonValue& json, const Field& field, FieldValue& value);

// {"type": "codedValue", "name", "description", "codedValues": [{"name", "code"}]} or {"type": "range", ..., "range":
// [a, b]}
JsonObject ToJson(const Domain& domain);
HRESULT ToDomain(const JsonObject& json, FieldType field_type, Domain& domain);

}  // namespace zandrel
