#pragma once

#include <string_view>

namespace zandrel {

// Whether a where clause reads rows besides the one that it judges. Which rows it selects then tells about those, also
// when they are hidden by a filter or lie in another table.
bool HasSubquery(std::string_view where);

}  // namespace zandrel
