// KESTRUNE_API marks what the library exports. Everything else in it is
// built hidden, so a host can only reach the public API and the engine can
// change behind it.
#pragma once

#if defined(KESTRUNE_STATIC)
#define KESTRUNE_API
#else
#define KESTRUNE_API __attribute__((visibility("default")))
#endif
