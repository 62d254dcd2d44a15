// The Windows icon's committed images still show the program's mark: each PNG decodes to the mark
// drawn at its size, and the icon file holds exactly those PNGs in the icon group's order.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>

#include "config/app_context.h"

namespace {

// Reads the whole file as bytes; an unreadable path gives an empty string, and decoding that
// yields an empty Icon.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Reads a 32-bit big-endian value, the byte order PNG uses for lengths, sizes and CRCs.
std::uint32_t be32(const std::string& b, std::size_t at) {
  return std::uint32_t(std::uint8_t(b[at])) << 24 | std::uint32_t(std::uint8_t(b[at + 1])) << 16 |
         std::uint32_t(std::uint8_t(b[at + 2])) << 8 | std::uint8_t(b[at + 3]);
}
// Reads a little-endian value of 2 or 4 bytes, as in the ICO header; bytes 06 00 give 6.
std::uint32_t le(const std::string& b, std::size_t at, int bytes) {
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | std::uint8_t(b[at + std::size_t(i)]);
  return v;
}

// The pixels of an 8-bit RGBA PNG whose rows are unfiltered (as the icon tool writes them).
qv::config::Icon decode(const std::string& png) {
  qv::config::Icon icon;
  // Without the 8-byte PNG signature an empty Icon is returned, and the size asserts in the test
  // then fail.
  if (png.compare(0, 8, "\x89PNG\r\n\x1a\n", 8) != 0) return icon;
  std::string packed;
  // Each chunk is a 4-byte length, a 4-byte type, the data and a 4-byte CRC, hence the 12 bytes
  // added to length when stepping on.
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const std::uint32_t length = be32(png, at);
    const std::string type = png.substr(at + 4, 4), data = png.substr(at + 8, length);
    // The CRC covers the type and data but not the length field.
    const auto crc = std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(png.data() + at + 4), length + 4));
    if (crc != be32(png, at + 8 + length)) return {};
    if (type == "IHDR") {
      // IHDR bytes 8 to 12 must be bit depth 8, colour type 6 (RGBA) and no compression, filter or
      // interlace variants; any other layout is rejected.
      if (data.substr(8, 5) != std::string("\x08\x06\x00\x00\x00", 5)) return {};
      icon.width = be32(data, 0);
      icon.height = be32(data, 4);
    } else if (type == "IDAT") {
      // Image data may be split over several IDAT chunks, which together form one zlib stream.
      packed += data;
    }
    at += 12 + length;
  }
  // Each row is one filter byte followed by width times 4 bytes; for 32 pixels that is 129 bytes
  // per row and 4128 in all.
  const std::size_t stride = std::size_t(icon.width) * 4 + 1;
  std::string raw(stride * icon.height, '\0');
  uLongf raw_size = uLongf(raw.size());
  // The inflated size must equal the expected size exactly, so a short or oversized image is
  // rejected.
  if (uncompress(reinterpret_cast<Bytef*>(raw.data()), &raw_size, reinterpret_cast<const Bytef*>(packed.data()),
                 uLong(packed.size())) != Z_OK ||
      raw_size != raw.size())
    return {};
  for (std::uint32_t y = 0; y < icon.height; ++y) {
    // Only filter type 0 (none) is accepted, so the row bytes can be copied as pixels without
    // unfiltering.
    if (raw[y * stride] != 0) return {};
    icon.rgba.insert(icon.rgba.end(), raw.begin() + std::ptrdiff_t(y * stride + 1),
                     raw.begin() + std::ptrdiff_t((y + 1) * stride));
  }
  return icon;
}

// The order the icon group lists its images in, which the ICO directory must follow.
const std::uint32_t kSizes[] = {32, 16, 24, 48, 64, 256};

std::string png_path(std::uint32_t size) { return std::string(QV_TEST_ICON_DIR) + "/icon-" + std::to_string(size) + ".png"; }

}  // namespace

TEST(WindowsIcon, EachImageIsTheMarkAtItsSize) {
  for (std::uint32_t size : kSizes) {
    SCOPED_TRACE(size);
    const qv::config::Icon image = decode(read_file(png_path(size)));
    const qv::config::Icon mark = qv::config::render_window_icon(size);
    ASSERT_EQ(image.width, size);
    ASSERT_EQ(image.height, size);
    EXPECT_TRUE(image.rgba == mark.rgba);
  }
  // The 32-pixel image is the window icon itself.
  EXPECT_TRUE(decode(read_file(png_path(32))).rgba == qv::config::default_window_icon().rgba);
}

TEST(WindowsIcon, TheIconFileHoldsThePngsInTheGroupsOrder) {
  const std::string ico = read_file(std::string(QV_TEST_ICON_DIR) + "/icon.ico");
  ASSERT_GE(ico.size(), 6u + 6 * 16);
  EXPECT_EQ(le(ico, 0, 2), 0u);
  EXPECT_EQ(le(ico, 2, 2), 1u);  // an icon
  ASSERT_EQ(le(ico, 4, 2), 6u);
  for (std::size_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(kSizes[i]);
    const std::size_t e = 6 + i * 16;
    // The ICO width field is one byte and uses 0 for 256, so 256 % 256 gives the expected 0.
    EXPECT_EQ(std::uint8_t(ico[e]), kSizes[i] % 256);  // 0 stands for 256
    // Bytes 6 and 7 of each directory entry hold bits per pixel, 32 for RGBA.
    EXPECT_EQ(le(ico, e + 6, 2), 32u);
    const std::uint32_t size = le(ico, e + 8, 4), offset = le(ico, e + 12, 4);
    // The range must lie inside the file before substr reads it.
    ASSERT_LE(std::size_t(offset) + size, ico.size());
    EXPECT_EQ(ico.substr(offset, size), read_file(png_path(kSizes[i])));
  }
}
