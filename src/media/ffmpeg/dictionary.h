// An owned dictionary of FFmpeg options.
#pragma once

#include <string>
#include <utility>

#include "media/ffmpeg/api.h"

namespace drevo {

/// Keys and values are UTF-8. Throws std::bad_alloc.
class Dictionary {
 public:
  Dictionary() = default;
  Dictionary(const Dictionary& other);
  Dictionary(Dictionary&& other) noexcept : entries_(std::exchange(other.entries_, nullptr)) {}
  Dictionary& operator=(Dictionary other) noexcept {
    std::swap(entries_, other.entries_);
    return *this;
  }
  ~Dictionary() { av_dict_free(&entries_); }

  /// `flags` are those of `av_dict_set`, such as AV_DICT_DONT_OVERWRITE.
  void Set(const std::string& key, const std::string& value, int flags = 0);
  void Remove(const char* key) { av_dict_set(&entries_, key, nullptr, 0); }

  /// Null when the key is absent. Keys are compared without regard to case.
  const char* Find(const char* key) const;

  /// For the FFmpeg calls that take the options they know out of the dictionary.
  AVDictionary** Address() { return &entries_; }

 private:
  AVDictionary* entries_ = nullptr;
};

}  // namespace drevo
