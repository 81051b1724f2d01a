/* myutil: a thin shim over the C library; each my_ entry forwards to the C
 * function of the same name without the prefix. Nothing in the player calls
 * it; the loader can load and bind it like the media libraries. */
#ifndef KESTRUNE_MYUTIL_H
#define KESTRUNE_MYUTIL_H

#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

int my_fclose(FILE* stream);
FILE* my_fopen(const char* path, const char* mode);
int my_fprintf(FILE* stream, const char* format, ...);
size_t my_fread(void* ptr, size_t size, size_t count, FILE* stream);
int my_fseek(FILE* stream, long offset, int whence);
long my_ftell(FILE* stream);
size_t my_fwrite(const void* ptr, size_t size, size_t count, FILE* stream);
int my_snprintf(char* buffer, size_t size, const char* format, ...);
double my_strtod(const char* text, char** end);
char* my_strtok(char* text, const char* delimiters);
long my_strtol(const char* text, char** end, int base);
int my_vsprintf(char* buffer, const char* format, va_list args);

#ifdef __cplusplus
}
#endif

#endif
