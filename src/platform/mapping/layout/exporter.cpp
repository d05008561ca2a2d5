#include "platform/mapping/layout/exporter.h"

#include <cairo-pdf.h>
#include <cairo-ps.h>
#include <cairo-svg.h>
#include <cpl_vsi.h>
#include <gdal_priv.h>

#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <vector>

#include "platform/com/error_info.h"
#include "platform/com/guid.h"
#include "platform/framework/files/file.h"
#include "platform/framework/files/gzip.h"
#include "platform/framework/text/text.h"
#include "platform/geometry/gdal_support.h"
#include "platform/mapping/layout/internal/print_surface.h"
#include "platform/tiles/images/tile_codec.h"

namespace zandrel {
namespace {

constexpr double kPointsPerInch = 72;
// Pages of cairo's vector surfaces, and images, are limited to this many units on a side.
constexpr int kLargestSide = 32767;

HRESULT CairoStatus(cairo_status_t status, const FileSystemPath& path) {
  if (status == CAIRO_STATUS_SUCCESS) return S_OK;
  return Fail(E_FAIL, "Cannot write '{}': {}.", path.Text(), cairo_status_to_string(status));
}

HRESULT WriteGif(const TileImage& image, const FileSystemPath& path) {
  std::vector<Pixel> palette;
  std::vector<uint8_t> indexes;
  ReduceTo256Colours(image, palette, indexes);
  InitializeGdal();
  GDALDriver* memory = GetGDALDriverManager()->GetDriverByName("MEM");
  GDALDriver* gif = GetGDALDriverManager()->GetDriverByName("GIF");
  if (!memory || !gif) return Fail(E_FAIL, "GDAL has no GIF driver.");
  const std::unique_ptr<GDALDataset> dataset(memory->Create("", image.width, image.height, 1, GDT_Byte, nullptr));
  if (!dataset) return Fail(E_OUTOFMEMORY, "Cannot hold an image of {} by {} pixels.", image.width, image.height);
  GDALRasterBand* band = dataset->GetRasterBand(1);
  if (band->RasterIO(GF_Write, 0, 0, image.width, image.height, indexes.data(), image.width, image.height, GDT_Byte, 0,
                     0, nullptr) != CE_None) {
    return Fail(E_FAIL, "Cannot fill the GIF image.");
  }
  GDALColorTable table;
  for (size_t i = 0; i < palette.size(); ++i) {
    const GDALColorEntry entry{static_cast<short>(RedOf(palette[i])), static_cast<short>(GreenOf(palette[i])),
                               static_cast<short>(BlueOf(palette[i])), static_cast<short>(AlphaOf(palette[i]))};
    table.SetColorEntry(static_cast<int>(i), &entry);
  }
  band->SetColorTable(&table);
  // Made in memory, and written as other images are, so that the file takes its name only when it is whole.
  const std::string memory_path = fmt::format("/vsimem/print-{}.gif", Trim(ToString(NewGuid()), "{}"));
  std::unique_ptr<GDALDataset> written(
      gif->CreateCopy(memory_path.c_str(), dataset.get(), false, nullptr, nullptr, nullptr));
  if (!written) return Fail(E_FAIL, "Cannot write '{}': {}", path.Text(), CPLGetLastErrorMsg());
  written.reset();
  vsi_l_offset size = 0;
  GByte* bytes = VSIGetMemFileBuffer(memory_path.c_str(), &size, true);
  const HRESULT hr = path.Write({reinterpret_cast<const char*>(bytes), static_cast<size_t>(size)});
  CPLFree(bytes);
  return hr;
}

// Cairo numbers the surfaces, images, clips and patterns of a process, and writes those numbers into an SVG as ids.
// Numbered again in the order in which they appear, the same drawing gives the same file in any process.
std::string RenumberIds(const std::string& svg) {
  // Only as ids and references to them: "id=" and "#" stand in no embedded image's data.
  static const std::regex kId("(id=\"|#)(surface|image|clip|mask|pattern|source)([0-9]+)");
  std::map<std::string, std::string, std::less<>> numbers;
  std::map<std::string, int, std::less<>> counts;
  std::string result;
  result.reserve(svg.size());
  auto last = svg.cbegin();
  for (auto match = std::sregex_iterator(svg.begin(), svg.end(), kId); match != std::sregex_iterator(); ++match) {
    result.append(last, (*match)[0].first);
    const std::string kind = (*match)[2].str();
    const auto [entry, is_new] = numbers.try_emplace(kind + (*match)[3].str(), "");
    if (is_new) entry->second = kind + std::to_string(++counts[kind]);
    result += (*match)[1].str() + entry->second;
    last = (*match)[0].second;
  }
  result.append(last, svg.cend());
  return result;
}

HRESULT WriteTileEncoded(const PixelView& drawn, TileEncoding::Format format, const FileSystemPath& path) {
  TileEncoder encoder({.format = format, .quality = 90});
  std::string bytes;
  RETURN_IF_FAILED(encoder.Encode(drawn, bytes));
  return path.Write(bytes);
}

// A PDF or EPS page, written beside the output, which it replaces once it is whole: an export that fails or is never
// finished leaves no file under the output's name. Cairo hands over a few bytes at a time, which go to the file a
// megabyte at once.
struct PageFile {
  static constexpr size_t kHeldBytes = 1 << 20;

  ReplacementFile file;
  std::string held;
  HRESULT failure = S_OK;
  std::optional<ErrorInfo> reason;  // Of the first write that failed, which cairo knows only as a failed write.

  void Write(std::string_view bytes) {
    held.append(bytes);
    if (held.size() >= kHeldBytes) Flush();
  }
  void Flush() {
    if (FAILED(failure) || held.empty()) return;
    failure = file.Contents().Write(held);
    held.clear();
    if (FAILED(failure)) reason = GetErrorInfo();
  }
};

// Cairo's writer for a vector page: into the file beside the output, or into the SVG's text.
cairo_status_t WriteToFile(void* closure, const unsigned char* data, unsigned int length) {
  auto& page = *static_cast<PageFile*>(closure);
  page.Write({reinterpret_cast<const char*>(data), length});
  return SUCCEEDED(page.failure) ? CAIRO_STATUS_SUCCESS : CAIRO_STATUS_WRITE_ERROR;
}

// The first write of the page that failed, with its reason; S_OK while none has.
HRESULT PageWriteFailure(const std::unique_ptr<PageFile>& page) {
  if (!page || SUCCEEDED(page->failure)) return S_OK;
  SetErrorInfo(page->reason);
  return page->failure;
}

cairo_status_t WriteToText(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

struct Exporter::State {
  ImageFormat format;
  FileSystemPath path;
  double dpi = 96;
  int width = 0;
  int height = 0;
  double page_width = 0;  // Points; 0 for the pixel bounds at the resolution.
  double page_height = 0;
  std::unique_ptr<PageFile> page;  // Of PDF and EPS.
  std::string svg;                 // Of SVG and SVGZ, the text, until the page is finished.
  cairo_surface_t* surface = nullptr;
  PrintSurface::State drawing;
  PrintSurface print{drawing};

  void Close() {
    if (drawing.cairo) cairo_destroy(drawing.cairo);
    if (surface) cairo_surface_destroy(surface);
    drawing.cairo = nullptr;
    surface = nullptr;
  }
  ~State() { Close(); }
};

bool IsVectorFormat(ImageFormat format) {
  return format == ImageFormat::kPdf || format == ImageFormat::kSvg || format == ImageFormat::kSvgz ||
         format == ImageFormat::kEps;
}

HRESULT Exporter::Create(int format_code, std::unique_ptr<Exporter>& exporter) {
  for (const ImageFormat format : {ImageFormat::kJpg, ImageFormat::kPng8, ImageFormat::kEps, ImageFormat::kPdf,
                                   ImageFormat::kGif, ImageFormat::kSvg, ImageFormat::kSvgz, ImageFormat::kPng32}) {
    if (static_cast<int>(format) == format_code) {
      exporter.reset(new Exporter(format));
      return S_OK;
    }
  }
  return Fail(E_INVALIDARG, "There is no image format {}.", format_code);
}

Exporter::Exporter(ImageFormat format) : state_(std::make_unique<State>()) { state_->format = format; }
Exporter::~Exporter() = default;

ImageFormat Exporter::Format() const { return state_->format; }
void Exporter::SetFileName(FileSystemPath path) { state_->path = std::move(path); }
const FileSystemPath& Exporter::FileName() const { return state_->path; }
void Exporter::SetResolution(double dpi) { state_->dpi = dpi; }
double Exporter::Resolution() const { return state_->dpi; }
void Exporter::SetPixelBounds(int width, int height) {
  state_->width = width;
  state_->height = height;
}
void Exporter::SetPageSize(double width_points, double height_points) {
  state_->page_width = width_points;
  state_->page_height = height_points;
}

HRESULT Exporter::StartExporting(PrintSurface*& surface) {
  State& state = *state_;
  state.Close();
  if (!(state.dpi > 0)) return Fail(E_INVALIDARG, "Cannot export at {} dots per inch.", state.dpi);
  if (state.width <= 0 || state.height <= 0 || state.width > kLargestSide || state.height > kLargestSide) {
    return Fail(E_INVALIDARG, "Cannot export an image of {} by {} pixels.", state.width, state.height);
  }
  if (state.path.IsEmpty()) return Fail(E_INVALIDARG, "The export has no file name.");
  const bool sized = state.page_width > 0 && state.page_height > 0;
  const double page_width = sized ? state.page_width : state.width * kPointsPerInch / state.dpi;
  const double page_height = sized ? state.page_height : state.height * kPointsPerInch / state.dpi;
  state.svg.clear();
  state.page.reset();
  if (state.format == ImageFormat::kPdf || state.format == ImageFormat::kEps) {
    state.page = std::make_unique<PageFile>();
    RETURN_IF_FAILED(state.page->file.Open(state.path));
  }
  switch (state.format) {
    case ImageFormat::kPdf:
      state.surface = cairo_pdf_surface_create_for_stream(&WriteToFile, state.page.get(), page_width, page_height);
      break;
    case ImageFormat::kSvg:
    case ImageFormat::kSvgz:
      state.surface = cairo_svg_surface_create_for_stream(&WriteToText, &state.svg, page_width, page_height);
      break;
    case ImageFormat::kEps:
      state.surface = cairo_ps_surface_create_for_stream(&WriteToFile, state.page.get(), page_width, page_height);
      cairo_ps_surface_set_eps(state.surface, true);
      break;
    default:
      state.surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, state.width, state.height);
  }
  RETURN_IF_FAILED(CairoStatus(cairo_surface_status(state.surface), state.path));
  if (state.format == ImageFormat::kSvg || state.format == ImageFormat::kSvgz) {
    cairo_svg_surface_set_document_unit(state.surface, CAIRO_SVG_UNIT_PT);
  }
  state.drawing = {cairo_create(state.surface), state.dpi, state.width, state.height};
  if (IsVectorFormat(state.format)) {
    cairo_scale(state.drawing.cairo, page_width / state.width, page_height / state.height);
  }
  // JPEG and GIF have no transparency: what is not drawn is white.
  if (state.format == ImageFormat::kJpg || state.format == ImageFormat::kGif) {
    cairo_set_source_rgb(state.drawing.cairo, 1, 1, 1);
    cairo_paint(state.drawing.cairo);
  }
  surface = &state.print;
  return S_OK;
}

HRESULT Exporter::FinishExporting() {
  State& state = *state_;
  if (!state.surface) return Fail(E_UNEXPECTED, "The export has not started.");
  RETURN_IF_FAILED(PageWriteFailure(state.page));
  RETURN_IF_FAILED(CairoStatus(cairo_status(state.drawing.cairo), state.path));
  if (IsVectorFormat(state.format)) {
    cairo_show_page(state.drawing.cairo);
    cairo_surface_finish(state.surface);
    if (state.page) state.page->Flush();
    const HRESULT hr = CairoStatus(cairo_surface_status(state.surface), state.path);
    state.Close();
    RETURN_IF_FAILED(PageWriteFailure(state.page));
    RETURN_IF_FAILED(hr);
    if (state.page) return state.page->file.Commit();
    const std::string svg = RenumberIds(std::exchange(state.svg, {}));
    return state.format == ImageFormat::kSvg ? state.path.Write(svg) : WriteGzipFile(state.path, svg);
  }
  // The encoders read the drawn pixels where cairo left them, and undo the premultiplying row by row.
  cairo_surface_flush(state.surface);
  const PixelView drawn{.pixels = reinterpret_cast<const Pixel*>(cairo_image_surface_get_data(state.surface)),
                        .width = cairo_image_surface_get_width(state.surface),
                        .height = cairo_image_surface_get_height(state.surface),
                        .stride = cairo_image_surface_get_stride(state.surface) / 4,
                        .premultiplied = true};
  HRESULT hr = S_OK;
  switch (state.format) {
    case ImageFormat::kPng32:
      hr = WriteTileEncoded(drawn, TileEncoding::Format::kPng32, state.path);
      break;
    case ImageFormat::kPng8:
      hr = WriteTileEncoded(drawn, TileEncoding::Format::kPng8, state.path);
      break;
    case ImageFormat::kJpg:
      hr = WriteTileEncoded(drawn, TileEncoding::Format::kJpeg, state.path);
      break;
    default: {
      TileImage image;
      image.Assign(drawn);
      hr = WriteGif(image, state.path);
    }
  }
  state.Close();
  return hr;
}

}  // namespace zandrel
