// TBitmap: the engine's 24-bit BGR bitmap handed to hosts by the frame hook
// and the snapshot. Rows are top-down, 3 bytes per pixel (blue, green, red),
// padded to 4 bytes like a device-independent bitmap. Hosts draw on it with
// their own toolkit while holding the canvas lock.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "kestrune/export.h"

namespace kst {

class KESTRUNE_API TBitmap {
 public:
  TBitmap() = default;
  TBitmap(int width, int height) { SetSize(width, height); }
  TBitmap(const TBitmap&) = delete;
  TBitmap& operator=(const TBitmap&) = delete;

  // Resizes; the pixels become black.
  void SetSize(int width, int height);
  int Width() const { return width_; }
  int Height() const { return height_; }
  bool Empty() const { return width_ <= 0 || height_ <= 0; }
  // Bytes from one row to the next.
  int Stride() const { return stride_; }
  std::uint8_t* ScanLine(int row) { return pixels_.data() + static_cast<std::size_t>(row) * stride_; }
  const std::uint8_t* ScanLine(int row) const { return pixels_.data() + static_cast<std::size_t>(row) * stride_; }
  std::uint8_t* Bits() { return pixels_.data(); }

  // Held while a handler draws; the snapshot and the hook take it too.
  std::mutex& Canvas() { return canvas_; }

  // Writes a 24-bit BMP file; false when the file cannot be written, with
  // errno telling why. The picture is written beside FileName and renamed
  // into place once whole: a failed write (a folder that cannot be written,
  // a full disk) leaves no partial file, and an older file stays as it was.
  bool SaveToBMP(const std::string& fileName) const;

 private:
  int width_ = 0;
  int height_ = 0;
  int stride_ = 0;
  std::vector<std::uint8_t> pixels_;
  std::mutex canvas_;
};

}  // namespace kst
