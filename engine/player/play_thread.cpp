#include "engine/player/play_thread.h"
// Placeholder until the play thread lands.
