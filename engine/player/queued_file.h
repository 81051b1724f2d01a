// The next file of a list, opened ahead while the open one plays
// (QueueNext): its engine, and the host seam it reports through.
//
// The queued engine is opened in the background with its sound's device
// deferred: it reads ahead, and its audio output is armed to follow on the
// running device when the formats allow (audio_device.h). Its log lines are
// held until the open file has ended, so the host hears of the next file
// (its failure above all) after psEnd of the one that played.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/playback/playback_engine.h"
#include "engine/playback/playback_host.h"

namespace kst {

// Forwards everything to the component's host seam, except the log lines
// and the last error, which are held until Release (and then forwarded in
// the order they came). Any thread.
class THeldHost final : public IPlaybackHost {
 public:
  explicit THeldHost(IPlaybackHost& target) : target_(target) {}

  // The held lines go to the host now; later ones pass straight through.
  // True when an error line was among them.
  bool Release();

  void Log(TLogType kind, const std::string& message, bool setLastError) override;
  void SetLastError(const std::string& text) override;
  void ReportPosition(std::int64_t positionUs) override { target_.ReportPosition(positionUs); }
  void ReportState(TPlayState state) override { target_.ReportState(state); }
  TAudioVolume AudioVolume() const override { return target_.AudioVolume(); }
  bool Mute() const override { return target_.Mute(); }
  void GetScreenSize(int& width, int& height) const override { target_.GetScreenSize(width, height); }
  void SetScreenSize(int width, int height) override { target_.SetScreenSize(width, height); }
  bool HookActive() const override { return target_.HookActive(); }
  void CallHook(TBitmap& bitmap, std::int64_t ptsUs) override { target_.CallHook(bitmap, ptsUs); }
  void PresentVideoFrame(const TVideoFramePtr& frame) override { target_.PresentVideoFrame(frame); }
  bool LogListened() const override { return target_.LogListened(); }

 private:
  struct TLine {
    bool ErrorOnly;  // SetLastError: no log line
    TLogType Kind;
    bool SetLastError;
    std::string Text;
  };
  IPlaybackHost& target_;
  std::mutex mutex_;
  bool held_ = true;          // guarded by mutex_
  std::vector<TLine> lines_;  // guarded by mutex_
};

// A queued file's engine with the held host it reports through. Engine
// shares the ownership of both: the host lives as long as any reference to
// the engine (the component's, once it plays), and goes after it.
struct TQueuedEngine {
  struct THolder {
    explicit THolder(IPlaybackHost& target) : Host(target) {}
    THeldHost Host;
    std::unique_ptr<TPlaybackEngine> Engine;
  };
  std::shared_ptr<THolder> Holder;
  std::shared_ptr<TPlaybackEngine> Engine;  // null: it could not be made (the reason held)
  THeldHost& Host() { return Holder->Host; }
};
// Makes the engine with its sound's device deferred, not started yet.
TQueuedEngine MakeQueuedEngine(IPlaybackHost& target, const TPlaybackOptions& options);

}  // namespace kst
