// Counts the pictures that come out of FFmpeg's decoders in the module loaded into the tests, on whichever of its
// threads they come. The tests' own avcodec_receive_frame takes the place of FFmpeg's for the module, as the reads that
// fail take the C library's: the program is linked with decoded_pictures.list as a list of its dynamic symbols.
#pragma once

namespace drevo::test {

/// The pictures that FFmpeg's decoders have given out in this process so far.
int PicturesOutOfTheDecoders();

}  // namespace drevo::test
