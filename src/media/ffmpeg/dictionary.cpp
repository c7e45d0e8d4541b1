/*
 * Wraps FFmpeg's dictionary calls, turning a failure to store into an exception.
 */
#include "media/ffmpeg/dictionary.h"

#include <new>

namespace drevo {

// Delegating first makes the object complete, so when the copy throws, the destructor still frees
// what was copied.
Dictionary::Dictionary(const Dictionary& other) : Dictionary() {
  if (av_dict_copy(&entries_, other.entries_, 0) < 0) throw std::bad_alloc();
}

void Dictionary::Set(const std::string& key, const std::string& value, int flags) {
  if (av_dict_set(&entries_, key.c_str(), value.c_str(), flags) < 0) throw std::bad_alloc();
}

const char* Dictionary::Find(const char* key) const {
  const AVDictionaryEntry* entry = av_dict_get(entries_, key, nullptr, 0);
  return entry ? entry->value : nullptr;
}

}  // namespace drevo
