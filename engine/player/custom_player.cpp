#include "engine/player/custom_player.h"
// Placeholder until the component lands.
