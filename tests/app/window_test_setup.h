// What sets one window test program apart from the others: the platform
// its windows run on, SDL's drivers, the server it starts and its data
// folder. The main (window_test_main.cpp) is shared; each program defines
// its setup from the definitions its build gives window_test_setup.cpp.
#pragma once

namespace kst::test {

enum class TDisplayServer { None, X11, Wayland };

struct TWindowTestSetup {
  const char* Platform;     // $QT_QPA_PLATFORM
  const char* SdlVideo;     // $SDL_VIDEODRIVER
  const char* DataHome;     // $XDG_DATA_HOME: the libraries the windows write
  const char* OpenGl;       // $KESTRUNE_OPENGL, or nullptr: as the machine gives
  const char* ScaleFactor;  // $QT_SCALE_FACTOR, or nullptr: unscaled
  TDisplayServer Server;    // started for the program (else $DISPLAY or nothing)
  bool SessionBus;          // runs on a session bus of its own (dbus-run-session)
};

extern const TWindowTestSetup kWindowTestSetup;

}  // namespace kst::test
