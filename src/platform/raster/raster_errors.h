#pragma once

#include <string>
#include <string_view>

#include "platform/com/hresult.h"

namespace zandrel {

// Hides the value of every "token" query parameter and of every "serviceToken" member of JSON in a text, so that a
// request, a URL or a detail can be shown, logged or stored: "...?f=json&token=abc" gives "...?f=json&token=***".
std::string MaskTokens(std::string_view text);

namespace RasterUtil {

// Adds a sentence to the thread's chain of error information, after what the failure that led here left there, and
// hands `hr` back. A detail follows the message after ": ". Tokens in either are masked.
HRESULT ChainError(HRESULT hr, std::string_view message, std::string_view detail = {});

// The chain as one text, one sentence to a line; the standard sentence for `hr` when the chain is empty.
std::string LoadErrorString(HRESULT hr);

}  // namespace RasterUtil
}  // namespace zandrel
