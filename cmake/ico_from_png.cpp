// Build tool: puts the icon's PNG drawings into one Windows icon file, each
// size as the PNG it is (Windows Vista and later read PNG images inside an
// .ico), for the programs' resources and the installer's shortcut. Built
// for the build machine by the Windows build (cmake/host-tools).
//
//   ico_from_png OUTPUT.ico PNG...
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr std::array<unsigned char, 8> kPngSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// The signature, the IHDR chunk's length and type, its width and height.
constexpr std::size_t kHeaderBytes = 8 + 8 + 8;
constexpr std::uint32_t kLargest = 256;
// An icon's file holds at most this many images.
constexpr std::size_t kMostImages = 64;

struct Image {
  std::uint32_t size = 0;
  std::vector<unsigned char> bytes;
};

std::uint32_t BigEndian(const std::vector<unsigned char>& bytes, std::size_t at) {
  return (std::uint32_t{bytes[at]} << 24U) | (std::uint32_t{bytes[at + 1]} << 16U) |
         (std::uint32_t{bytes[at + 2]} << 8U) | bytes[at + 3];
}

void Little(std::vector<unsigned char>& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i)
    out.push_back(static_cast<unsigned char>((value >> (8U * static_cast<unsigned>(i))) & 0xFFU));
}

// A square PNG of 1 to 256 pixels a side, or why not.
std::string Read(const char* path, Image& image) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "cannot be read";
  image.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) return "cannot be read";
  const std::vector<unsigned char>& bytes = image.bytes;
  if (bytes.size() < kHeaderBytes || !std::equal(kPngSignature.begin(), kPngSignature.end(), bytes.begin()) ||
      std::string(bytes.begin() + 12, bytes.begin() + 16) != "IHDR") {
    return "is no PNG image";
  }
  const std::uint32_t width = BigEndian(bytes, 16);
  const std::uint32_t height = BigEndian(bytes, 20);
  if (width != height || width == 0 || width > kLargest) return "is not a square of 1 to 256 pixels";
  if (bytes.size() > UINT32_MAX / 2) return "is too large";
  image.size = width;
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || static_cast<std::size_t>(argc - 2) > kMostImages) {
    std::fprintf(stderr, "usage: ico_from_png OUTPUT.ico PNG... (at most %zu)\n", kMostImages);
    return 2;
  }
  std::vector<Image> images(static_cast<std::size_t>(argc - 2));
  for (std::size_t i = 0; i < images.size(); ++i) {
    const std::string problem = Read(argv[i + 2], images[i]);
    if (!problem.empty()) {
      std::fprintf(stderr, "ico_from_png: %s %s\n", argv[i + 2], problem.c_str());
      return 1;
    }
  }
  // The directory (ICONDIR, then an ICONDIRENTRY for each image), then the
  // images in the same order.
  std::vector<unsigned char> out;
  Little(out, 0, 2);
  Little(out, 1, 2);  // an icon, not a cursor
  Little(out, static_cast<std::uint32_t>(images.size()), 2);
  auto offset = static_cast<std::uint32_t>(6 + 16 * images.size());
  for (const Image& image : images) {
    // 0 stands for 256.
    out.push_back(static_cast<unsigned char>(image.size == kLargest ? 0 : image.size));
    out.push_back(static_cast<unsigned char>(image.size == kLargest ? 0 : image.size));
    out.push_back(0);  // no palette
    out.push_back(0);
    Little(out, 1, 2);   // planes
    Little(out, 32, 2);  // bits a pixel
    Little(out, static_cast<std::uint32_t>(image.bytes.size()), 4);
    Little(out, offset, 4);
    offset += static_cast<std::uint32_t>(image.bytes.size());
  }
  for (const Image& image : images) out.insert(out.end(), image.bytes.begin(), image.bytes.end());
  // Written whole or not at all: a half icon would break the next build.
  const std::string partial = std::string(argv[1]) + ".part";
  {
    std::ofstream file(partial, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
    if (!file.flush()) {
      std::fprintf(stderr, "ico_from_png: %s cannot be written\n", partial.c_str());
      std::remove(partial.c_str());
      return 1;
    }
  }
  if (std::rename(partial.c_str(), argv[1]) != 0) {
    std::fprintf(stderr, "ico_from_png: %s cannot be written\n", argv[1]);
    std::remove(partial.c_str());
    return 1;
  }
  return 0;
}
