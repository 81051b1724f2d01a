#include "kestrune/bitmap.h"

#include <cstdio>
#include <memory>

namespace kst {

void TBitmap::SetSize(int width, int height) {
  if (width < 0) width = 0;
  if (height < 0) height = 0;
  width_ = width;
  height_ = height;
  stride_ = (width * 3 + 3) & ~3;
  pixels_.assign(static_cast<std::size_t>(stride_) * height, 0);
}

namespace {
void Put16(std::uint8_t* p, std::uint32_t v) {
  p[0] = v & 0xff;
  p[1] = (v >> 8) & 0xff;
}
void Put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = (v >> (8 * i)) & 0xff;
}
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
}  // namespace

bool TBitmap::SaveToBMP(const std::string& fileName) const {
  if (Empty()) return false;
  const std::uint32_t imageSize = static_cast<std::uint32_t>(stride_) * height_;
  std::uint8_t header[54] = {'B', 'M'};
  Put32(header + 2, 54 + imageSize);
  Put32(header + 10, 54);
  Put32(header + 14, 40);
  Put32(header + 18, static_cast<std::uint32_t>(width_));
  Put32(header + 22, static_cast<std::uint32_t>(height_));  // positive: rows bottom-up
  Put16(header + 26, 1);
  Put16(header + 28, 24);
  Put32(header + 34, imageSize);
  Put32(header + 38, 2835);  // 72 dpi
  Put32(header + 42, 2835);
  std::unique_ptr<std::FILE, FileCloser> f(std::fopen(fileName.c_str(), "wb"));
  if (!f || std::fwrite(header, 1, sizeof header, f.get()) != sizeof header) return false;
  for (int row = height_ - 1; row >= 0; --row)
    if (std::fwrite(ScanLine(row), 1, stride_, f.get()) != static_cast<std::size_t>(stride_)) return false;
  return std::fclose(f.release()) == 0;
}

}  // namespace kst
