// Fuzz target: arbitrary bytes through the player's open, probe, report and
// decode path (OpenDecodeCase). FFmpeg is loaded at run time and not
// instrumented, so coverage and sanitizer checks apply to our code; what the
// libraries do with the bytes must still never hurt us.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "engine/binding/loader.h"
#include "engine/util/av_owners.h"
#include "fuzz/fuzz_cases.h"

using namespace kst;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FFLoader.SetLibraryPath("");
  if (!FFLoader.Load(RequiredLibraries)) {
    std::fprintf(stderr, "cannot load the media libraries: %s\n", FFLoader.LastErrMsg().c_str());
    std::abort();
  }
  ff::av_log_set_level(AV_LOG_QUIET);
  // A header may claim gigabytes; the library then fails cleanly instead of
  // tripping the fuzzer's memory limit.
  ff::av_max_alloc(std::size_t{256} << 20);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::OpenDecodeCase(data, size);
  return 0;
}
