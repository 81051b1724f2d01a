#include "engine/probe/metadata_value.h"

#include "engine/binding/avutil_stubs.h"

namespace kst {

std::string MetadataValue(const AVDictionary* metadata, const std::string& key, const std::string& defaultText) {
  // Flags 0: the whole key must match, letters compared without case.
  const AVDictionaryEntry* entry = metadata ? ff::av_dict_get(metadata, key.c_str(), nullptr, 0) : nullptr;
  return entry && entry->value ? entry->value : defaultText;
}

}  // namespace kst
