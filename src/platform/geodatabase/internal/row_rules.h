#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/geodatabase/catalog/domains.h"
#include "platform/geodatabase/table.h"

namespace zandrel {

// Brings a row into the form in which its table stores it, and refuses one that breaks the table's rules.
class RowRules {
 public:
  HRESULT Load(const Table& table);

  HRESULT PrepareInsert(Row& row, const InsertOptions& options) const;
  // A value that stays as it was is not held against a domain that came later.
  HRESULT PrepareUpdate(const Row& old_row, Row& row, Stamping stamping) const;

 private:
  struct Stamp {
    int user = -1;
    int date = -1;
  };

  HRESULT CheckSize(const Row& row) const;
  HRESULT Conform(Row& row, const Row* old_row, bool check_domains) const;
  HRESULT ConformShape(Row& row) const;
  void Apply(Stamp stamp, bool keep, Row& row) const;

  Fields fields_;
  std::vector<std::optional<Domain>> domains_;  // For each field.
  std::string editor_;
  int object_id_ = -1;
  int global_id_ = -1;
  int shape_ = -1;
  int area_ = -1;
  int length_ = -1;
  Stamp created_;
  Stamp edited_;
};

}  // namespace zandrel
