/*
 * Turns a tile of 32-bit pixels into a palette plus one byte per pixel. IndexColours numbers the
 * colours as it meets them and gives up at the 257th. ReduceColours then counts the colours,
 * groups them into boxes and makes each box's mean a palette entry. The boxes are spans over one
 * shared vector of swatches, which splitting reorders in place, so that vector must neither grow
 * nor shrink while boxes exist.
 */
#include "platform/tiles/images/internal/palette.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <span>

namespace zandrel {
namespace {

constexpr size_t kPaletteSize = 256;
// A colour that covers this share of a tile gets a palette entry to itself.
constexpr size_t kFlatAreaDivisor = 128;
constexpr std::array kChannelShifts = {0, 8, 16, 24};

// Numbers colours in the order in which they are first met.
class ColourNumbers {
 public:
  // A hash table with at least two slots per expected colour. As long as no more than `capacity`
  // colours arrive, a free slot remains and the search in NumberOf ends.
  explicit ColourNumbers(size_t capacity) : slots_(std::bit_ceil(capacity * 2)) {}

  uint32_t NumberOf(Pixel colour) {
    size_t slot = (colour * uint64_t{0x9E3779B97F4A7C15}) >> 40;
    for (;; ++slot) {
      // The mask wraps the linear search round the table, which works because the number of slots
      // is a power of two.
      uint32_t& entry = slots_[slot & (slots_.size() - 1)];
      if (entry == 0) {
        colours_.push_back(colour);
        entry = colours_.size();
      }
      // A colour just added passes this test too, so new and known colours leave by the same line.
      if (colours_[entry - 1] == colour) return entry - 1;
    }
  }

  const std::vector<Pixel>& Colours() const { return colours_; }

 private:
  std::vector<uint32_t> slots_;  // A colour's number plus one; 0 when free.
  std::vector<Pixel> colours_;
};

struct Swatch {
  Pixel colour;
  uint32_t number;
  uint32_t count;
};

// Colours that will share a palette entry.
struct Box {
  // Needs at least one swatch, as the averages divide by the total count. The spread is the sum of
  // squares less sum times average: value 10 counted 3 times and 20 once give sum 50, average 12.5
  // and 700 - 625 = 75. All four channels, alpha included, weigh the same.
  explicit Box(std::span<Swatch> members) : swatches(members) {
    double weight = 0;
    std::array<double, 4> sums{};
    std::array<double, 4> squares{};
    for (const Swatch& swatch : swatches) {
      weight += swatch.count;
      for (size_t channel = 0; channel < kChannelShifts.size(); ++channel) {
        const double value = swatch.colour >> kChannelShifts[channel] & 0xFF;
        sums[channel] += value * swatch.count;
        squares[channel] += value * value * swatch.count;
      }
    }
    for (size_t channel = 0; channel < kChannelShifts.size(); ++channel) {
      const double average = sums[channel] / weight;
      mean |= static_cast<Pixel>(std::lround(average)) << kChannelShifts[channel];
      if (const double spread = squares[channel] - sums[channel] * average; spread > error) {
        error = spread;
        widest_shift = kChannelShifts[channel];
        widest_average = average;
      }
    }
  }

  std::span<Swatch> swatches;
  Pixel mean = 0;
  double error = 0;  // The summed squared distance from the mean, in the channel where it is largest.
  int widest_shift = 0;
  double widest_average = 0;
};

// Halves the box with the largest error. False when every box holds one colour.
bool SplitWorstBox(std::vector<Box>& boxes) {
  // The cut falls at the average of the widest channel, weighted by pixel count, so the two parts
  // may hold very different numbers of swatches.
  Box& worst = *std::ranges::max_element(boxes, {}, &Box::error);
  const auto upper = std::ranges::partition(worst.swatches, [&](const Swatch& swatch) {
    return (swatch.colour >> worst.widest_shift & 0xFF) <= worst.widest_average;
  });
  // A box of one colour has error 0 and keeps shift 0 and average 0, so its swatch lands below the
  // cut if its blue is 0 and above it otherwise. Both cases mean that nothing is left to split.
  if (upper.empty() || upper.size() == worst.swatches.size()) return false;
  // `worst` refers into `boxes`, so it must be replaced before emplace_back, which may move the
  // elements.
  worst = Box(worst.swatches.first(worst.swatches.size() - upper.size()));
  boxes.emplace_back(upper);
  return true;
}

std::vector<Box> ChooseBoxes(std::vector<Swatch>& swatches, size_t pixel_count) {
  // In a tile of 256 by 256 pixels a colour needs 65536 / 128 = 512 pixels to count as flat. No
  // more than 128 boxes can arise here, which leaves at least half of the palette for the rest.
  const auto rest = std::ranges::partition(swatches, [&](const Swatch& swatch) {
    return swatch.colour == kTransparentPixel || swatch.count * kFlatAreaDivisor >= pixel_count;
  });
  std::vector<Box> boxes;
  for (auto exact = swatches.begin(); exact != rest.begin(); ++exact) boxes.emplace_back(std::span(exact, 1));
  if (!rest.empty()) boxes.emplace_back(rest);
  while (boxes.size() < kPaletteSize && SplitWorstBox(boxes)) {
  }
  return boxes;
}

void Resize(IndexedImage& indexed, const TileImage& image) {
  indexed.width = image.width;
  indexed.height = image.height;
  indexed.indexes.resize(image.pixels.size());
}

}  // namespace

bool IndexColours(const TileImage& image, IndexedImage& indexed) {
  Resize(indexed, image);
  ColourNumbers numbers(kPaletteSize * 2);
  uint8_t* index = indexed.indexes.data();
  // Differs from the first pixel, so that one is looked up. Later pixels that repeat their
  // neighbour skip the table. The image must not be empty.
  Pixel previous = ~image.pixels.front();
  uint32_t number = 0;
  for (const Pixel pixel : image.pixels) {
    if (pixel != previous) {
      previous = pixel;
      number = numbers.NumberOf(pixel);
      // Number 256 is the 257th colour and would not fit in a byte. `indexed` is then left half
      // filled.
      if (number == kPaletteSize) return false;
    }
    *index++ = number;
  }
  indexed.palette = numbers.Colours();
  return true;
}

void ReduceColours(const TileImage& image, IndexedImage& indexed) {
  ColourNumbers numbers(image.pixels.size());
  std::vector<Swatch> swatches;
  std::vector<uint32_t> pixel_numbers;
  pixel_numbers.reserve(image.pixels.size());
  for (const Pixel pixel : image.pixels) {
    // Pixels with alpha 0 look alike whatever their colour bits, so they share one swatch and one
    // palette entry.
    const Pixel colour = AlphaOf(pixel) == 0 ? kTransparentPixel : pixel;
    const uint32_t number = numbers.NumberOf(colour);
    if (number == swatches.size()) swatches.push_back({colour, number, 0});
    ++swatches[number].count;
    pixel_numbers.push_back(number);
  }

  Resize(indexed, image);
  indexed.palette.clear();
  std::vector<uint8_t> entry_of_number(swatches.size());
  for (const Box& box : ChooseBoxes(swatches, image.pixels.size())) {
    // Splitting has shuffled the swatches, so each is traced back by its stored number. The
    // palette's size before the push is the index that this box's mean is about to get.
    for (const Swatch& swatch : box.swatches) entry_of_number[swatch.number] = indexed.palette.size();
    indexed.palette.push_back(box.mean);
  }
  std::ranges::transform(pixel_numbers, indexed.indexes.begin(),
                         [&](uint32_t number) { return entry_of_number[number]; });
}

}  // namespace zandrel
