// kestrune-gen OUTDIR [NAME...] | --list
#include <cstdio>
#include <string_view>

#include "tools/gen/fixtures.h"

namespace gen = kestrune::gen;

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--list") {
    for (const gen::Fixture& f : gen::kFixtures) {
      std::printf("%-22.*s %.*s%s\n", static_cast<int>(f.name.size()), f.name.data(),
                  static_cast<int>(f.description.size()), f.description.data(),
                  f.in_default_set ? "" : " [on request]");
    }
    return 0;
  }
  std::fprintf(stderr, "usage: kestrune-gen OUTDIR [NAME...] | --list\n");
  return 2;
}
