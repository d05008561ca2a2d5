#pragma once

#include <string>
#include <vector>

namespace zandrel {

// The parts of the thread's present failure that a database reports apart, in its order (PostgreSQL: message,
// detail, hint). They belong to the error information that was present when they were set, and are gone once it is
// replaced or cleared.
void SetErrorRecords(std::vector<std::string> records);
// Empty when the present failure has none.
std::vector<std::string> GetErrorRecords();

}  // namespace zandrel
