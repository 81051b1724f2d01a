// The colour matrix and range of the pictures the video decoder queues: what
// the file says of a decoded frame, or what the engine's own conversion of
// it made. The host-drawn output hands them on with each picture
// (TVideoFrame::Matrix, FullRange), so a host converts to RGB as the file
// was made.
#pragma once

extern "C" {
#include <libavutil/frame.h>
}

#include "kestrune/video_frame.h"

namespace kst {

struct TPictureColor {
  TColorMatrix Matrix = TColorMatrix::Bt601;
  bool FullRange = false;
};

// What Frame says (its colorspace and color_range). A frame that does not
// name its matrix is taken as BT.709 when taller than 576 lines (high
// definition), else BT.601, as players commonly guess; BT.2020 as BT.709,
// the nearer of the two. An unnamed range is the limited one.
TPictureColor DecodedColor(const AVFrame& frame);

// The colours of the 4:2:0 picture the decoder makes of Frame: the hook's
// (Hooked: its RGB bitmap converted back), else Frame's own when it is taken
// as it is (4:2:0), else what the scaler's conversion makes. Called before
// the frame is borrowed (which empties it).
TPictureColor QueuedPictureColor(const AVFrame& frame, bool hooked);

}  // namespace kst
