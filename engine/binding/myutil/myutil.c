/*
 * Forwards each call to the C library with arguments and result unchanged, keeping no state of its
 * own.
 */
#include "myutil.h"

#include <stdlib.h>
#include <string.h>

int my_fclose(FILE* stream) { return fclose(stream); }
FILE* my_fopen(const char* path, const char* mode) { return fopen(path, mode); }

int my_fprintf(FILE* stream, const char* format, ...) {
  va_list args;
  /* C cannot pass on a variable argument list directly, so it goes through a va_list to the v-form
     of the function. */
  va_start(args, format);
  int n = vfprintf(stream, format, args);
  va_end(args);
  return n;
}

size_t my_fread(void* ptr, size_t size, size_t count, FILE* stream) { return fread(ptr, size, count, stream); }
int my_fseek(FILE* stream, long offset, int whence) { return fseek(stream, offset, whence); }
long my_ftell(FILE* stream) { return ftell(stream); }
size_t my_fwrite(const void* ptr, size_t size, size_t count, FILE* stream) { return fwrite(ptr, size, count, stream); }

int my_snprintf(char* buffer, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  /* The result is the full length needed, not the length stored: "hello" into a buffer of 4 stores
     "hel" and returns 5. */
  int n = vsnprintf(buffer, size, format, args);
  va_end(args);
  return n;
}

double my_strtod(const char* text, char** end) { return strtod(text, end); }
/* strtok's saved position is shared with direct strtok calls in the process. */
char* my_strtok(char* text, const char* delimiters) { return strtok(text, delimiters); }
long my_strtol(const char* text, char** end, int base) { return strtol(text, end, base); }
int my_vsprintf(char* buffer, const char* format, va_list args) { return vsprintf(buffer, format, args); }
