#pragma once

#include "platform/framework/data/json.h"
#include "support/testing.h"

namespace zandrel {

// An object from its text, which must parse: a text that does not fails the test.
inline JsonObject ParsedJson(std::string_view text) {
  JsonObject json;
  EXPECT_OK(JsonObject::Parse(text, json));
  return json;
}

}  // namespace zandrel
