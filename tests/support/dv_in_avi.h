// Raw DV frames put into an AVI as DV cameras' capture software writes them, for clips made with a shell command.
#pragma once

#include <string>

namespace drevo::test {

/// The tail of a command that writes the raw DV file `dv`, from " && " on, that puts its frames in an AVI whose one
/// stream carries both pictures and sound, `avi`, with an index; `ntsc`: of 29.97 frames a second, else of 25.
std::string DvInAvi(const std::string& dv, const std::string& avi, bool ntsc);

}  // namespace drevo::test
