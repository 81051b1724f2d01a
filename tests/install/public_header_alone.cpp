// Compiled against an installed Kestrune with nothing but the prefix's
// include folder on the include path: the one header a host includes must
// stand alone, with the standard library only.
#include <kestrune/kestrune.h>

static_assert(KESTRUNE_VERSION == KESTRUNE_VERSION_MAJOR * 10000 + KESTRUNE_VERSION_MINOR * 100 + KESTRUNE_VERSION_PATCH);

// A host's first lines, so the declarations they use are checked as well.
[[maybe_unused]] static bool OpenIn(kst::TFFPlayer& player, const std::string& file, kst::TWindowHandle window) {
  player.OnState = [](kst::TCustomPlayer*, kst::TPlayState) {};
  player.OnPosition = [](kst::TCustomPlayer*, std::int64_t) {};
  kst::SetWakeMainThread([] {});
  kst::ServeMainThreadFor(std::chrono::milliseconds(1));
  kst::TFileStreamInfo info;
  player.Probe().GetFileStreamInfo(info);
  return player.LoadLibraries("") && player.Open(file, window) && kst::LibraryVersionNumber() > 0;
}
