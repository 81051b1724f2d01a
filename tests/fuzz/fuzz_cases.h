// The cases the fuzz targets run, shared with the normal test suite, which
// replays every input that once broke one of them (tests/regression/).
// A case returns normally, or aborts on a broken promise; sanitizers report
// memory errors and undefined behaviour on their own.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kst::fuzz {

// Bytes as a media file: opened as the read thread opens one, probed and
// reported, and up to 200 packets decoded by each stream's decoder. Needs
// the media libraries loaded.
void OpenDecodeCase(const std::uint8_t* data, std::size_t size);

// Bytes as a picture size and a subtitle rectangle with its palette and
// bitmap, converted and blended; checks nothing outside it changes.
void SubtitleBlendCase(const std::uint8_t* data, std::size_t size);

}  // namespace kst::fuzz
