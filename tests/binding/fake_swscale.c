/* A swscale look-alike that lacks sws_scale, for the binding failure test. */
unsigned swscale_version(void) { return 0; }
void sws_freeContext(void* c) { (void)c; }
void* sws_getContext(void) { return 0; }
void* sws_getCachedContext(void) { return 0; }
