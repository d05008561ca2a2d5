/*
 * Evaluates a tree of raster functions into cells over one grid. ReadTaskChain builds the tree and
 * the task's arguments, FindPrimaryRaster searches it for the raster to take a grid from, and
 * ComputeChain or ComputeChainRows computes it. ChainComputer works by recursion: a function
 * computes its inputs first, each over the same grid, so one index means the same cell in all of
 * them. The search also counts the neighbourhood functions, from which ComputeChainRows takes its
 * margin.
 */
#include "platform/stocktools/raster/function_chain.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/geometry/geometry_json.h"
#include "platform/geometry/projection.h"
#include "platform/raster/raster_algorithms.h"
#include "platform/stocktools/raster/cell_expression.h"
#include "platform/stocktools/raster/function_call.h"

namespace zandrel {
namespace {

// NaN runs through sums and quotients by itself, which Normalized relies on instead of testing its
// inputs.
constexpr double kNoData = std::numeric_limits<double>::quiet_NaN();

// The codes of the functions' modes, as a chain gives them: the Slope function's SlopeType, and the Clip function's
// ClippingType.
constexpr double kSlopeInDegrees = 1;
constexpr double kSlopeInPercent = 2;
constexpr double kKeepInside = 1;
constexpr double kKeepOutside = 2;

// Holds the grid by reference, so the grid must live as long as the computer. The two Compute
// overloads call each other, one for a value and one for a function call, until they reach files
// and constants.
class ChainComputer {
 public:
  explicit ChainComputer(const CellGrid& grid) : grid_(grid) {}

  HRESULT Compute(const FunctionValue& value, Cells& cells) {
    switch (value.kind) {
      case FunctionValue::Kind::kDataset:
        return ReadCells(FileSystemPath(value.dataset.Path()), grid_, cells);
      case FunctionValue::Kind::kText:
        // A number is tried before a path, so the text "12" is a constant raster of one band, not
        // a file of that name.
        if (const std::optional<double> number = ParseDouble(Trim(value.text))) {
          cells = Cells::Filled(grid_, 1, *number);
          return S_OK;
        }
        return ReadCells(FileSystemPath(Trim(value.text)), grid_, cells);
      case FunctionValue::Kind::kNumber:
        cells = Cells::Filled(grid_, 1, value.number);
        return S_OK;
      case FunctionValue::Kind::kFunction:
        // Nested functions get no arguments: the task's reach the head of the chain alone, and the
        // others use their own variables.
        return Compute(FunctionCall{*value.function, nullptr}, cells);
      default:
        return Fail(E_INVALIDARG, "A raster function's input is missing.");
    }
  }

  HRESULT Compute(const FunctionCall& call, Cells& cells) {
    const RasterFunction& function = call.function;
    if (function.IsTool()) {
      return Fail(E_NOTIMPL, "The raster function '{}' runs the tool '{}', which GenerateRaster does not compute.",
                  function.name, function.tool_name);
    }
    const std::string name = NormalFunctionName(function.name);
    if (name == "slope" || name == "aspect" || name == "hillshade") return Surface(call, name, cells);
    if (name == "clip") return Clip(call, cells);
    if (name == "remap" || name == "reclassify") return Remap(call, cells);
    if (name == "arithmetic" || name == "localarithmetic") return Arithmetic(call, cells);
    if (name == "ndvi" || name == "normalizeddifference" || name == "bandarithmetic") return Normalized(call, cells);
    if (name == "extractband" || name == "bandselection") return ExtractBand(call, cells);
    if (name == "rastercalculator") return Calculator(call, cells);
    return Fail(E_NOTIMPL, "The raster function '{}' is not computed here.", function.name);
  }

 private:
  HRESULT Input(const FunctionCall& call, Cells& cells) { return Compute(call.Value({"Raster", "DEM"}), cells); }

  HRESULT Surface(const FunctionCall& call, const std::string& name, Cells& cells) {
    Cells input;
    RETURN_IF_FAILED(Input(call, input));
    DemOptions options;
    RETURN_IF_FAILED(ReadNumber(call, {"ZFactor"}, 1, options.z_factor));
    RETURN_IF_FAILED(ReadNumber(call, {"Azimuth"}, 315, options.azimuth));
    RETURN_IF_FAILED(ReadNumber(call, {"Altitude"}, 45, options.altitude));
    double slope_type = kSlopeInDegrees;
    RETURN_IF_FAILED(ReadNumber(call, {"SlopeType"}, kSlopeInDegrees, slope_type));
    options.slope_in_percent = slope_type == kSlopeInPercent;
    const DemProduct product = name == "slope"    ? DemProduct::kSlope
                               : name == "aspect" ? DemProduct::kAspect
                                                  : DemProduct::kHillshade;
    return ProcessDem(input, product, options, cells);
  }

  HRESULT Clip(const FunctionCall& call, Cells& cells) {
    // The input is read straight into the output, and cells are then blanked in place.
    RETURN_IF_FAILED(Input(call, cells));
    const FunctionValue shape_value = call.Value({"ClippingGeometry", "ClipGeometry"});
    JsonObject json;
    Geometry shape;
    if (shape_value.kind != FunctionValue::Kind::kText || FAILED(JsonObject::Parse(shape_value.text, json)) ||
        FAILED(FromJson(json, shape)) || shape.IsEmpty()) {
      return Fail(E_INVALIDARG, "The Clip function needs a ClippingGeometry: a polygon in JSON.");
    }
    // The shape is brought to the grid's coordinates, since cell centres are tested against it. If
    // either reference is unknown, the coordinates are compared as they are.
    if (!shape.GetSpatialReference().IsUnknown() && !grid_.extent.spatial_reference.IsUnknown()) {
      RETURN_IF_FAILED(Project(shape, grid_.extent.spatial_reference, shape));
    }
    double type = kKeepInside;
    RETURN_IF_FAILED(ReadNumber(call, {"ClippingType"}, kKeepInside, type));
    const bool keep_inside = type != kKeepOutside;
    const Envelope bounds = shape.Extent();
    for (int row = 0; row < grid_.height; ++row) {
      for (int column = 0; column < grid_.width; ++column) {
        const Point centre = grid_.CellCentre(column, row);
        bool inside = false;
        // A centre outside the bounding box cannot be in the shape, which spares the Contains
        // call.
        if (centre.x >= bounds.xmin && centre.x <= bounds.xmax && centre.y >= bounds.ymin && centre.y <= bounds.ymax) {
          RETURN_IF_FAILED(shape.Contains(Geometry::FromPoint(centre, shape.GetSpatialReference()), inside));
        }
        // With kKeepOutside keep_inside is false, so a centre that is not inside compares equal
        // and its cell stays.
        if (inside == keep_inside) continue;
        for (std::vector<double>& band : cells.bands) band[static_cast<size_t>(row) * grid_.width + column] = kNoData;
      }
    }
    return S_OK;
  }

  // Each value in a range [minimum, maximum) becomes the range's output; the last range holds its maximum too.
  HRESULT Remap(const FunctionCall& call, Cells& cells) {
    RETURN_IF_FAILED(Input(call, cells));
    std::vector<double> ranges;
    std::vector<double> outputs;
    RETURN_IF_FAILED(ReadNumbers(call, "InputRanges", ranges));
    RETURN_IF_FAILED(ReadNumbers(call, "OutputValues", outputs));
    if (ranges.empty() || ranges.size() % 2 != 0 || outputs.size() != ranges.size() / 2) {
      return Fail(E_INVALIDARG,
                  "The Remap function needs InputRanges as pairs of a minimum and a maximum, and one of its "
                  "OutputValues for each pair.");
    }
    // Unmatched values are kept by default, also when the argument does not read as a number; 0 or
    // false blanks them.
    const FunctionValue unmatched = call.Value("AllowUnmatched");
    const bool keep_unmatched = unmatched.IsEmpty() || NumberOf(unmatched).value_or(1) != 0;
    for (std::vector<double>& band : cells.bands) {
      for (double& value : band) {
        if (IsNoData(value)) continue;
        bool matched = false;
        // The first matching range wins, and stopping there keeps the new value from being
        // remapped again. With ranges 0, 10, 10, 20 and outputs 1, 2, the value 10 gives 2, 20
        // gives 2 as the last maximum, and 25 matches nothing.
        for (size_t i = 0; i < outputs.size() && !matched; ++i) {
          const double low = ranges[2 * i];
          const double high = ranges[2 * i + 1];
          if (value >= low && (value < high || (i + 1 == outputs.size() && value == high))) {
            value = outputs[i];
            matched = true;
          }
        }
        if (!matched && !keep_unmatched) value = kNoData;
      }
    }
    return S_OK;
  }

  HRESULT Arithmetic(const FunctionCall& call, Cells& cells) {
    Cells second;
    RETURN_IF_FAILED(Compute(call.Value({"Raster", "Raster1"}), cells));
    RETURN_IF_FAILED(Compute(call.Value("Raster2"), second));
    const FunctionValue operation = call.Value("Operation");
    std::string op = operation.kind == FunctionValue::Kind::kText ? ToLower(Trim(operation.text)) : std::string();
    // A number sets the operation's name, also when it comes as text: "3" gives times. A code such
    // as 2.5 or 7 leaves op as it was, and the test below refuses it.
    if (const std::optional<double> code = NumberOf(operation)) {
      constexpr const char* kOperations[] = {"", "plus", "minus", "times", "divide", "power"};
      if (*code >= 1 && *code <= 5 && *code == std::floor(*code)) op = kOperations[static_cast<int>(*code)];
    }
    if (op == "+") op = "plus";
    if (op == "-") op = "minus";
    if (op == "*") op = "times";
    if (op == "/") op = "divide";
    if (op != "plus" && op != "minus" && op != "times" && op != "divide" && op != "power") {
      return Fail(E_INVALIDARG,
                  "The Arithmetic function's Operation must be 1 (plus), 2 (minus), 3 (times), 4 "
                  "(divide) or 5 (power).");
    }
    for (int band = 0; band < cells.BandCount(); ++band) {
      // A second raster with fewer bands repeats its last one: for three bands plus a constant,
      // the constant's single band is added to each.
      const std::vector<double>& other = second.bands[std::min(band, second.BandCount() - 1)];
      std::vector<double>& values = cells.bands[band];
      for (size_t i = 0; i < values.size(); ++i) {
        const double a = values[i];
        const double b = other[i];
        if (IsNoData(a) || IsNoData(b)) {
          values[i] = kNoData;
        } else if (op == "plus") {
          values[i] = a + b;
        } else if (op == "minus") {
          values[i] = a - b;
        } else if (op == "times") {
          values[i] = a * b;
        } else if (op == "divide") {
          // Division by zero gives no data rather than an infinity.
          values[i] = b == 0 ? kNoData : a / b;
        } else {
          values[i] = std::pow(a, b);
        }
      }
    }
    return S_OK;
  }

  // Turns a band number that counts from 1 into a pointer into input.bands. Nothing is copied, so
  // input must outlive the pointer.
  HRESULT Band(const Cells& input, double id, const RasterFunction& function, const std::vector<double>*& band) {
    // NaN differs from its own floor and fails here as well, so the cast below gets a whole number
    // from 1 to BandCount.
    if (id != std::floor(id) || id < 1 || id > input.BandCount()) {
      return Fail(E_INVALIDARG, "The function '{}' asks for band {} of a raster of {} bands.", function.name, id,
                  input.BandCount());
    }
    band = &input.bands[static_cast<size_t>(id) - 1];
    return S_OK;
  }

  // (infrared - visible) / (infrared + visible), of two bands that count from 1.
  HRESULT Normalized(const FunctionCall& call, Cells& cells) {
    Cells input;
    RETURN_IF_FAILED(Input(call, input));
    double visible = 1;
    double infrared = 2;
    RETURN_IF_FAILED(ReadNumber(call, {"VisibleBandID", "BandIndexes"}, 1, visible));
    RETURN_IF_FAILED(ReadNumber(call, {"InfraredBandID"}, 2, infrared));
    const std::vector<double>* red = nullptr;
    const std::vector<double>* near_infrared = nullptr;
    RETURN_IF_FAILED(Band(input, visible, call.function, red));
    RETURN_IF_FAILED(Band(input, infrared, call.function, near_infrared));
    cells = Cells::Filled(grid_, 1, kNoData);
    for (size_t i = 0; i < red->size(); ++i) {
      // Red 50 and near infrared 150 give 100 / 200 = 0.5. If either is NaN, the sum is NaN, which
      // is not 0, and the quotient stays NaN.
      const double sum = (*near_infrared)[i] + (*red)[i];
      cells.bands[0][i] = sum == 0 ? kNoData : ((*near_infrared)[i] - (*red)[i]) / sum;
    }
    return S_OK;
  }

  HRESULT ExtractBand(const FunctionCall& call, Cells& cells) {
    Cells input;
    RETURN_IF_FAILED(Input(call, input));
    std::vector<double> ids;
    RETURN_IF_FAILED(ReadNumbers(call, "BandIDs", ids));
    if (ids.empty()) return Fail(E_INVALIDARG, "The function '{}' needs BandIDs, counted from 1.", call.function.name);
    cells = {grid_, {}};
    // The ids set the order of the output and may repeat: 3, 1 gives two bands, the third of the
    // input first.
    for (const double id : ids) {
      const std::vector<double>* band = nullptr;
      RETURN_IF_FAILED(Band(input, id, call.function, band));
      cells.bands.push_back(*band);
    }
    return S_OK;
  }

  // An expression over rasters that InputNames names in the order of Rasters.
  HRESULT Calculator(const FunctionCall& call, Cells& cells) {
    const FunctionValue names_value = call.Value("InputNames");
    std::vector<std::string> names;
    if (names_value.kind == FunctionValue::Kind::kList) {
      for (const FunctionValue& item : names_value.items) names.push_back(Trim(item.text));
    } else if (names_value.kind == FunctionValue::Kind::kText) {
      std::string text = names_value.text;
      for (const char c : {'[', ']', '"'}) std::erase(text, c);
      for (const std::string& name : Split(text, ',')) names.push_back(Trim(name));
    }
    const FunctionValue rasters = call.Value({"Rasters", "Raster[]"});
    const std::vector<FunctionValue> inputs =
        rasters.kind == FunctionValue::Kind::kList ? rasters.items : std::vector<FunctionValue>{rasters};
    if (names.empty() || names.size() != inputs.size()) {
      return Fail(E_INVALIDARG, "The RasterCalculatorFunction needs one of its InputNames for each of its Rasters.");
    }
    const FunctionValue text = call.Value("Expression");
    CellExpression expression;
    // Parsed before the rasters are read, so a bad expression fails without that work.
    RETURN_IF_FAILED(CellExpression::Parse(text.text, names, expression));
    std::vector<Cells> values(inputs.size());
    for (size_t i = 0; i < inputs.size(); ++i) RETURN_IF_FAILED(Compute(inputs[i], values[i]));
    cells = Cells::Filled(grid_, 1, kNoData);
    std::vector<double> cell(inputs.size());
    for (size_t at = 0; at < cells.bands[0].size(); ++at) {
      // Only the first band of each raster enters the expression.
      for (size_t i = 0; i < values.size(); ++i) cell[i] = values[i].bands[0][at];
      cells.bands[0][at] = expression.Evaluate(cell);
    }
    return S_OK;
  }

  const CellGrid& grid_;
};

// Depth first through the values of a function's variables.
bool FindRaster(const FunctionCall& call, FileSystemPath& raster, int& neighbourhoods);

// Looks for a raster in one value. The first one found is kept, yet the walk goes on, because
// neighbourhoods has to count the functions in the whole chain.
bool FindRasterIn(const FunctionValue& value, FileSystemPath& raster, int& neighbourhoods) {
  switch (value.kind) {
    case FunctionValue::Kind::kDataset:
      if (raster.IsEmpty()) raster = value.dataset.Path();
      return true;
    case FunctionValue::Kind::kText:
      // Text may be a plain setting, so it is taken as a raster only if it is the path of a file.
      if (raster.IsEmpty() && FileSystemPath(Trim(value.text)).IsFile()) raster = Trim(value.text);
      return !raster.IsEmpty();
    case FunctionValue::Kind::kFunction:
      return FindRaster(FunctionCall{*value.function, nullptr}, raster, neighbourhoods);
    case FunctionValue::Kind::kList: {
      bool found = false;
      // The call stands left of ||; the other way round, a raster already found would skip it and
      // the count would come out short.
      for (const FunctionValue& item : value.items) found = FindRasterIn(item, raster, neighbourhoods) || found;
      return found;
    }
    default:
      return false;
  }
}

// Visits the variables in their order, with the arguments laid over them. The count adds up the
// neighbourhood functions, nested or side by side, so it can exceed the rows needed: two slopes as
// inputs of one sum give 2, though one row would do.
bool FindRaster(const FunctionCall& call, FileSystemPath& raster, int& neighbourhoods) {
  if (IsNeighbourhoodFunction(call.function.name)) ++neighbourhoods;
  bool found = false;
  for (const RasterVariable& variable : call.function.variables) {
    found = FindRasterIn(call.Value(variable.name), raster, neighbourhoods) || found;
  }
  if (call.arguments) {
    // Arguments that match no variable are not reached by the loop above, but FunctionCall::Value
    // still finds them when the chain is computed, so they are searched too.
    for (const auto& [name, value] : call.arguments->Values()) {
      if (!call.function.Variable(name)) found = FindRasterIn(value, raster, neighbourhoods) || found;
    }
  }
  return found;
}

}  // namespace

HRESULT ReadTaskChain(std::string_view raster_function, std::string_view function_arguments, FunctionChain& chain) {
  chain = {};
  if (Trim(raster_function).empty()) return Fail(E_INVALIDARG, "The rasterFunction is missing.");
  RETURN_IF_FAILED(RasterUtil::LoadRasterFunction(raster_function, chain.function, chain.arguments));
  if (Trim(function_arguments).empty()) return S_OK;
  JsonObject arguments;
  if (FAILED(JsonObject::Parse(function_arguments, arguments))) {
    return Fail(E_INVALIDARG, "The functionArguments must be a JSON object.");
  }
  for (const JsonMember& member : arguments) chain.arguments.Set(member.name, FunctionValueFromJson(member.value));
  return S_OK;
}

HRESULT FindPrimaryRaster(const FunctionChain& chain, FileSystemPath& raster) {
  raster = {};
  int neighbourhoods = 0;
  FindRaster(FunctionCall{*chain.function, &chain.arguments}, raster, neighbourhoods);
  // A chain of constants alone ends here, as it has no raster to take a grid from.
  if (raster.IsEmpty()) return Fail(E_INVALIDARG, "The raster function '{}' reads no raster.", chain.function->name);
  return S_OK;
}

HRESULT ComputeChain(const FunctionChain& chain, const CellGrid& grid, Cells& cells) {
  RETURN_IF_FAILED(grid.Check());
  return ChainComputer(grid).Compute(FunctionCall{*chain.function, &chain.arguments}, cells);
}

// Rounds both heights to the nearest row border. With ymax 100, cells 10 high and 10 rows, top 80
// and bottom 50 give first 2 and count 3. Strips that share a height share its border, so no row
// is doubled or left out between them.
void RowsBetween(const CellGrid& grid, double top, double bottom, int& first, int& count) {
  const double cell = grid.CellHeight();
  const auto row = [&](double y) {
    return static_cast<int>(std::clamp<double>(std::llround((grid.extent.ymax - y) / cell), 0, grid.height));
  };
  first = row(top);
  count = std::max(row(bottom) - first, 0);
}

// Computes a strip with a margin and cuts the margin off. The rows asked for must lie within the
// grid. For 100 rows, first 20, count 10 and two neighbourhood functions, rows 18 to 31 are
// computed, 14 in all; two are cut in front and two behind.
HRESULT ComputeChainRows(const FunctionChain& chain, const CellGrid& grid, int first, int count, Cells& cells) {
  FileSystemPath primary;
  int margin = 0;
  FindRaster(FunctionCall{*chain.function, &chain.arguments}, primary, margin);
  // At the top or bottom of the grid the margin is cut short; the whole grid has no more rows
  // there either.
  const int top = std::max(0, first - margin);
  const int bottom = std::min(grid.height, first + count + margin);
  RETURN_IF_FAILED(ComputeChain(chain, grid.Rows(top, bottom - top), cells));
  for (std::vector<double>& band : cells.bands) {
    // The front margin is first - top rows, which may be fewer than margin; the resize then drops
    // what is left behind the strip.
    band.erase(band.begin(), band.begin() + static_cast<ptrdiff_t>(first - top) * grid.width);
    band.resize(static_cast<size_t>(count) * grid.width);
  }
  cells.grid = grid.Rows(first, count);
  return S_OK;
}

}  // namespace zandrel
