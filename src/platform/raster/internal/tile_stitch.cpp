#include "platform/raster/internal/tile_stitch.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/error_info.h"
#include "platform/framework/files/file.h"

namespace zandrel {
namespace {

static_assert(std::endian::native == std::endian::little, "TIFF fields are read and written as the host's numbers.");

constexpr uint16_t kImageWidth = 256;
constexpr uint16_t kImageLength = 257;
constexpr uint16_t kCompression = 259;
constexpr uint16_t kSamplesPerPixel = 277;
constexpr uint16_t kPlanarConfiguration = 284;
constexpr uint16_t kTileWidth = 322;
constexpr uint16_t kTileLength = 323;
constexpr uint16_t kTileOffsets = 324;
constexpr uint16_t kTileByteCounts = 325;
constexpr uint16_t kModelTiepoint = 33922;

// The value of kCompression for tiles that are stored as they are.
constexpr uint64_t kUncompressed = 1;

constexpr uint16_t kShort = 3;
constexpr uint16_t kLong = 4;
constexpr uint16_t kLong8 = 16;
constexpr uint16_t kSLong8 = 17;
constexpr uint16_t kIfd8 = 18;

// The sizes that differ between a classic TIFF and a BigTIFF.
struct TiffFormat {
  uint16_t version;      // After the byte order "II".
  uint64_t header_size;  // The byte order, the version and the first directory's place.
  uint64_t number_size;  // Of an offset, and of a value held in its entry.
  uint64_t count_size;   // Of a directory's count of entries.
  uint64_t entry_size;
};
constexpr TiffFormat kClassicTiff{.version = 42, .header_size = 8, .number_size = 4, .count_size = 2, .entry_size = 12};
constexpr TiffFormat kBigTiff{.version = 43, .header_size = 16, .number_size = 8, .count_size = 8, .entry_size = 20};
const TiffFormat& FormatOf(bool big) { return big ? kBigTiff : kClassicTiff; }

// What readers of a cloud-optimised GeoTIFF learn from its first bytes about the order of what follows.
constexpr std::string_view kLayoutNote =
    "LAYOUT=IFDS_BEFORE_DATA\nBLOCK_ORDER=ROW_MAJOR\nBLOCK_LEADER=SIZE_AS_UINT4\n"
    "BLOCK_TRAILER=LAST_4_BYTES_REPEATED\nKNOWN_INCOMPATIBLE_EDITION=NO\n ";

constexpr size_t kWrittenAtOnce = 8 << 20;

// The bytes of one value of a field type, 0 for a type that TIFF does not define.
uint64_t TypeSize(uint16_t type) {
  switch (type) {
    case 1:  // BYTE
    case 2:  // ASCII
    case 6:  // SBYTE
    case 7:  // UNDEFINED
      return 1;
    case kShort:
    case 8:  // SSHORT
      return 2;
    case kLong:
    case 9:   // SLONG
    case 11:  // FLOAT
    case 13:  // IFD
      return 4;
    case 5:   // RATIONAL
    case 10:  // SRATIONAL
    case 12:  // DOUBLE
    case kLong8:
    case kSLong8:
    case kIfd8:
      return 8;
    default:
      return 0;
  }
}

template <typename T>
T Read(const char* bytes) {
  T value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

template <typename T>
void Append(std::string& bytes, T value) {
  bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
}

struct TiffField {
  uint16_t tag = 0;
  uint16_t type = 0;
  uint64_t count = 0;
  std::string bytes;  // Its values as the file holds them.

  friend bool operator==(const TiffField&, const TiffField&) = default;
};

// The one image of a little-endian TIFF, classic or big.
struct TiffImage {
  bool big = false;
  std::vector<TiffField> fields;

  const TiffField* Field(uint16_t tag) const {
    const auto found = std::ranges::find(fields, tag, &TiffField::tag);
    return found == fields.end() ? nullptr : &*found;
  }
  // The field's values, when they are whole numbers without sign.
  std::vector<uint64_t> Numbers(uint16_t tag) const {
    const TiffField* field = Field(tag);
    std::vector<uint64_t> numbers;
    if (!field || (field->type != kShort && field->type != kLong && field->type != kLong8)) return numbers;
    const uint64_t size = TypeSize(field->type);
    for (uint64_t i = 0; i < field->count; ++i) {
      const char* at = field->bytes.data() + i * size;
      numbers.push_back(size == 2 ? Read<uint16_t>(at) : size == 4 ? Read<uint32_t>(at) : Read<uint64_t>(at));
    }
    return numbers;
  }
  std::optional<uint64_t> Number(uint16_t tag) const {
    const std::vector<uint64_t> numbers = Numbers(tag);
    return numbers.size() == 1 ? std::optional(numbers.front()) : std::nullopt;
  }
};

// S_FALSE for a file that is not such a TIFF, or whose fields are not all of known types and within the file.
HRESULT ReadTiff(const File& file, TiffImage& image) {
  int64_t size = 0;
  RETURN_IF_FAILED(file.Size(size));
  const auto fits = [&](uint64_t offset, uint64_t length) {
    return offset <= static_cast<uint64_t>(size) && length <= static_cast<uint64_t>(size) - offset;
  };
  char header[16];
  if (!fits(0, sizeof header)) return S_FALSE;
  RETURN_IF_FAILED(file.ReadAt(0, header, sizeof header));
  if (header[0] != 'I' || header[1] != 'I') return S_FALSE;
  const uint16_t version = Read<uint16_t>(header + 2);
  if (version != kClassicTiff.version && version != kBigTiff.version) return S_FALSE;
  image.big = version == kBigTiff.version;
  const uint64_t number_size = FormatOf(image.big).number_size;
  const uint64_t count_size = FormatOf(image.big).count_size;
  const uint64_t entry_size = FormatOf(image.big).entry_size;
  const uint64_t directory = image.big ? Read<uint64_t>(header + 8) : Read<uint32_t>(header + 4);
  char count_bytes[8] = {};
  if (!fits(directory, count_size)) return S_FALSE;
  RETURN_IF_FAILED(file.ReadAt(static_cast<int64_t>(directory), count_bytes, count_size));
  const uint64_t count = image.big ? Read<uint64_t>(count_bytes) : Read<uint16_t>(count_bytes);
  if (count == 0 || count > 4096 || !fits(directory + count_size, count * entry_size + number_size)) return S_FALSE;
  std::string entries(count * entry_size + number_size, '\0');
  RETURN_IF_FAILED(file.ReadAt(static_cast<int64_t>(directory + count_size), entries.data(), entries.size()));
  const char* next = entries.data() + count * entry_size;
  if ((image.big ? Read<uint64_t>(next) : Read<uint32_t>(next)) != 0) return S_FALSE;  // Overviews or masks.
  image.fields.clear();
  for (uint64_t index = 0; index < count; ++index) {
    const char* entry = entries.data() + index * entry_size;
    TiffField field{.tag = Read<uint16_t>(entry), .type = Read<uint16_t>(entry + 2)};
    field.count = image.big ? Read<uint64_t>(entry + 4) : Read<uint32_t>(entry + 4);
    const char* value = entry + (image.big ? 12 : 8);
    const uint64_t type_size = TypeSize(field.type);
    if (type_size == 0 || field.count > static_cast<uint64_t>(size)) return S_FALSE;
    const uint64_t length = field.count * type_size;
    if (length <= number_size) {
      field.bytes.assign(value, length);
    } else {
      const uint64_t offset = image.big ? Read<uint64_t>(value) : Read<uint32_t>(value);
      if (!fits(offset, length)) return S_FALSE;
      field.bytes.resize(length);
      RETURN_IF_FAILED(file.ReadAt(static_cast<int64_t>(offset), field.bytes.data(), length));
    }
    image.fields.push_back(std::move(field));
  }
  return S_OK;
}

// A band of rows, open, with the places of its compressed tiles in row order.
struct Band {
  File file;
  TiffImage image;
  uint64_t height = 0;
  std::vector<uint64_t> offsets;
  std::vector<uint64_t> sizes;
};

// The fields that differ from band to band of one raster.
bool DiffersByBand(uint16_t tag) {
  return tag == kImageLength || tag == kTileOffsets || tag == kTileByteCounts || tag == kModelTiepoint;
}

bool SameButForPlace(const TiffImage& band, const TiffImage& first) {
  const auto shared = [](const TiffImage& image) {
    std::vector<TiffField> fields;
    std::ranges::copy_if(image.fields, std::back_inserter(fields),
                         [](const TiffField& field) { return !DiffersByBand(field.tag); });
    std::ranges::sort(fields, {}, &TiffField::tag);
    return fields;
  };
  return shared(band) == shared(first);
}

// S_FALSE when the band's tiles cannot be copied into the raster: see StitchTiles.
HRESULT OpenBand(const FileSystemPath& path, const Band* first, bool last, Band& band) {
  RETURN_IF_FAILED(band.file.Open(path, File::Mode::kRead));
  const HRESULT read = ReadTiff(band.file, band.image);
  if (read != S_OK) return read;
  const TiffImage& image = band.image;
  if (first && !SameButForPlace(image, first->image)) return S_FALSE;
  const std::optional<uint64_t> compression = image.Number(kCompression);
  const std::optional<uint64_t> width = image.Number(kImageWidth);
  const std::optional<uint64_t> height = image.Number(kImageLength);
  const std::optional<uint64_t> tile_width = image.Number(kTileWidth);
  const std::optional<uint64_t> tile_height = image.Number(kTileLength);
  if (!compression || *compression == kUncompressed || !width || !height || !tile_width || !tile_height ||
      *width == 0 || *height == 0 || *tile_width == 0 || *tile_height == 0) {
    return S_FALSE;
  }
  // Tiles of one band after another would not follow the rows of the joined raster.
  if (image.Number(kPlanarConfiguration).value_or(1) != 1 && image.Number(kSamplesPerPixel).value_or(1) != 1) {
    return S_FALSE;
  }
  if (!last && *height % *tile_height != 0) return S_FALSE;
  const uint64_t tiles = ((*width + *tile_width - 1) / *tile_width) * ((*height + *tile_height - 1) / *tile_height);
  band.height = *height;
  band.offsets = image.Numbers(kTileOffsets);
  band.sizes = image.Numbers(kTileByteCounts);
  if (band.offsets.size() != tiles || band.sizes.size() != tiles) return S_FALSE;
  // Each tile is written with its last 4 bytes after it, so it must have 4.
  if (std::ranges::any_of(band.sizes, [](uint64_t size) { return size < 4; })) return S_FALSE;
  // A tile is read whole before it is written: one said to lie past the end is not read into memory of its size.
  int64_t file_size = 0;
  RETURN_IF_FAILED(band.file.Size(file_size));
  for (size_t index = 0; index < tiles; ++index) {
    const uint64_t offset = band.offsets[index];
    const uint64_t size = band.sizes[index];
    if (offset > static_cast<uint64_t>(file_size) || size > static_cast<uint64_t>(file_size) - offset) {
      return Fail(E_FAIL, "The raster '{}' is damaged: its tile {} lies past its end.", path.Text(), index + 1);
    }
  }
  return S_OK;
}

TiffField NumbersField(uint16_t tag, uint16_t type, const std::vector<uint64_t>& numbers) {
  TiffField field{.tag = tag, .type = type, .count = numbers.size()};
  for (const uint64_t number : numbers) {
    if (type == kShort) Append(field.bytes, static_cast<uint16_t>(number));
    if (type == kLong) Append(field.bytes, static_cast<uint32_t>(number));
    if (type == kLong8) Append(field.bytes, number);
  }
  return field;
}

// Where the parts of the front lie: the note of the layout after the header, then the image's directory, then the
// values that its entries do not hold (0 for a value held in its entry), each at an even place.
struct FrontLayout {
  std::string note;
  uint64_t directory = 0;
  std::vector<uint64_t> places;
  uint64_t end = 0;  // Where the tiles begin.
};

FrontLayout LayOutFront(const TiffFormat& format, const std::vector<TiffField>& fields) {
  FrontLayout layout;
  layout.note = fmt::format("GDAL_STRUCTURAL_METADATA_SIZE={:06} bytes\n{}", kLayoutNote.size(), kLayoutNote);
  if (layout.note.size() % 2 != 0) layout.note += '\0';
  layout.directory = format.header_size + layout.note.size();
  layout.end = layout.directory + format.count_size + fields.size() * format.entry_size + format.number_size;
  layout.places.assign(fields.size(), 0);
  for (size_t index = 0; index < fields.size(); ++index) {
    if (fields[index].bytes.size() <= format.number_size) continue;
    layout.end += layout.end % 2;
    layout.places[index] = layout.end;
    layout.end += fields[index].bytes.size();
  }
  return layout;
}

void AppendNumber(std::string& bytes, const TiffFormat& format, uint64_t number) {
  if (format.number_size == kBigTiff.number_size) {
    Append(bytes, number);
  } else {
    Append(bytes, static_cast<uint32_t>(number));
  }
}

void AppendHeader(std::string& front, const TiffFormat& format, uint64_t directory) {
  front += "II";
  Append<uint16_t>(front, format.version);
  if (format.version == kBigTiff.version) {
    Append<uint16_t>(front, static_cast<uint16_t>(kBigTiff.number_size));
    Append<uint16_t>(front, 0);
  }
  AppendNumber(front, format, directory);
}

// The entry of a field: its value, when it fits, or else the value's place.
void AppendEntry(std::string& front, const TiffFormat& format, const TiffField& field, uint64_t place) {
  Append(front, field.tag);
  Append(front, field.type);
  std::string value = field.bytes;
  if (place != 0) {
    value.clear();
    AppendNumber(value, format, place);
  }
  value.resize(format.number_size, '\0');
  AppendNumber(front, format, field.count);
  front += value;
}

// The header, the note of the layout, the image's directory and the values that its entries do not hold, laid out
// for tiles that follow them; their places are set in the fields.
std::string Front(bool big, std::vector<TiffField>& fields, const std::vector<uint64_t>& tile_sizes) {
  const TiffFormat& format = FormatOf(big);
  FrontLayout layout = LayOutFront(format, fields);
  // Each tile has its size before it.
  std::vector<uint64_t> offsets;
  for (const uint64_t size : tile_sizes) {
    offsets.push_back(layout.end + 4);
    layout.end += 4 + size + 4;
  }
  const auto offsets_field = std::ranges::find(fields, kTileOffsets, &TiffField::tag);
  *offsets_field = NumbersField(kTileOffsets, offsets_field->type, offsets);

  std::string front;
  AppendHeader(front, format, layout.directory);
  front += layout.note;
  if (big) {
    Append<uint64_t>(front, fields.size());
  } else {
    Append<uint16_t>(front, static_cast<uint16_t>(fields.size()));
  }
  for (size_t index = 0; index < fields.size(); ++index)
    AppendEntry(front, format, fields[index], layout.places[index]);
  front.append(format.number_size, '\0');  // No image follows.
  for (size_t index = 0; index < fields.size(); ++index) {
    if (layout.places[index] == 0) continue;
    front.resize(layout.places[index], '\0');
    front += fields[index].bytes;
  }
  return front;
}

// The first band's fields for the whole raster: its height, and the tiles' places and sizes, which Front lays out.
// False when the fields do not fit a classic TIFF.
bool JoinedFields(const TiffImage& first, uint64_t height, const std::vector<uint64_t>& sizes, bool big,
                  std::vector<TiffField>& fields) {
  fields.clear();
  for (const TiffField& field : first.fields) {
    if (field.tag == kImageLength || field.tag == kTileOffsets || field.tag == kTileByteCounts) continue;
    if (!big && (field.type == kLong8 || field.type == kSLong8 || field.type == kIfd8)) return false;
    fields.push_back(field);
  }
  const uint16_t number = big ? kLong8 : kLong;
  fields.push_back(NumbersField(kImageLength, height <= 0xFFFF ? kShort : kLong, {height}));
  fields.push_back(NumbersField(kTileOffsets, number, std::vector<uint64_t>(sizes.size(), 0)));
  fields.push_back(NumbersField(kTileByteCounts, number, sizes));
  std::ranges::sort(fields, {}, &TiffField::tag);
  return true;
}

HRESULT WriteTiles(std::vector<Band>& bands, std::string front, File& out) {
  std::string buffer = std::move(front);
  std::string tile;
  for (Band& band : bands) {
    for (size_t index = 0; index < band.offsets.size(); ++index) {
      tile.resize(band.sizes[index]);
      RETURN_IF_FAILED(band.file.ReadAt(static_cast<int64_t>(band.offsets[index]), tile.data(), tile.size()));
      Append(buffer, static_cast<uint32_t>(tile.size()));
      buffer += tile;
      buffer.append(tile, tile.size() - 4, 4);
      if (buffer.size() >= kWrittenAtOnce) {
        RETURN_IF_FAILED(out.Write(buffer));
        buffer.clear();
      }
    }
  }
  return out.Write(buffer);
}

}  // namespace

HRESULT StitchTiles(const std::vector<FileSystemPath>& paths, const FileSystemPath& target) {
  if (paths.empty()) return Fail(E_INVALIDARG, "There are no rasters to join.");
  std::vector<Band> bands(paths.size());
  uint64_t height = 0;
  std::vector<uint64_t> sizes;
  for (size_t index = 0; index < paths.size(); ++index) {
    const HRESULT opened =
        OpenBand(paths[index], index == 0 ? nullptr : &bands.front(), index + 1 == paths.size(), bands[index]);
    if (opened != S_OK) return opened;
    height += bands[index].height;
    sizes.insert(sizes.end(), bands[index].sizes.begin(), bands[index].sizes.end());
  }
  uint64_t data = 0;
  for (const uint64_t size : sizes) data += size + 8;
  std::string front;
  for (const bool big : {false, true}) {
    std::vector<TiffField> fields;
    if (!JoinedFields(bands.front().image, height, sizes, big, fields)) continue;
    front = Front(big, fields, sizes);
    // Offsets and sizes of a classic TIFF are of 32 bits.
    if (big || front.size() + data <= 0xFFFFFFFFULL) break;
  }
  ReplacementFile out;
  RETURN_IF_FAILED(out.Open(target));
  RETURN_IF_FAILED(WriteTiles(bands, std::move(front), out.Contents()));
  return out.Commit();
}

}  // namespace zandrel
