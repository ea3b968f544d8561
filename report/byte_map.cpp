#include "byte_map.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "escaped_text.h"
#include "hex.h"
#include "model_format.h"
#include "model_nodes.h"
#include "model_report.h"
#include "picture_style.h"

namespace oza::tools {

namespace {

constexpr int kMargin = 10;
constexpr int kRowHeight = 14;
constexpr int kRowGap = 2;
constexpr int kLineHeight = 16;  // of a line of text
// A record at least this many pixels wide has its start marked by a white
// line, so that records of one kind side by side stay apart: at most one
// mark for so many pixels.
constexpr double kMarkedWidth = 6;

// What a pixel's bytes may hold besides the band's own fill.
enum Fill : std::size_t { Node, Model, Array, VertexList, ChunkHead, Fills };

struct Colour {
  double red, green, blue;
};

Colour colour_of(std::string_view hex_colour) {
  const auto channel = [&](std::size_t at) {
    return static_cast<double>(std::stoi(std::string(hex_colour.substr(at, 2)), nullptr, 16));
  };
  return {channel(1), channel(3), channel(5)};
}

std::string hex_colour(const Colour& colour) {
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", static_cast<int>(std::lround(colour.red)),
                static_cast<int>(std::lround(colour.green)),
                static_cast<int>(std::lround(colour.blue)));
  return text;
}

constexpr const char* kHeaderColour = "#737373";
constexpr const char* kChunkListColour = "#fee391";  // payloads, and the END marker
constexpr const char* kChunkHeadColour = "#cc9a06";

struct FillStyle {
  const char* name;
  const char* colour;
};

FillStyle fill_style(Fill fill) {
  switch (fill) {
    case Node:
      return {kind_style(RecordKind::Node).name, kind_style(RecordKind::Node).colour};
    case Model:
      return {kind_style(RecordKind::Model).name, kind_style(RecordKind::Model).colour};
    case Array:
      return {kind_style(RecordKind::Array).name, kind_style(RecordKind::Array).colour};
    case VertexList:
      return {kind_style(RecordKind::VertexList).name, kind_style(RecordKind::VertexList).colour};
    case ChunkHead:
    case Fills:
      break;
  }
  return {"chunk head", kChunkHeadColour};
}

// The file's path in the header line, which is one row wide.
constexpr std::size_t kHeaderPathBytes = 72;

// One band of the map: the file's bytes from `first` to `end`, in up to
// `max_rows` rows of kMapWidth pixels, each pixel the same share of them.
class Band {
 public:
  Band(std::string id, std::string name, std::uint64_t first, std::uint64_t end,
       std::size_t max_rows, const char* fill)
      : id_(std::move(id)),
        name_(std::move(name)),
        first_(first),
        end_(std::max(first, end)),
        rows_(std::clamp<std::uint64_t>((end_ - first_ + kMapWidth - 1) / kMapWidth, 1, max_rows)),
        scale_(end_ == first_ ? 0
                              : static_cast<double>(pixels()) / static_cast<double>(end_ - first_)),
        fill_(colour_of(fill)),
        cover_(pixels()) {}

  std::size_t pixels() const { return rows_ * kMapWidth; }
  bool holds(std::uint64_t offset) const { return offset >= first_ && offset < end_; }
  int height() const { return kLineHeight + static_cast<int>(rows_) * (kRowHeight + kRowGap); }

  // Adds the bytes from `first` to `end` (file offsets) to what their pixels
  // hold, as `fill`: a step per pixel that they touch.
  void Paint(std::uint64_t first, std::uint64_t end, Fill fill) {
    const double from = static_cast<double>(std::max(first, first_) - first_);
    const double to = static_cast<double>(std::min(end, end_)) - static_cast<double>(first_);
    if (to <= from)
      return;
    if ((to - from) * scale_ >= kMarkedWidth)
      starts_.push_back(from * scale_);
    const auto last =
        std::min<std::size_t>(pixels(), static_cast<std::size_t>(std::ceil(to * scale_)));
    for (auto pixel = static_cast<std::size_t>(from * scale_); pixel < last; ++pixel) {
      const double low = std::max(from, static_cast<double>(pixel) / scale_);
      const double high = std::min(to, static_cast<double>(pixel + 1) / scale_);
      if (high > low)
        cover_[pixel][fill] += high - low;
    }
  }

  // Where the byte at `offset` lies in the picture, the band drawn at `top`:
  // the left of its pixel and the top of its row.
  std::pair<double, int> Place(std::uint64_t offset, int top) const {
    return At(static_cast<double>(offset - first_) * scale_, top);
  }

  // The band at `top`: its name, then its rows, a rectangle for each run of
  // pixels of one colour.
  void Write(std::ostream& out, int top) const {
    const std::uint64_t size = end_ - first_;
    out << "<g id=\"" << id_ << "\"><title>" << markup_text(name_) << ", file offsets "
        << hex(first_) << " to " << hex(end_) << ", " << size << " bytes";
    if (scale_ != 0 && scale_ < 1)
      out << ", " << std::lround(1 / scale_) << " bytes a pixel";
    out << "</title>\n<text x=\"" << kMargin << "\" y=\"" << top + 12 << "\">" << markup_text(name_)
        << ": " << hex(first_) << " to " << hex(end_) << " (" << size << " bytes)</text>\n";
    if (size == 0) {
      out << "</g>\n";
      return;
    }
    const double bytes_per_pixel = 1 / scale_;
    for (std::size_t row = 0; row < rows_; ++row) {
      const int y = RowTop(row, top);
      std::string run_colour;
      std::size_t run_start = 0;
      const auto end_run = [&](std::size_t x) {
        if (!run_colour.empty()) {
          out << "<rect x=\"" << kMargin + run_start << "\" y=\"" << y << "\" width=\""
              << x - run_start << "\" height=\"" << kRowHeight << "\" fill=\"" << run_colour
              << "\"/>\n";
        }
      };
      for (std::size_t x = 0; x < kMapWidth; ++x) {
        const std::size_t pixel = row * kMapWidth + x;
        // Past the band's last byte: nothing to draw.
        if (static_cast<double>(pixel) >= static_cast<double>(size) * scale_) {
          end_run(x);
          run_colour.clear();
          break;
        }
        const std::string colour = hex_colour(Mix(pixel, bytes_per_pixel));
        if (colour != run_colour) {
          end_run(x);
          run_colour = colour;
          run_start = x;
        }
        if (x + 1 == kMapWidth)
          end_run(kMapWidth);
      }
    }
    if (!starts_.empty()) {
      out << "<path stroke=\"white\" d=\"";
      for (const double pixel : starts_) {
        const auto [x, y] = At(pixel, top);
        out << "M" << x << " " << y << "v" << kRowHeight;
      }
      out << "\"/>\n";
    }
    out << "</g>\n";
  }

 private:
  static int RowTop(std::size_t row, int top) {
    return top + kLineHeight + static_cast<int>(row) * (kRowHeight + kRowGap);
  }
  std::pair<double, int> At(double pixel, int top) const {
    const auto row = std::min(rows_ - 1, static_cast<std::size_t>(pixel / kMapWidth));
    return {kMargin + pixel - static_cast<double>(row * kMapWidth), RowTop(row, top)};
  }

  // The pixel's colour: each fill's colour weighted by the bytes it covers
  // there, the band's own fill for the rest.
  Colour Mix(std::size_t pixel, double bytes) const {
    Colour mix{0, 0, 0};
    double covered = 0;
    const auto add = [&](const Colour& colour, double weight) {
      mix.red += colour.red * weight;
      mix.green += colour.green * weight;
      mix.blue += colour.blue * weight;
    };
    static const std::array<Colour, Fills> kColours = [] {
      std::array<Colour, Fills> colours;
      for (std::size_t fill = 0; fill < Fills; ++fill)
        colours[fill] = colour_of(fill_style(static_cast<Fill>(fill)).colour);
      return colours;
    }();
    for (std::size_t fill = 0; fill < Fills; ++fill) {
      const double weight = std::min(1.0, cover_[pixel][fill] / bytes);
      if (weight > 0) {
        add(kColours[fill], weight);
        covered += weight;
      }
    }
    add(fill_, std::max(0.0, 1 - covered));
    const double total = std::max(1.0, covered);
    return {mix.red / total, mix.green / total, mix.blue / total};
  }

  std::string id_;
  std::string name_;
  std::uint64_t first_;
  std::uint64_t end_;
  std::size_t rows_;
  double scale_;  // pixels a byte
  Colour fill_;
  std::vector<std::array<double, Fills>> cover_;
  std::vector<double> starts_;  // the pixels where wide records start
};

// The tag's bytes up to the first zero, as the file holds them.
std::string tag_name(std::uint32_t tag) {
  std::string name;
  for (int i = 0; i < 4; ++i) {
    const auto c = static_cast<char>(tag >> (8 * i));
    if (c == '\0')
      break;
    name += c;
  }
  return picture_text(name);
}

}  // namespace

void write_map_svg(std::ostream& out, const LoadedModel& model) {
  const ModelFileReader& reader = model.reader();
  const WalkRecord& walk = model.walk();
  std::error_code error;
  const std::uint64_t file_size = std::filesystem::file_size(model.path(), error);
  const std::uint64_t size = error ? 0 : file_size;
  const bool block_read = reader.data_block() != nullptr;
  const std::uint64_t list_first =
      block_read ? kDataBlockOffset + std::uint64_t{reader.data_block_size()} : size;

  std::vector<Band> bands;
  bands.emplace_back("header", "header", 0, std::min<std::uint64_t>(size, kDataBlockOffset), 1,
                     kHeaderColour);
  if (block_read) {
    bands.emplace_back("data-block", "data block", kDataBlockOffset, list_first, kMapBlockRows,
                       kind_style(RecordKind::None).colour);
    const bool list_read = model.root().has_value();
    bands.emplace_back("chunk-list",
                       list_read ? "chunk list" : "chunk list, not read: the load stopped first",
                       list_first, size, kMapChunkRows,
                       list_read ? kChunkListColour : kind_style(RecordKind::None).colour);
  } else if (size > kDataBlockOffset) {
    bands.emplace_back("rest", "the rest, not read: the load stopped first", kDataBlockOffset, size,
                       kMapBlockRows, kind_style(RecordKind::None).colour);
  }

  const auto paint = [&](std::uint64_t first, std::uint64_t end, Fill fill) {
    for (Band& band : bands)
      band.Paint(first, end, fill);
  };
  for (const std::uint32_t node : walk.nodes)
    paint(node, node + sizeof(ObjectNode), Node);
  const std::uint32_t one_model = model_size(reader.format);
  for (const std::uint32_t at : walk.models)
    paint(at, at + one_model, Model);
  for (const WalkRecord::Extent& extent : walk.extents) {
    paint(extent.offset, std::uint64_t{extent.offset} + extent.size,
          extent.kind == RecordKind::VertexList ? VertexList : Array);
  }
  for (const WalkRecord::Chunk& chunk : walk.chunks)
    paint(chunk.offset, chunk.offset + 8, ChunkHead);

  // The picture, from the top: the file, the bands, the legend, the problem.
  const std::optional<LoadProblem>& problem = reader.problem;
  const std::vector<std::string> caption =
      problem ? caption_lines(caption_text(model.path(), *problem)) : std::vector<std::string>{};
  int height = kMargin + kLineHeight;
  for (const Band& band : bands)
    height += band.height() + kLineHeight / 2;
  const int legend_top = height;
  height += kLineHeight * 2 + static_cast<int>(caption.size()) * kLineHeight + kMargin;
  const int width = static_cast<int>(kMapWidth) + 2 * kMargin;

  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << width << "\" height=\"" << height
      << "\" viewBox=\"0 0 " << width << " " << height
      << "\" font-family=\"monospace\" font-size=\"12\">\n"
      << "<title>" << markup_text(picture_path(model.path(), kPictureTitleBytes))
      << ": byte map</title>\n"
      << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n"
      << "<text x=\"" << kMargin << "\" y=\"" << kMargin + 12 << "\" font-weight=\"bold\">"
      << markup_text(picture_path(model.path(), kHeaderPathBytes)) << ", " << size << " bytes, "
      << format_name(reader.format) << "</text>\n";

  int top = kMargin + kLineHeight;
  std::vector<int> tops;
  for (const Band& band : bands) {
    tops.push_back(top);
    band.Write(out, top);
    top += band.height() + kLineHeight / 2;
  }

  // Each chunk's tag where its head lies, if there is room for it.
  if (block_read && bands.size() == 3) {
    const Band& list = bands[2];
    for (const WalkRecord::Chunk& chunk : walk.chunks) {
      const auto [x, y] = list.Place(chunk.offset, tops[2]);
      const auto [end_x, end_y] = list.Place(chunk.offset + 8 + chunk.size - 1, tops[2]);
      const std::string tag = tag_name(chunk.tag);
      // The room up to the chunk's end, or the end of the row it starts in.
      const double room = end_y != y ? kMargin + static_cast<double>(kMapWidth) - x : end_x - x;
      if (room < 8.0 * static_cast<double>(tag.size()) + 6)
        continue;
      out << "<g class=\"chunk\"><title>chunk " << markup_text(tag) << " at " << hex(chunk.offset)
          << ", " << chunk.size << " bytes of payload</title><text x=\"" << x + 3 << "\" y=\""
          << y + kRowHeight - 3 << "\">" << markup_text(tag) << "</text></g>\n";
    }
  }

  // The problem's offset, where it lies in the file.
  if (problem && problem->offset) {
    for (std::size_t i = 0; i < bands.size(); ++i) {
      if (!bands[i].holds(*problem->offset))
        continue;
      const auto [x, y] = bands[i].Place(*problem->offset, tops[i]);
      out << "<g id=\"problem\"><title>the problem at " << hex(*problem->offset)
          << "</title><line x1=\"" << x << "\" y1=\"" << y - 2 << "\" x2=\"" << x << "\" y2=\""
          << y + kRowHeight + 2 << "\" stroke=\"" << kProblemColour
          << "\" stroke-width=\"3\"/><path d=\"M" << x << " " << y + kRowHeight + 1
          << " l6 8 h-12 z\" fill=\"" << kProblemColour << "\"/></g>\n";
      break;
    }
  }

  // The legend: a swatch and a name for each colour.
  out << "<g id=\"legend\">\n";
  std::vector<FillStyle> entries{{"header", kHeaderColour}};
  for (std::size_t fill = 0; fill < Fills; ++fill)
    entries.push_back(fill_style(static_cast<Fill>(fill)));
  entries.push_back({kind_style(RecordKind::None).name, kind_style(RecordKind::None).colour});
  entries.push_back({"chunk payload", kChunkListColour});
  entries.push_back({"problem", kProblemColour});
  int x = kMargin;
  int y = legend_top;
  for (const FillStyle& entry : entries) {
    const int entry_width = 24 + 8 * static_cast<int>(std::string_view(entry.name).size());
    if (x + entry_width > width - kMargin) {
      x = kMargin;
      y += kLineHeight;
    }
    out << "<g class=\"legend-entry\"><rect x=\"" << x << "\" y=\"" << y
        << "\" width=\"12\" height=\"12\" fill=\"" << entry.colour
        << "\" stroke=\"black\" stroke-width=\"0.5\"/><text x=\"" << x + 16 << "\" y=\"" << y + 10
        << "\">" << entry.name << "</text></g>\n";
    x += entry_width + 8;
  }
  out << "</g>\n";

  if (!caption.empty()) {
    out << "<g id=\"caption\" fill=\"" << kProblemColour << "\">\n";
    y += kLineHeight;
    for (const std::string& line : caption) {
      y += kLineHeight;
      out << "<text x=\"" << kMargin << "\" y=\"" << y << "\">" << markup_text(line) << "</text>\n";
    }
    out << "</g>\n";
  }
  out << "</svg>\n";
}

}  // namespace oza::tools
