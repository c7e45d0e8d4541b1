// Compiled into every program of a sanitized build, so that one run by hand or by a test behaves as under CTest.

#define DREVO_SANITIZER_HOOK extern "C" __attribute__((visibility("default"))) const char*

DREVO_SANITIZER_HOOK __ubsan_default_options() { return "print_stacktrace=1"; }
// A run halts at the first race reported, so nothing is gained by keeping the addresses of those seen to report each
// once; and each race suppressed below would be looked up among all kept before it, which made a test that loads many
// buffers take 190 s where it takes 9.
DREVO_SANITIZER_HOOK __tsan_default_options() {
  return "halt_on_error=1:second_deadlock_stack=1:suppress_equal_addresses=0";
}

// FFmpeg is not instrumented, so the sanitizer cannot see how its own threads synchronise.
DREVO_SANITIZER_HOOK __tsan_default_suppressions() {
  // cpp-httplib is not instrumented either, which hides the guards around its local statics.
  // Our MXF reader reads content packages into buffers of FFmpeg's pools. A buffer comes back to its pool when FFmpeg's
  // atomic count of its references falls to 0, on whichever thread that is; the sanitizer sees neither the count nor
  // so the order between a decoder's last read and the next load into the same buffer.
  return "race:drevo::mxf::CEditUnit::Load\n"
         "race:drevo::mxf::CEditUnit::LoadByWalking\n"
         "race:libcpp-httplib.so\n"
         "called_from_lib:libavcodec.so\n"
         "called_from_lib:libavformat.so\n"
         "called_from_lib:libavutil.so\n"
         "called_from_lib:libswscale.so\n";
}
