/* An SDL look-alike with its first two entries only, for the binding failure test. */
int SDL_Init(unsigned flags) { (void)flags; return -1; }
int SDL_InitSubSystem(unsigned flags) { (void)flags; return -1; }
