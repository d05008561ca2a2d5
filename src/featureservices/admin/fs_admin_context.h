#pragma once

#include "featureservices/hosteddata/refusal.h"
#include "platform/framework/data/json.h"
#include "platform/geodatabase/table.h"

namespace zandrel {

// What every administrative operation works on. Each tells the user of its own failures.
struct FSAdminContext {
  IGPMessages& messages;
  Workspace& workspace;

  template <class... Args>
  HRESULT Refuse(HRESULT hr, fmt::format_string<Args...> text, Args&&... args) const {
    return zandrel::Refuse(messages, hr, text, std::forward<Args>(args)...);
  }

  // Hands a step's result on, after telling `text` if it is a failure.
  template <class... Args>
  HRESULT Explain(HRESULT hr, fmt::format_string<Args...> text, Args&&... args) const {
    return FAILED(hr) ? Refuse(hr, text, std::forward<Args>(args)...) : hr;
  }

  // The same, but any failure becomes E_FAIL.
  template <class... Args>
  HRESULT Check(HRESULT hr, fmt::format_string<Args...> text, Args&&... args) const {
    return Explain(FAILED(hr) ? E_FAIL : hr, text, std::forward<Args>(args)...);
  }

  // Reads a member of a request; E_FAIL, with `missing` as the message, when it has none of that type.
  template <class T>
  HRESULT Require(const JsonObject& json, std::string_view name, T& value, std::string_view missing) const {
    std::optional<T> found = json[name].template As<T>();
    if (!found) return Refuse(E_FAIL, "{}", missing);
    value = std::move(*found);
    return S_OK;
  }

  // For changes to fields and indexes. The lock is asked for once, without waiting.
  HRESULT LockSchema(Table& table, ExclusiveSchemaLockScope& lock) const {
    return Explain(lock.Acquire(table), "ERROR: kelmExclusiveSchemaLock can not be acquired.");
  }
};

}  // namespace zandrel
