// console-host: plays one file with the Kestrune player component and prints
// where it is. A host without an event loop of its own: it serves the
// component's events by calling kst::ServeMainThreadFor on its main thread.
//
//   console-host [--no-video] FILE
//
// Prints "position <seconds>" about twice a second and "end" when the file
// has played to its end. Exit code 0 then; 1 with the component's reason
// when the libraries or the file cannot be opened or playback stops early.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include <kestrune/kestrune.h>

int main(int argc, char** argv) {
  bool noVideo = false;
  std::string file;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--no-video")
      noVideo = true;
    else
      file = arg;
  }
  if (file.empty()) {
    std::cerr << "usage: console-host [--no-video] FILE\n";
    return 2;
  }

  // The headers this program was built with and the library it runs with
  // must share the major version.
  if (kst::LibraryVersionNumber() / 10000 != KESTRUNE_VERSION_MAJOR) {
    std::cerr << "Kestrune " << kst::LibraryVersion() << " is not compatible with this program\n";
    return 1;
  }
  std::cout << "Kestrune " << kst::LibraryVersion() << '\n';

  // Declared before the player, so they outlive the handlers that use them.
  bool ended = false;     // psEnd: the file played to its end
  bool finished = false;  // psEnd or psStop: leave the loop
  double lastPrinted = -1;

  // Created on the main thread, which makes it the user-interface thread:
  // every event below runs here, inside ServeMainThreadFor.
  kst::TFFPlayer player;

  player.OnState = [&](kst::TCustomPlayer*, kst::TPlayState state) {
    if (state == kst::psEnd) ended = true;
    if (state == kst::psEnd || state == kst::psStop) finished = true;
  };
  // Positions come about once a picture; print two a second.
  player.OnPosition = [&](kst::TCustomPlayer*, std::int64_t us) {
    const double seconds = static_cast<double>(us) / 1e6;
    if (lastPrinted >= 0 && seconds - lastPrinted < 0.5) return;
    lastPrinted = seconds;
    std::printf("position %.2f\n", seconds);
    std::fflush(stdout);
  };
  // Errors reach LastError too; this shows them as they happen.
  player.OnLog = [](kst::TCustomPlayer*, kst::TLogType type, const std::string& message) {
    if (type == kst::ltError) std::cerr << "kestrune: " << message << '\n';
  };

  // "": FFmpeg, SDL2 and libass from the system's library path.
  if (!player.LoadLibraries("")) {
    std::cerr << "cannot load the media libraries: " << player.LastError() << '\n';
    return 1;
  }
  // Without a display there is nowhere to show pictures: decode none.
  if (noVideo || std::getenv("DISPLAY") == nullptr) player.DisableDisplay = true;

  // 0: the component opens a window of its own for the pictures.
  if (!player.Open(file, 0)) {
    std::cerr << "cannot open " << file << ": " << player.LastError() << '\n';
    return 1;
  }
  const double duration = static_cast<double>(player.Duration()) / 1e6;
  std::printf("playing %s (%.2f s)\n", file.c_str(), duration);
  std::fflush(stdout);

  // Wait for events and run them until the file ends or is closed.
  while (!finished) kst::ServeMainThreadFor(std::chrono::milliseconds(100));

  if (!ended) {
    std::cerr << "playback stopped: " << player.LastError() << '\n';
    return 1;
  }
  std::printf("end\n");
  player.Stop();  // closes the file; the destructor would too
  return 0;
}
