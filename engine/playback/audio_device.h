// TAudioDevice: the sound device an open file plays through (an SDL device,
// or the silent output standing in for one), shared so that the next file
// of a list can play on through it with no gap.
//
// SDL's callback and the silent output's land here and are passed on to the
// output that plays now. The host may arm a follower: the next file's output,
// opened without a device of its own in the same format. Once the playing
// output's sound has ended for good, it hands the device over from inside
// the callback (HandOver): the follower fills the rest of the same buffer and
// every buffer after it. The device goes with its last owner: the output that
// opened it and the follower each hold it (shared_ptr), and whoever lets go
// last closes it.
//
// Threads and locks. The callback lock is held while a buffer is filled (the
// device's callback, the silent output's, a test's hand-driven call); the
// output lock guards which output plays and which follows, and is taken
// alone by the removal watch (SDL's event thread) and the arming host, or
// inside the callback lock (the hand-over, an output letting go). Nothing
// waits for anything while holding the output lock.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <SDL.h>

#include "engine/playback/silent_output.h"

namespace kst {

// What the device plays: the sound of one open file (TAudioOutput). The
// device knows it only through this, so the sound and its device can be
// read one below the other.
class IAudioSource {
 public:
  // Fills Length bytes of Buffer from Offset on, on the device's thread.
  virtual void Fill(Uint8* buffer, int length, int offset) = 0;
  // The device was removed while it played: SilentStarted, the silent
  // output took over; Playing, this source was the one heard (not the one
  // armed to follow it).
  virtual void DeviceRemoved(bool silentStarted, bool playing) = 0;

 protected:
  ~IAudioSource() = default;
};

class TAudioDevice {
 public:
  // Opens a device for signed 16-bit sound at SampleRate and Channels,
  // paused; Silent: none could be opened (Error says why) and the silent
  // output stands in (only when AllowSilent). Null when neither could be
  // made (Error says why).
  static std::shared_ptr<TAudioDevice> Open(int sampleRate, int channels, bool allowSilent, std::string& error);
  // Closes the device (a running callback finishes first); no callback runs
  // afterwards. The output it played must have let go, so that a callback
  // waiting inside it has returned.
  ~TAudioDevice();
  TAudioDevice(const TAudioDevice&) = delete;
  TAudioDevice& operator=(const TAudioDevice&) = delete;

  int SampleRate() const { return sampleRate_; }
  int Channels() const { return channels_; }
  // Seconds of sound the device holds ahead of each callback's buffer.
  double Latency() const { return lost_.load() ? 0.0 : latency_; }
  // No sound is heard: the silent output plays (from the start, or since
  // the device was removed).
  bool Silent() const { return id_ == 0 || lost_.load(); }

  // Starts pulling into Output (the device, or the silent output's thread).
  bool Start(IAudioSource& output);
  // Output stops playing through the device (its stream closes): a playing
  // output is replaced by silence and takes its follower's chance with it
  // (one handed the device gives it back to the output it came from, if
  // that one still holds it); a follower is no longer armed. Waits for a
  // running callback.
  void LetGo(IAudioSource& output);
  // Arms Follower to play on once Playing's sound has ended, and OnHandedOver
  // to run (on the callback's thread, once) when it does. False when
  // Playing is not the output that plays now.
  bool Arm(IAudioSource& playing, IAudioSource& follower, std::function<void()> onHandedOver);
  // Follower armed and not handed over yet.
  bool Armed() const;
  // True once Output is the one the device plays.
  bool Plays(const IAudioSource& output) const;

  // Callback only (the lock held): the playing output's sound has ended;
  // the follower plays from now on and is returned (null: none armed).
  IAudioSource* HandOver();
  // Fills one buffer the way the device would ask for it: a test drives
  // Output's callback by hand through this.
  void FillFor(IAudioSource& output, Uint8* buffer, int length);

 private:
  TAudioDevice() = default;
  static void DeviceCallback(void* self, Uint8* buffer, int length);
  static void SilentCallback(void* self, std::uint8_t* buffer, int length);
  static int DeviceEvent(void* self, SDL_Event* event);
  void Fill(Uint8* buffer, int length);
  void Removed(SDL_AudioDeviceID device);
  bool StartSilent();

  SDL_AudioDeviceID id_ = 0;  // 0: the silent output from the start
  int sampleRate_ = 0;
  int channels_ = 0;
  double latency_ = 0;
  std::unique_ptr<TSilentOutput> silent_;
  bool watched_ = false;           // the removal watch is set
  std::atomic<bool> lost_{false};  // the device was removed: its calls give silence
  std::mutex callbackMutex_;
  mutable std::mutex outputMutex_;
  IAudioSource* output_ = nullptr;    // guarded by outputMutex_ (written under both locks)
  IAudioSource* follower_ = nullptr;  // guarded by outputMutex_
  // The output that handed the device over, until it lets go too.
  IAudioSource* handedFrom_ = nullptr;  // guarded by outputMutex_
  std::function<void()> onHandedOver_;  // guarded by outputMutex_
};

}  // namespace kst
