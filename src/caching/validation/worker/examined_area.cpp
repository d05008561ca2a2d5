/*
 * Tests whether a shape overlaps the constraint, using two geometric relations in turn.
 */
#include "caching/validation/worker/examined_area.h"

namespace zandrel {

HRESULT ExaminedArea::Meets(const Geometry& shape, bool& meets) const {
  bool apart = false;
  RETURN_IF_FAILED(constraint.Disjoint(shape, apart));
  // Neighbours that share just an edge are not disjoint, so touching is tested separately.
  if (!apart) RETURN_IF_FAILED(constraint.Touches(shape, apart));
  meets = !apart;
  return S_OK;
}

}  // namespace zandrel
