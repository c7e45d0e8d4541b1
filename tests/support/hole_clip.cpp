/*
 * Drops 11 of the 50 pictures with ffmpeg's select filter, whose bounds are inclusive, while vfr
 * keeps the gaps in the stamps.
 */
#include "support/hole_clip.h"

namespace drevo::test {

ClipRecipe HoleClip(const std::string& name, const std::string& video, const std::string& sound) {
  return {.name = name,
          .options = video +
                     " -vf \"select='not(between(n,10,14)+between(n,30,31)+between(n,33,36))'\" -fps_mode vfr " + sound,
          .frames = kHoleClipFrames,
          .audioChannels = sound.empty() ? 0 : 2};
}

}  // namespace drevo::test
