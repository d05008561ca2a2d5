#pragma once

#include <optional>

#include "platform/com/array.h"
#include "platform/geoprocessing/gp_parameter.h"

// Reading and writing the parameters that a tool is handed, by index. A read gives nothing, or an empty text or list,
// when the parameter has no value. An index that the tool did not declare, or a value that its parameter cannot hold,
// is a fault in the tool, and throws.
namespace zandrel {

IGPParameter& GetParameter(IArray& values, int index);
const GPData& GetValue(IArray& values, int index);
bool HasValue(IArray& values, int index);

std::string GetTextValue(IArray& values, int index);  // Of a parameter of any type.
std::optional<int> GetLongValue(IArray& values, int index);
std::optional<double> GetDoubleValue(IArray& values, int index);
std::optional<bool> GetBooleanValue(IArray& values, int index);
std::optional<Point> GetPointValue(IArray& values, int index);
std::optional<Envelope> GetExtentValue(IArray& values, int index);
std::vector<std::string> GetStringList(IArray& values, int index);
std::vector<double> GetDoubleList(IArray& values, int index);
FeatureSet GetFeatureSet(IArray& values, int index);

// Neither touches the altered mark. `{}` empties the value.
void SetValue(IArray& values, int index, const GPData& data);
void UpdateOutputAsInputValue(IArray& values, int input_index, int output_index);

bool GetAltered(IArray& values, int index);
void PutAltered(IArray& values, int index, bool altered);
bool GetValidated(IArray& values, int index);
// Altered by the user since the last validation.
bool IsNewlyAltered(IArray& values, int index);
// Neither altered by the user nor validated yet: a default may still be given.
bool IsUntouched(IArray& values, int index);
void EnableParameter(IArray& values, int index, bool enabled);
void PutDomain(IArray& values, int index, GPDomain domain);

}  // namespace zandrel
