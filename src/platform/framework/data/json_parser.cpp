/*
 * Builds a value tree in one pass from the events of nlohmann's SAX parser. Each value goes into
 * the innermost open container, the top of a stack, or becomes the root when none is open. A name
 * waits in `key_` until its value arrives. An event that returns false ends the parse.
 */
#include <nlohmann/json.hpp>

#include "platform/com/error_info.h"
#include "platform/framework/data/json.h"

namespace zandrel {
namespace {

constexpr size_t kMaxDepth = 200;
// Members are searched one by one, so a hostile object of millions would take hours to build.
constexpr size_t kMaxMembers = 20'000;

// Builds our values from the parser's events.
class Builder final : public nlohmann::json_sax<nlohmann::json> {
 public:
  const JsonValue& Root() const { return root_; }
  const std::string& Problem() const { return problem_; }

  bool null() override { return Place(nullptr); }
  bool boolean(bool value) override { return Place(value); }
  bool number_integer(int64_t value) override { return Place(value); }
  bool number_unsigned(uint64_t value) override {
    // The integer kind is signed, so 9223372036854775808 is kept as a double.
    return value <= INT64_MAX ? Place(value) : Place(static_cast<double>(value));
  }
  bool number_float(double value, const std::string&) override { return Place(value); }
  bool string(std::string& value) override { return Place(std::move(value)); }
  bool binary(binary_t&) override { return false; }
  bool key(std::string& name) override {
    key_ = std::move(name);
    return true;
  }
  bool start_object(size_t) override { return Enter(JsonObject()); }
  bool end_object() override { return Leave(); }
  bool start_array(size_t) override { return Enter(JsonArray()); }
  bool end_array() override { return Leave(); }
  bool parse_error(size_t position, const std::string&, const nlohmann::detail::exception&) override {
    return Refuse(fmt::format("is malformed at byte {}", position));
  }

 private:
  bool Refuse(std::string problem) {
    problem_ = std::move(problem);
    return false;
  }

  bool Place(JsonValue value) {
    if (open_.empty()) {
      root_ = std::move(value);
    } else if (std::optional<JsonArray> array = open_.back().AsArray()) {
      // `array` is a handle to the container on the stack, so this adds to the tree itself.
      array->Add(std::move(value));
    } else {
      JsonObject object = open_.back().Members();
      // `Set` replaces the value of a repeated name, so the size counts distinct names.
      if (object.Size() == kMaxMembers) return Refuse("has an object with too many members");
      object.Set(key_, std::move(value));
    }
    return true;
  }

  bool Enter(const JsonValue& container) {
    // 200 containers may be open at once; opening one more is refused.
    if (open_.size() == kMaxDepth) return Refuse("is nested too deeply");
    if (!Place(container)) return false;
    // The stack and the tree hold handles to the same container, so children placed later appear
    // in both.
    open_.push_back(container);
    return true;
  }

  bool Leave() {
    open_.pop_back();
    return true;
  }

  JsonValue root_;
  std::vector<JsonValue> open_;
  std::string key_;
  std::string problem_;
};

}  // namespace

HRESULT JsonValue::Parse(std::string_view text, JsonValue& value) {
  Builder builder;
  if (!nlohmann::json::sax_parse(text, &builder)) return Fail(E_INVALIDARG, "The JSON text {}.", builder.Problem());
  // Assigned only after a full parse, so a failure leaves `value` untouched.
  value = builder.Root();
  return S_OK;
}

}  // namespace zandrel
