#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zandrel {

// A function that a where clause may call. The store runs others too, some of which read files or change the
// schema, so only these pass.
struct WhereFunction {
  std::string_view name;  // As it is written out; both GeoPackage and PostgreSQL know it by this name.
  int min_arguments;
  int max_arguments;
};

// The function that `name` calls, in any case, or nullopt.
std::optional<WhereFunction> FindWhereFunction(std::string_view name);

// The type that CAST(... AS `name`) writes, in any case, or nullopt. `length` is what stands in parentheses after
// the type, if anything.
std::optional<std::string> CastType(std::string_view name, std::optional<int> length);

}  // namespace zandrel
