// Pictures a host draws itself. With TVideoOutput voHost the component makes
// no window of its own and draws nothing: each picture, subtitles already
// blended in, is handed to the host's OnVideoFrame handler (player.h) as a
// TVideoFramePtr, at the moment it is due on screen.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace kst {

class TCustomPlayer;

// Where the component puts its pictures (read at Open).
//   voSdl:  SDL draws into the host's X11 window (or a window of its own): the default.
//   voHost: each picture is handed to the host (SetOnVideoFrame) to draw itself; no SDL window at all.
enum TVideoOutput { voSdl = 0, voHost = 1 };

// The layout of a handed picture. I420: three planes Y, U, V; U and V have
// half the width and height (rounded up).
enum class TPixelFormat { I420 = 0 };

// How a picture's Y, U and V turn into R, G and B (the YCbCr matrix).
//   Bt601: standard definition (Kr 0.299, Kb 0.114).
//   Bt709: high definition (Kr 0.2126, Kb 0.0722).
enum class TColorMatrix { Bt601 = 0, Bt709 = 1 };

// One picture to show, subtitles already blended in. The planes stay valid
// and unchanged while any TVideoFramePtr to it is held, also after the file
// closed and after the component is gone.
struct TVideoFrame {
  TPixelFormat Format = TPixelFormat::I420;
  int Width = 0, Height = 0;           // pixels
  const std::uint8_t* Planes[3] = {};  // Y, U, V
  int Strides[3] = {};                 // bytes from one line to the next, per plane
  int SarNum = 1, SarDen = 1;          // the pixels' shape (sample aspect ratio)
  double DisplayAspect = 0;            // width / height to show it at (SAR x Width / Height)
  std::int64_t Pts = -1;               // microseconds from the file's start; -1 for a waveform drawing
  bool Waveform = false;               // a drawing of the sound of a file without pictures, at the surface size
  // The planes' colour matrix and range: what the file says of the decoded
  // picture or, when the component converted it (from a format other than
  // 4:2:0, or back from the hook's RGB bitmap: Bt601 at limited range),
  // what the conversion made. A file that does not say is taken
  // as Bt709 when the picture is taller than 576 lines, else Bt601; BT.2020
  // as Bt709, the nearer of the two. A waveform is Bt601 at limited range.
  TColorMatrix Matrix = TColorMatrix::Bt601;
  // False: limited range (luma 16..235, chroma 16..240 around 128); true:
  // full range (0..255 each, chroma around 128).
  bool FullRange = false;
};

using TVideoFramePtr = std::shared_ptr<const TVideoFrame>;
using TVideoFrameEvent = std::function<void(TCustomPlayer* Sender, const TVideoFramePtr& AFrame)>;

}  // namespace kst
