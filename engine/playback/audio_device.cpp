#include "engine/playback/audio_device.h"

#include <chrono>
#include <cstring>

#include "engine/binding/sdl_stubs.h"
#include "engine/playback/sdl_globals.h"
#include "engine/playback/serving_wait.h"
#include "engine/util/text_helpers.h"

namespace kst {

namespace {
constexpr int kAudioDeviceSamples = 1024;  // sample frames per device buffer
}  // namespace

// Signed 16-bit at the decoder's rate and channel count: SDL converts where
// the hardware differs (no changes allowed), so the callback always delivers
// exactly this format, and two files of the same rate and channels can play
// on the same device one after the other.
std::shared_ptr<TAudioDevice> TAudioDevice::Open(int sampleRate, int channels, bool allowSilent, std::string& error) {
  std::shared_ptr<TAudioDevice> device(new TAudioDevice());
  SDL_AudioSpec want{};
  SDL_AudioSpec have{};
  want.freq = sampleRate;
  want.format = AUDIO_S16SYS;
  want.channels = static_cast<Uint8>(channels);
  want.silence = 0;
  want.samples = kAudioDeviceSamples;
  want.callback = DeviceCallback;
  want.userdata = device.get();
  SDL_AudioDeviceID id = 0;
  {
    std::lock_guard lock(SdlGlobalsMutex());
    // The audio side starts apart from video and timers (sdl_globals.cpp),
    // so a machine without sound still shows pictures.
    if (sdl::SDL_WasInit(SDL_INIT_AUDIO) == 0 && sdl::SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
      error = TrimBlanks(sdl::SDL_GetError());
    else if ((id = sdl::SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0)) == 0)
      error = TrimBlanks(sdl::SDL_GetError());
  }
  if (id == 0) {
    if (!allowSilent || sampleRate <= 0 || channels <= 0) return nullptr;
    device->sampleRate_ = sampleRate;
    device->channels_ = channels;
    device->silent_ = std::make_unique<TSilentOutput>();
    return device;
  }
  device->id_ = id;
  device->sampleRate_ = have.freq;
  device->channels_ = have.channels;
  // What the device still holds when a callback fills the next buffer: one
  // buffer queued ahead of it. SDL's dummy and disk drivers consume each
  // buffer as the callback returns (they sleep one buffer's time between
  // calls), so nothing is held there.
  const char* driver = sdl::SDL_GetCurrentAudioDriver();
  const bool consumesAtOnce = driver && (std::string(driver) == "dummy" || std::string(driver) == "disk");
  device->latency_ = consumesAtOnce || have.freq <= 0 ? 0.0 : static_cast<double>(have.samples) / have.freq;
  device->watched_ = true;
  sdl::SDL_AddEventWatch(DeviceEvent, device.get());
  return device;
}

TAudioDevice::~TAudioDevice() {
  // Once no removal is being handled, none will be.
  if (watched_ && sdl::SDL_DelEventWatch) sdl::SDL_DelEventWatch(DeviceEvent, this);
  // Each returns once a running callback has finished; none runs afterwards.
  if (silent_) WaitServingMainThread([this] { silent_.reset(); });
  if (const SDL_AudioDeviceID id = id_; id != 0 && sdl::SDL_CloseAudioDevice)
    WaitServingMainThread([id] { sdl::SDL_CloseAudioDevice(id); });
}

bool TAudioDevice::Start(IAudioSource& output) {
  {
    std::lock_guard filling(callbackMutex_);
    std::lock_guard lock(outputMutex_);
    output_ = &output;
    handedFrom_ = nullptr;
  }
  if (id_ != 0) {
    sdl::SDL_PauseAudioDevice(id_, 0);
    return true;
  }
  return StartSilent();
}

bool TAudioDevice::StartSilent() {
  if (!silent_) silent_ = std::make_unique<TSilentOutput>();
  const int bytes = kAudioDeviceSamples * channels_ * 2;
  const auto period = std::chrono::microseconds(static_cast<std::int64_t>(kAudioDeviceSamples) * 1000000 / sampleRate_);
  return silent_->Start(SilentCallback, this, bytes, period);
}

void TAudioDevice::LetGo(IAudioSource& output) {
  std::lock_guard filling(callbackMutex_);
  std::lock_guard lock(outputMutex_);
  if (output_ == &output) {
    // Its follower would play on after a sound that was cut short. A
    // follower handed the device goes before it was switched to (the host
    // dropped it): the output that handed it over plays on, at its end.
    output_ = handedFrom_;
    handedFrom_ = nullptr;
    follower_ = nullptr;
    onHandedOver_ = nullptr;
  } else if (handedFrom_ == &output) {
    handedFrom_ = nullptr;
  } else if (follower_ == &output) {
    follower_ = nullptr;
    onHandedOver_ = nullptr;
  }
}

bool TAudioDevice::Arm(IAudioSource& playing, IAudioSource& follower, std::function<void()> onHandedOver) {
  std::lock_guard lock(outputMutex_);
  if (output_ != &playing) return false;
  follower_ = &follower;
  onHandedOver_ = std::move(onHandedOver);
  return true;
}

bool TAudioDevice::Armed() const {
  std::lock_guard lock(outputMutex_);
  return follower_ != nullptr;
}

bool TAudioDevice::Plays(const IAudioSource& output) const {
  std::lock_guard lock(outputMutex_);
  return output_ == &output;
}

IAudioSource* TAudioDevice::HandOver() {
  std::function<void()> told;
  IAudioSource* next = nullptr;
  {
    std::lock_guard lock(outputMutex_);
    if (!follower_) return nullptr;
    handedFrom_ = output_;
    output_ = next = follower_;
    follower_ = nullptr;
    told.swap(onHandedOver_);
  }
  if (told) told();
  return next;
}

void TAudioDevice::FillFor(IAudioSource& output, Uint8* buffer, int length) {
  std::lock_guard lock(callbackMutex_);
  if (lost_.load(std::memory_order_relaxed)) {
    std::memset(buffer, 0, static_cast<std::size_t>(length));
    return;
  }
  output.Fill(buffer, length, 0);
}

void TAudioDevice::Fill(Uint8* buffer, int length) {
  // The output changes only under the callback lock, which this holds.
  IAudioSource* output = nullptr;
  {
    std::lock_guard lock(outputMutex_);
    output = output_;
  }
  if (output)
    output->Fill(buffer, length, 0);
  else
    std::memset(buffer, 0, static_cast<std::size_t>(length));
}

void TAudioDevice::DeviceCallback(void* self, Uint8* buffer, int length) {
  auto& device = *static_cast<TAudioDevice*>(self);
  std::lock_guard lock(device.callbackMutex_);
  if (device.lost_.load(std::memory_order_relaxed)) {
    std::memset(buffer, 0, static_cast<std::size_t>(length));  // a removed device: the silent output plays
    return;
  }
  device.Fill(buffer, length);
}

void TAudioDevice::SilentCallback(void* self, std::uint8_t* buffer, int length) {
  auto& device = *static_cast<TAudioDevice*>(self);
  std::lock_guard lock(device.callbackMutex_);
  device.Fill(buffer, length);
}

int TAudioDevice::DeviceEvent(void* self, SDL_Event* event) {
  if (event->type == SDL_AUDIODEVICEREMOVED && event->adevice.iscapture == 0)
    static_cast<TAudioDevice*>(self)->Removed(event->adevice.which);
  return 1;
}

// The device went away while it played (unplugged, its server stopped). On
// the thread that pushed SDL's event, under SDL's watch lock, which the
// destructor takes before it closes the device. Playback goes on without
// sound, as after an open without a device, and the user is told so once.
void TAudioDevice::Removed(SDL_AudioDeviceID device) {
  if (device == 0 || device != id_ || lost_.exchange(true)) return;
  // From here on the device's callbacks give silence; one already running
  // finishes before the silent output's first call (the callback lock).
  const bool started = StartSilent();
  std::lock_guard lock(outputMutex_);
  if (output_) output_->DeviceRemoved(started, true);
  if (follower_) follower_->DeviceRemoved(started, false);
}

}  // namespace kst
