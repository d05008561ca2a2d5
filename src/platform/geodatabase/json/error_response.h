#pragma once

#include "platform/framework/data/json.h"

namespace zandrel {

// How a data-management request tells its client that it failed, the same for every tool (docs/formats.md):
// {"success": false, "error": {"code": 400, "extendedCode": -2147208597, "message": "...", "details": ["..."]}}.
// "extendedCode" is the HRESULT as a signed number, "message" its description and "details" the thread's chain of
// descriptions, the present one first. Reading the thread's error information leaves it in place. Where two failures
// share a code, the source of the present failure tells which one it is: a user who does not own the utility network
// is answered with 403 and says so, a version that was not found with 404.
JsonObject SerializeJSONErrorResponse(HRESULT hr);

// 400, 403, 404, 409 or 500, by the table of docs/formats.md, for the code alone.
int ErrorResponseCode(HRESULT hr);

}  // namespace zandrel
