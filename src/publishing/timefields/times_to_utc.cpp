/*
 * Runs a `UTCConverter` over one document inside a logging scope that covers both steps;
 * conversion starts only when `Init` has succeeded, and the first failing HRESULT goes back to the
 * caller.
 */
#include "publishing/timefields/times_to_utc.h"

#include "module/scoped_method_logger.h"
#include "publishing/timefields/utc_converter.h"
#include "resources/string_table.h"

namespace zandrel {

HRESULT TimesToUTC(const FileSystemPath& msd, const std::optional<TimeReference>& dates_reference) {
  constexpr ServerLogger kLog("SDMapServicePublisher.TimesToUTC");
  constexpr LogCode kEndCode{23810};
  const ScopedMethodLogger scope(kLog, std::nullopt, {kEndCode, LoadString(StringId::kEndDateValuesToUtc)});
  UTCConverter converter;
  RETURN_IF_FAILED(converter.Init(msd, dates_reference));
  return converter.ConvertTimesToUTC();
}

}  // namespace zandrel
