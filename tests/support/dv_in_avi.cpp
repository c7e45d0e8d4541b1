/*
 * Composes shell text that writes a small C program, compiles it and runs it to wrap raw DV frames
 * in an AVI. The program takes the frame count from the input's length and works out every chunk
 * size from it before writing, so the output is written front to back without seeking.
 */
#include "support/dv_in_avi.h"

namespace drevo::test {

// Both names enter the command unquoted, so each must already be a single shell word. The command
// also leaves avi.c and avi in its working folder, names that neither file may have.
std::string DvInAvi(const std::string& dv, const std::string& avi, bool ntsc) {
  // Bytes in one DV frame. The count is a whole division, so 300000 bytes at 144000 a frame give 2
  // frames and the rest is left out.
  const std::string size = ntsc ? "120000" : "144000";
  // The quoted END keeps the shell from expanding anything in the source. Index offsets count from
  // the word movi: frame 1 of 144000 bytes lies at 4 + 144008 = 144012.
  return " && cat > avi.c <<'END'\n"
         "#include <stdio.h>\n"
         "#include <string.h>\n"
         "static FILE* out;\n"
         "static void u32(unsigned v) { fputc(v, out), fputc(v >> 8, out), fputc(v >> 16, out), fputc(v >> 24, out); "
         "}\n"
         "static void tag(const char* id, unsigned size) { fwrite(id, 4, 1, out), u32(size); }\n"
         "static void words(const unsigned* values, int count) { for (int i = 0; i < count; ++i) u32(values[i]); }\n"
         "int main(int argc, char** argv) {\n"
         "  static unsigned char frame[" +
         size +
         "];\n"
         "  FILE* in = fopen(argv[1], \"rb\");\n"
         "  out = fopen(argv[2], \"wb\");\n"
         "  fseek(in, 0, SEEK_END);\n"
         "  const unsigned size = " +
         size +
         ", frames = (argc == 3) * ftell(in) / size, movi = 4 + frames * (8 + size);\n"
         "  rewind(in);\n"
         "  tag(\"RIFF\", 4 + 8 + 4 + 64 + 12 + 64 + 40 + 8 + movi + 8 + 16 * frames);\n"
         "  fwrite(\"AVI LIST\", 8, 1, out), u32(4 + 64 + 12 + 64 + 40), fwrite(\"hdrl\", 4, 1, out);\n"
         "  const unsigned avih[14] = {" +
         (ntsc ? "33367" : "40000") + ", 0, 0, 0x10, frames, 0, 1, 0, 720, " + (ntsc ? "480" : "576") +
         "};\n"
         "  tag(\"avih\", 56), words(avih, 14);\n"
         "  tag(\"LIST\", 4 + 64 + 40), fwrite(\"strlstrh\", 8, 1, out), u32(56), fwrite(\"iavsdvsd\", 8, 1, out);\n"
         "  const unsigned strh[12] = {0, 0, 0, " +
         (ntsc ? "1001, 30000" : "1, 25") +
         ", 0, frames, size};\n"
         "  words(strh, 12);\n"
         "  const unsigned strf[8] = {0};\n"
         "  tag(\"strf\", 32), words(strf, 8);\n"
         "  tag(\"LIST\", movi), fwrite(\"movi\", 4, 1, out);\n"
         "  for (unsigned k = 0; k < frames && fread(frame, size, 1, in) == 1; ++k) tag(\"00__\", size), fwrite(frame, "
         "size, 1, out);\n"
         "  tag(\"idx1\", 16 * frames);\n"
         "  for (unsigned k = 0; k < frames; ++k) fwrite(\"00__\", 4, 1, out), u32(0x10), u32(4 + k * (8 + size)), "
         "u32(size);\n"
         "  return fclose(out);\n"
         "}\n"
         "END\n"
         "cc -o avi avi.c && ./avi " +
         dv + " " + avi;
}

}  // namespace drevo::test
