// A clip of a variable rate whose stamps jump over runs of pictures, for what a frame in such a hole costs and shows.
#pragma once

#include <string>
#include <utility>

#include "support/clip.h"

namespace drevo::test {

inline constexpr int kHoleClipFrames = 50;
/// Groups of 25 with two pictures between references, so that the second group's key picture stands just before a hole.
inline constexpr const char* kHoleClipLongGroups = "-c:v libx264 -g 25 -bf 2";

/// Pictures 10 to 14, 30 and 31, and 33 to 36 of 50 left out, so that the stamps jump over them, the last just after
/// the key picture that starts the second group of 25; without `sound`, mute.
ClipRecipe HoleClip(const std::string& name, const std::string& video, const std::string& sound);

/// Frames of the grid in and beside the holes, each with the picture that shows there: the one before its hole.
inline constexpr std::pair<int, int> kHoleClipShown[] = {{12, 9},  {31, 29}, {13, 9},  {40, 40}, {10, 9}, {34, 32},
                                                         {30, 29}, {14, 9},  {36, 32}, {11, 9},  {33, 32}};

}  // namespace drevo::test
