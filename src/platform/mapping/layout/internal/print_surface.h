/*
 * Gives drawing code the cairo context, resolution and pixel size that stand behind a print
 * surface.
 */
#pragma once

#include <cairo.h>

#include "platform/mapping/layout/exporter.h"

namespace zandrel {

struct PrintSurface::State {
  cairo_t* cairo = nullptr;
  double dpi = 96;
  int width = 0;  // In pixels.
  int height = 0;
};

inline cairo_t* CairoOf(const PrintSurface& surface) { return surface.Inner().cairo; }

}  // namespace zandrel
