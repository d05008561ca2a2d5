#include "handlers/scoped_mode_flag.h"

#include "platform/com/error_info.h"
#include "platform/framework/diagnostics/server_logger.h"

namespace zandrel {

ScopedModeFlag::ScopedModeFlag(Table* table) {
  if (table == nullptr) return;
  const PreservedErrorInfo preserved;
  if (SUCCEEDED(table->SetLoadOnlyMode(true))) table_ = table->shared_from_this();
}

ScopedModeFlag::~ScopedModeFlag() {
  if (!table_) return;
  const PreservedErrorInfo preserved;
  // The rows are in; only the index that serves queries on them is missing, which a rebuild can give later.
  if (FAILED(table_->SetLoadOnlyMode(false))) {
    static constexpr ServerLogger log("ScopedModeFlag");
    log.Warning("The spatial index of {} was not rebuilt: {}", table_->Name(), GetErrorDescription());
  }
}

}  // namespace zandrel
