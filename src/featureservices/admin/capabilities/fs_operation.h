#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "featureservices/admin/fs_admin_context.h"

namespace zandrel {

// A capability that is switched on or off one dataset at a time. An object serves one request.
class FSOperation {
 public:
  explicit FSOperation(const FSAdminContext& context) : context_(context) {}
  FSOperation(const FSOperation&) = delete;
  FSOperation& operator=(const FSOperation&) = delete;
  virtual ~FSOperation() = default;

  // Both act on the dataset that one element of the request's list names, and append at most one result.
  virtual HRESULT Enable(const JsonValue& dataset, JsonArray& results) = 0;
  virtual HRESULT Disable(const JsonValue& dataset, JsonArray& results) = 0;
  // Called for every element before the first is disabled. Where disabling deletes records, which no roll-back brings
  // back, this is the place to fail.
  virtual HRESULT PrepareDisable(const JsonValue& /*dataset*/) { return S_OK; }

 protected:
  // Says how to take back a change that has succeeded. A dataset that was in the wanted state already needs none.
  void OnRollBack(std::function<HRESULT()> undo) { undo_steps_.push_back(std::move(undo)); }
  // Called before enabling: a roll-back switches off what is off now, and deletes the fields that are added.
  void RemoveAdditionsOnRollBack(const TablePtr& table);
  // Holds the table's exclusive lock for as long as this object lives.
  HRESULT KeepLocked(Table& table) { return locks_.emplace_back().Acquire(table); }

  FSAdminContext context_;

 private:
  friend class FSAdminOperationRunner;
  std::vector<std::function<HRESULT()>> undo_steps_;
  std::deque<ExclusiveSchemaLockScope> locks_;
};

enum class Switch { kEnable, kDisable };

class FSAdminOperationRunner {
 public:
  FSAdminOperationRunner(FSOperation& operation, Switch direction) : operation_(operation), direction_(direction) {}

  // Switches each dataset in turn, and answers with the array of their results. When one fails, what the request
  // changed is taken back, first one first, and `response` is left alone.
  HRESULT Run(const JsonArray& datasets, std::string& response);

 private:
  HRESULT RollBack(HRESULT failure);

  FSOperation& operation_;
  Switch direction_;
};

}  // namespace zandrel
