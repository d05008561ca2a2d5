#pragma once

#include "caching/clienttools/create/create_cache.h"
#include "platform/geoprocessing/tool_run.h"
#include "support/test_server.h"
#include "support/testing.h"

namespace zandrel {

using Given = std::vector<std::pair<std::string, GPData>>;

// A run of a tool with all its values given at once, as the command line gives them.
template <class ToolClass>
class ClientRun : public ToolRun {
 public:
  explicit ClientRun(const Given& values, const Given& more = {}) : ToolRun(MakeComObject<ToolClass>(nullptr)) {
    for (const auto& [name, value] : values) EXPECT_OK(Set(name, value));
    for (const auto& [name, value] : more) EXPECT_OK(Set(name, value));
  }

  std::string operator[](std::string_view name) const { return FindParameter(name)->DisplayText(); }
  const GPParameterInfo& Info(std::string_view name) const { return FindParameter(name)->Info(); }

  // Validates, and gives the codes of the errors and warnings.
  std::vector<int> Codes() {
    IgnoreFailure(Validate());
    std::vector<int> codes;
    for (const GPMessage& message : Messages().All()) {
      if (message.IsError() || message.IsWarning()) codes.push_back(message.code);
    }
    return codes;
  }

  std::string Told() const {
    std::string text;
    for (const GPMessage& message : Messages().All()) text += message.text + '\n';
    return text;
  }

  ::testing::AssertionResult Succeeds() {
    return SUCCEEDED(Execute()) ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << Told();
  }
};

// The service as it is picked from a server connection.
inline std::string Picked(const TestServer& server, const std::string& name_and_type) {
  return (server.Root() / "connection.json").Text() + '/' + name_and_type;
}

// Over the sample data, the three levels have 2 by 2, 3 by 3 and 5 by 5 tiles, which are 33867, 16933 and 8467 m wide.
inline std::string WithCache(const std::string& service) {
  EXPECT_TRUE(ClientRun<GPCreateMapServerCache>(
                  {{"input_service", service}, {"tile_origin", "0 40000"}, {"scales", "500000;250000;125000"}})
                  .Succeeds());
  return service;
}

// For each of those levels, how many tiles the service hands out.
inline std::vector<int> CountTiles(const TestServer& server, const std::string& url) {
  std::vector<int> counts;
  for (const int side : {2, 3, 5}) {
    const std::string level = fmt::format("{}/tile/{}", url, counts.size());
    int& count = counts.emplace_back();
    std::string image;
    for (int tile = 0; tile < side * side; ++tile) {
      count += SUCCEEDED(server.Rest().GetBytes(fmt::format("{}/{}/{}", level, tile / side, tile % side), image));
    }
  }
  return counts;
}

}  // namespace zandrel
