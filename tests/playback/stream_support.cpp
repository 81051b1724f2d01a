#include "playback/stream_support.h"

#include <stdlib.h>

#include <thread>

#include "engine/binding/avcodec_stubs.h"
#include "engine/binding/avformat_stubs.h"
#include "engine/binding/avutil_stubs.h"
#include "engine/binding/sdl_stubs.h"
#include "engine/playback/media_input.h"
#include "engine/playback/read_thread.h"
#include "engine/player/main_thread.h"
#include "support/test_support.h"

namespace kst::test::stream {

namespace {
const char kFlushText[] = "FLUSH";
}

void EngineSuite::SetUpTestSuite() {
  setenv("SDL_VIDEODRIVER", "dummy", 0);
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  LoadSystemLibraries();
  sdl::SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  ASSERT_EQ(sdl::SDL_Init(SDL_INIT_TIMER | SDL_INIT_AUDIO | SDL_INIT_VIDEO), 0) << sdl::SDL_GetError();
}

void EngineSuite::TearDownTestSuite() {
  if (sdl::SDL_Quit) sdl::SDL_Quit();
}

void EngineSuite::SetUp() { SetMainThread(); }

bool ServeUntil(const std::function<bool()>& done, std::chrono::milliseconds watchdog) {
  const auto until = std::chrono::steady_clock::now() + watchdog;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    ServeMainThreadFor(std::chrono::milliseconds(5));
  }
  return true;
}

void TLogRecorder::Attach(TCustomPlayer& player) {
  player.OnLog = [this](TCustomPlayer*, TLogType, const std::string& text) {
    std::lock_guard lock(mutex_);
    messages_.push_back(text);
  };
}

std::vector<std::string> TLogRecorder::Messages() const {
  std::lock_guard lock(mutex_);
  return messages_;
}

std::size_t TLogRecorder::Count(const std::string& text) const {
  std::lock_guard lock(mutex_);
  std::size_t n = 0;
  for (const std::string& m : messages_) n += m == text;
  return n;
}

void PrepareFlushPacket(TCustomPlayer& player) {
  player.FlushPacket = AVPacket{};
  player.FlushPacket.pts = AV_NOPTS_VALUE;
  player.FlushPacket.dts = AV_NOPTS_VALUE;
  player.FlushPacket.data = reinterpret_cast<std::uint8_t*>(const_cast<char*>(kFlushText));
}

TDrivenEngine::TDrivenEngine(TCustomPlayer& player) : state_(std::make_unique<PlaybackState>()) {
  PrepareFlushPacket(player);
  state_->Owner = &player;
  state_->DecodeBuffer.reset(static_cast<std::uint8_t*>(ff::av_mallocz(kAudioBufferSize)));
  state_->ConvertBuffer.reset(static_cast<std::uint8_t*>(ff::av_mallocz(kAudioBufferSize)));
}

TDrivenEngine::~TDrivenEngine() {
  if (state_->ReadThread) ClosePlayback(*state_);
}

void TDrivenEngine::Start(const std::string& fileName) {
  ff::av_strlcpy(state_->FileName, fileName.c_str(), sizeof state_->FileName);
  state_->ReadThread = sdl::SDL_CreateThread(ReadThreadProc, "test-read", state_.get());
  ASSERT_NE(state_->ReadThread, nullptr);
}

int TDrivenEngine::WaitOpened() {
  EXPECT_TRUE(ServeUntil([&] { return state_->OpenStatus.load() != 0; }));
  return state_->OpenStatus.load();
}

std::vector<AVPacketPtr> ReadStreamPackets(const std::string& fileName, int streamIndex, int maxPackets) {
  std::vector<AVPacketPtr> packets;
  AVInputContextPtr input;
  AVFormatContext* ic = OpenInput(fileName, input);
  if (!ic) return packets;
  while (static_cast<int>(packets.size()) < maxPackets) {
    AVPacketPtr packet(ff::av_packet_alloc());
    if (ff::av_read_frame(ic, packet.get()) < 0) break;
    if (packet->stream_index == streamIndex) packets.push_back(std::move(packet));
  }
  return packets;
}

AVFormatContext* OpenInput(const std::string& fileName, AVInputContextPtr& owner) {
  const AVIOInterruptCB none{nullptr, nullptr};
  EXPECT_EQ(OpenMediaInput(fileName, TInputOptions{}, none, owner), 0) << fileName;
  if (!owner) return nullptr;
  EXPECT_GE(ff::avformat_find_stream_info(owner.get(), nullptr), 0);
  if (owner->pb) owner->pb->eof_reached = 0;  // as the read thread does
  return owner.get();
}

}  // namespace kst::test::stream
