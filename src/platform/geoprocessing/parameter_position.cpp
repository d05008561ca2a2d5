#include "platform/geoprocessing/parameter_position.h"

#include "platform/com/error_info.h"

namespace zandrel {

HRESULT CheckPositions(std::string_view tool, const std::vector<ParameterPosition>& positions) {
  for (int place = 0; place < static_cast<int>(positions.size()); ++place) {
    const ParameterPosition at = positions[place];
    if (at.index != place) {
      return Fail(E_UNEXPECTED, "{} declares '{}' at place {}, but its position is {}.", tool, at.name, place,
                  at.index);
    }
    for (int earlier = 0; earlier < place; ++earlier) {
      if (positions[earlier].name == at.name) {
        return Fail(E_UNEXPECTED, "{} declares '{}' at places {} and {}.", tool, at.name, earlier, place);
      }
    }
  }
  return S_OK;
}

}  // namespace zandrel
