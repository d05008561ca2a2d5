#pragma once

#include <memory>

#include "itemhandlers/csv/csv_file_handler_base.h"

namespace zandrel {

// The geocoding that the makers of the CSV and Excel handlers give them (`CsvFileHandlerBase::SetAddressGeocoding`):
// address analysis and import through geocode services, whose identity is that of the request only for the servers
// that the server's own portal federates.
std::shared_ptr<AddressGeocoding> MakeAddressGeocoding();

}  // namespace zandrel
