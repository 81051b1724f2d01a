// The parts of one engine and their wiring: the control words, the clock,
// the statistics and the stages, built in one place in the order they use
// each other; the streams' opening, closing and switching; the seek. Every
// report the engine itself makes to its host starts here: the engine's
// face (playback_engine.cpp) only hands the host's calls on.
#pragma once

#include <string>

#include "engine/playback/audio_output.h"
#include "engine/playback/control.h"
#include "engine/playback/demuxer.h"
#include "engine/playback/frame_step.h"
#include "engine/playback/master_clock.h"
#include "engine/playback/playback_host.h"
#include "engine/playback/playback_statistics.h"
#include "engine/playback/presenter.h"
#include "engine/playback/subtitle_decoder.h"
#include "engine/playback/video_decoder.h"

namespace kst {

// One user of SDL for as long as the engine lives: made first, let go last.
// Video: SDL draws the pictures (not when the host draws them itself).
class TSdlUse {
 public:
  explicit TSdlUse(bool video = true);
  ~TSdlUse();
  TSdlUse(const TSdlUse&) = delete;
  TSdlUse& operator=(const TSdlUse&) = delete;
  bool Held() const { return held_; }
  const std::string& Error() const { return error_; }

 private:
  std::string error_;
  bool video_;
  bool held_;
};

// Declared in the order they are made: each part is built from those above
// it and goes before them. SDL is let go last.
class TEngineParts final : public TDemuxer::IOwner {
 public:
  TEngineParts(IPlaybackHost& host, const TPlaybackOptions& wish)
      : Sdl(wish.VideoOutput != voHost),
        Host(host),
        Options(wish),
        Clock(Control, wish.SyncType, wish.SyncCorrection, [this] { Presenter.Wake(); }),
        Audio(host, Options, Control, Clock, Stats),
        Video(host, Options, Control, Clock, Stats, [this] { Presenter.Wake(); }),
        Subtitles(host, Options, Control),
        Presenter(host, Options, Control, Clock, Stats,
                  TPresenter::TInputs{Video.Pictures(), Subtitles.Output(), Audio.Waveform(), Audio.Queue(),
                                      Video.Queue()}),
        Demuxer(host, Options, Control, Stats, TDemuxer::TQueues{Audio.Queue(), Video.Queue(), Subtitles.Queue()},
                *this) {
    Clock.SetSpeed(wish.Speed);
    Clock.SetAudioDelay(wish.AudioDelayMs / 1000.0);
  }

  // The reasons the engine cannot run (SDL would not start, no memory for
  // the sound's buffers), logged; false then. SDL's event filter is set.
  bool Ready();
  // The engine could not be made for want of memory: said as Ready says it.
  static void OutOfMemory(IPlaybackHost& host);
  // Starts the read thread; false logged.
  bool Start(bool holdReading);
  bool SwitchStream(TStreamKind kind, int index);
  int AddSubtitleFile(const std::string& path);

  // ---- The read thread's requests
  bool OpenStreams(AVFormatContext& input) override;
  void CarryOutSeek(const TSeekRequest& request) override;
  void CloseStreams() override;
  void OpenFailed() override { Presenter.Quit(); }

  AVStream* StreamAt(int index) const;
  int OpenStream(int index, bool setLastError = false);
  void CloseStream(int index);
  int CurrentIndex(TStreamKind kind) const {
    return kind == TStreamKind::Subtitle ? Subtitles.StreamIndex() : Demuxer.Route(kind);
  }

  TSdlUse Sdl;
  IPlaybackHost& Host;
  const TPlaybackOptions Options;
  TControl Control;
  PlaybackCounters Stats;
  TFrameStep Steps;
  TMasterClock Clock;
  TAudioOutput Audio;
  TVideoDecoder Video;
  TSubtitleDecoder Subtitles;
  TPresenter Presenter;
  TDemuxer Demuxer;
  bool Closed = false;
};

}  // namespace kst
