// Build-time tool: draws the program's mark at the sizes of the Windows icon and writes each as a
// 32-bit RGBA PNG, then the icon file holding those PNGs in the icon group's order.
// Usage: qv_icon_png <folder>   (writes icon-32.png ... icon-256.png and icon.ico there)

#include <zlib.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "config/app_context.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The icon group's order: the default window icon's size first.
constexpr std::array<std::uint32_t, 6> kSizes = {32, 16, 24, 48, 64, 256};

void put32be(Bytes& out, std::uint32_t v) {
  for (int shift : {24, 16, 8, 0}) out.push_back(std::uint8_t(v >> shift));
}
void put16le(Bytes& out, std::uint16_t v) {
  out.push_back(std::uint8_t(v));
  out.push_back(std::uint8_t(v >> 8));
}
void put32le(Bytes& out, std::uint32_t v) {
  put16le(out, std::uint16_t(v));
  put16le(out, std::uint16_t(v >> 16));
}

void chunk(Bytes& out, const char type[4], const Bytes& data) {
  put32be(out, std::uint32_t(data.size()));
  Bytes body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  out.insert(out.end(), body.begin(), body.end());
  put32be(out, std::uint32_t(crc32(0, body.data(), uInt(body.size()))));
}

Bytes png(const qv::config::Icon& icon) {
  Bytes raw;  // each row: filter type 0, then its pixels
  for (std::uint32_t y = 0; y < icon.height; ++y) {
    raw.push_back(0);
    auto row = icon.rgba.begin() + std::ptrdiff_t(y) * icon.width * 4;
    raw.insert(raw.end(), row, row + std::ptrdiff_t(icon.width) * 4);
  }
  uLongf packed_size = compressBound(uLong(raw.size()));
  Bytes packed(packed_size);
  if (compress2(packed.data(), &packed_size, raw.data(), uLong(raw.size()), 9) != Z_OK) return {};
  packed.resize(packed_size);

  Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  Bytes header;
  put32be(header, icon.width);
  put32be(header, icon.height);
  header.insert(header.end(), {8, 6, 0, 0, 0});  // 8 bits a channel, RGBA, deflate, no interlace
  chunk(out, "IHDR", header);
  chunk(out, "IDAT", packed);
  chunk(out, "IEND", {});
  return out;
}

// An icon file: its directory, then the images in order (PNG images as they are).
Bytes ico(const std::vector<Bytes>& images) {
  Bytes out;
  put16le(out, 0);
  put16le(out, 1);  // icon
  put16le(out, std::uint16_t(images.size()));
  std::uint32_t offset = 6 + 16 * std::uint32_t(images.size());
  for (std::size_t i = 0; i < images.size(); ++i) {
    const std::uint32_t size = kSizes[i];
    out.push_back(std::uint8_t(size == 256 ? 0 : size));  // 0 stands for 256
    out.push_back(std::uint8_t(size == 256 ? 0 : size));
    out.push_back(0);  // no palette
    out.push_back(0);
    put16le(out, 1);   // planes
    put16le(out, 32);  // bits a pixel
    put32le(out, std::uint32_t(images[i].size()));
    put32le(out, offset);
    offset += std::uint32_t(images[i].size());
  }
  for (const Bytes& image : images) out.insert(out.end(), image.begin(), image.end());
  return out;
}

bool write(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return bool(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: qv_icon_png <folder>\n";
    return 2;
  }
  const std::string dir = argv[1];
  std::vector<Bytes> images;
  for (std::uint32_t size : kSizes) {
    images.push_back(png(qv::config::render_window_icon(size)));
    const std::string path = dir + "/icon-" + std::to_string(size) + ".png";
    if (images.back().empty() || !write(path, images.back())) {
      std::cerr << "qv_icon_png: cannot write " << path << "\n";
      return 1;
    }
  }
  if (!write(dir + "/icon.ico", ico(images))) {
    std::cerr << "qv_icon_png: cannot write " << dir << "/icon.ico\n";
    return 1;
  }
  return 0;
}
