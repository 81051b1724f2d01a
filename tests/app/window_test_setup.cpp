// Compiled once per window test program, with that program's definitions.
#include "window_test_setup.h"

namespace kst::test {

// The values are positional, so each conditional must yield exactly one, in the field order of
// TWindowTestSetup; swapped strings would still compile. The included header's extern declaration
// gives this const the external linkage main needs.
const TWindowTestSetup kWindowTestSetup = {
    KESTRUNE_TEST_QPA,
    KESTRUNE_TEST_SDL_VIDEO,
    KESTRUNE_TEST_DATA_HOME,
#ifdef KESTRUNE_TEST_OPENGL
    KESTRUNE_TEST_OPENGL,
#else
    nullptr,
#endif
#ifdef KESTRUNE_TEST_SCALE_FACTOR
    KESTRUNE_TEST_SCALE_FACTOR,
#else
    nullptr,
#endif
#if defined(KESTRUNE_TEST_NEEDS_DISPLAY)
    TDisplayServer::X11,
#elif defined(KESTRUNE_TEST_NEEDS_WAYLAND)
    TDisplayServer::Wayland,
#else
    TDisplayServer::None,
#endif
#ifdef KESTRUNE_TEST_SESSION_BUS
    true,
#else
    false,
#endif
};

}  // namespace kst::test
