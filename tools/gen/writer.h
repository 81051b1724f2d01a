// Turning one recipe into media.
#pragma once

#include <filesystem>

#include "tools/gen/fixtures.h"

namespace kestrune::gen {

// Writes FIXTURE to PATH: a file, or for an image sequence a folder that is
// created and filled with the numbered images. Throws std::runtime_error.
void WriteFixture(const Fixture& fixture, const std::filesystem::path& path);

// Writes the fixture's side files beside the media file at PATH (its final
// name: theirs is made from it). Throws std::runtime_error.
void WriteSideFiles(const Fixture& fixture, const std::filesystem::path& path);

}  // namespace kestrune::gen
