#pragma once

#include <memory>

#include "platform/framework/files/file_system_path.h"

namespace zandrel {

// The codes by which printing names its output formats.
enum class ImageFormat { kJpg = 1, kPng8 = 4, kEps = 7, kPdf = 8, kGif = 10, kSvg = 11, kSvgz = 12, kPng32 = 13 };

// PDF, SVG, SVGZ and EPS keep shapes as paths and text as text.
bool IsVectorFormat(ImageFormat format);

// Where drawing goes while an export is under way. Its units are pixels at the export's resolution, from the top left
// corner of the pixel bounds, whatever the format's own units are.
class PrintSurface {
 public:
  struct State;
  explicit PrintSurface(State& state) : state_(state) {}
  State& Inner() const { return state_; }

 private:
  State& state_;
};

// Writes one file of a format: set its name, resolution and size in pixels, draw on the surface that
// `StartExporting` gives, and `FinishExporting`. A vector page is the size in pixels at the resolution, in points.
// PNG32, PNG8 and JPG go through the tile codec; GIF through GDAL, after the PNG8 median cut to 256 colours.
class Exporter {
 public:
  // E_INVALIDARG for a code that is not one of `ImageFormat`.
  static HRESULT Create(int format_code, std::unique_ptr<Exporter>& exporter);
  ~Exporter();

  ImageFormat Format() const;
  void SetFileName(FileSystemPath path);
  const FileSystemPath& FileName() const;
  void SetResolution(double dpi);
  double Resolution() const;
  void SetPixelBounds(int width, int height);
  // A vector page of exactly this size, in place of the pixel bounds at the resolution, which drawing still uses.
  void SetPageSize(double width_points, double height_points);

  // E_INVALIDARG for a resolution that is not above 0, or bounds without pixels. The surface lives until the export
  // finishes or the exporter goes.
  HRESULT StartExporting(PrintSurface*& surface);
  HRESULT FinishExporting();

 private:
  struct State;
  explicit Exporter(ImageFormat format);
  std::unique_ptr<State> state_;
};

}  // namespace zandrel
