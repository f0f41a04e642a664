// LeakSanitizer's tracer can crash at exit on the dynamic TLS of a library loaded at run time
// (the face detector's, Qt's platform plugin) while worker threads are still ending. The test
// binaries that load them link this file to leave TLS out of the leak checker's roots. Blocks
// that only a system library's TLS keeps alive then look lost: they are suppressed here, so that
// the setting holds wherever the binary runs (test discovery runs it without the CI's options).
// Harmless without the sanitizer.
extern "C" const char* __lsan_default_options() {
    return "use_tls=0";
}

extern "C" const char* __lsan_default_suppressions() {
    return "leak:libglib-2.0\n"
           "leak:add_to_global_resize\n"
           "leak:_dl_open\n"
           "leak:_dlerror_run\n"
           "leak:dl_open_worker_begin\n"
           "leak:add_name_to_object\n"
           "leak:libgdal\n";
}
