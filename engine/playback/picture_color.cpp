#include "engine/playback/picture_color.h"

extern "C" {
#include <libavutil/pixdesc.h>
#include <libavutil/pixfmt.h>
}

#include "engine/binding/avutil_stubs.h"

namespace kst {

namespace {

// Taller than this, a picture that does not name its matrix is high definition.
constexpr int kStandardDefinitionLines = 576;

// The pixel formats the scaler takes as full range by their name alone (the
// "J" formats and grey): it converts them to limited range on the way to
// the overlay's 4:2:0, whatever the frame's color_range says.
bool ScaledFromFullRange(AVPixelFormat format, const AVPixFmtDescriptor& desc) {
  switch (format) {
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUVJ444P:
    case AV_PIX_FMT_YUVJ440P:
    case AV_PIX_FMT_YUVJ411P:
      return true;
    default:
      // Grey, with or without alpha: luma alone.
      return desc.nb_components <= 2 && !(desc.flags & AV_PIX_FMT_FLAG_PAL);
  }
}

}  // namespace

TPictureColor DecodedColor(const AVFrame& frame) {
  TPictureColor color;
  switch (frame.colorspace) {
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M:
    case AVCOL_SPC_FCC:
      color.Matrix = TColorMatrix::Bt601;
      break;
    case AVCOL_SPC_BT709:
    case AVCOL_SPC_SMPTE240M:
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL:
      color.Matrix = TColorMatrix::Bt709;
      break;
    default:
      color.Matrix = frame.height > kStandardDefinitionLines ? TColorMatrix::Bt709 : TColorMatrix::Bt601;
      break;
  }
  color.FullRange = frame.color_range == AVCOL_RANGE_JPEG;
  return color;
}

TPictureColor QueuedPictureColor(const AVFrame& frame, bool hooked) {
  // The hook's bitmap goes back to 4:2:0 through the scaler's default
  // coefficients: BT.601 at limited range, whatever the frame was.
  if (hooked) return {};
  const auto format = static_cast<AVPixelFormat>(frame.format);
  const TPictureColor decoded = DecodedColor(frame);
  // Borrowed or copied as it is.
  if (format == AV_PIX_FMT_YUV420P) return decoded;
  const AVPixFmtDescriptor* desc = ff::av_pix_fmt_desc_get(format);
  if (!desc) return decoded;
  // RGB (and palette) pictures are converted with the scaler's default
  // coefficients, BT.601 at limited range.
  if (desc->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL)) return {};
  // Y'CbCr to Y'CbCr keeps its matrix; the range changes only from a format
  // the scaler knows as full range by its name. Given no colour details, it
  // takes any other frame as limited range on both sides and so passes a
  // full range one's values through unchanged: still full range.
  if (ScaledFromFullRange(format, *desc)) return {decoded.Matrix, false};
  return decoded;
}

}  // namespace kst
