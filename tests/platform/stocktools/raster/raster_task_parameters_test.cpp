/*
 * Checks that a raster task fails, and says why, when its code and its parameter declarations
 * disagree. A small tool declares what each case gives it and reads one parameter; the cases pair
 * good declarations with bad reads and the reverse. The messages of the run are searched for the
 * name and place at fault, and a last run with both in order must succeed.
 */
#include "platform/geoprocessing/tool_run.h"
#include "platform/stocktools/raster/raster_task.h"
#include "support/testing.h"

namespace zandrel {
namespace {

using ::testing::HasSubstr;

constexpr ParameterPosition kSurface{0, "inputSurfaceRaster"};
constexpr ParameterPosition kHeight{1, "observerHeight"};

// Declares `declared` and reads the height at `read`.
class HeightReader final : public RasterTaskTool {
 public:
  using RasterTaskTool::Declared;

  HeightReader(std::vector<Declared> declared, ParameterPosition read)
      : RasterTaskTool("HeightReader", "", std::move(declared)), read_(read) {}

 private:
  // The result of the read is the result of the task, so a refused read fails the run.
  HRESULT Compute() override {
    double height = 0;
    return Number(read_, 1, height);
  }

  ParameterPosition read_;
};

// A name read that the tool does not declare at that place was once an empty value, and the tool ran on its default.
TEST(RasterTaskParameters, AToolThatReadsOrDeclaresAParameterAmissFailsAndNamesIt) {
  // The first two cases read amiss, by a misspelt name and by the wrong place. The last two
  // declare amiss, by swapped places and by one name at two places.
  const struct {
    std::vector<HeightReader::Declared> declared;
    ParameterPosition read;
    const char* error;
  } cases[] = {
      {{{kSurface}, {kHeight}}, {1, "obseverHeight"}, "reads 'obseverHeight' at place 1"},
      {{{kSurface}, {kHeight}}, {0, "observerHeight"}, "reads 'observerHeight' at place 0"},
      {{{kHeight}, {kSurface}}, kHeight, "declares 'observerHeight' at place 0, but its position is 1"},
      {{{kSurface}, {{1, "inputSurfaceRaster"}}}, kHeight, "declares 'inputSurfaceRaster' at places 0 and 1"},
  };
  for (const auto& c : cases) {
    ToolRun run(ComPtr<IGPFunction>::Adopt(new HeightReader(c.declared, c.read)));
    // The last case does not declare this parameter, so setting it may fail; what counts is the
    // error of the run itself.
    IgnoreFailure(run.Set("observerHeight", "5"));
    EXPECT_TRUE(FAILED(run.Execute())) << c.error;
    std::string messages;
    for (const GPMessage& message : run.Messages().All()) messages += message.text + "\n";
    EXPECT_THAT(messages, HasSubstr(c.error));
  }
  ToolRun run(ComPtr<IGPFunction>::Adopt(new HeightReader({{kSurface}, {kHeight}}, kHeight)));
  ASSERT_OK(run.Set("observerHeight", "5"));
  EXPECT_OK(run.Execute());
}

}  // namespace
}  // namespace zandrel
