// Read by LeakSanitizer when the test program is built with it; unused otherwise.
#ifdef LSAN_SUPPRESSIONS_FILE
extern "C" const char* __lsan_default_options() {
    return "suppressions=" LSAN_SUPPRESSIONS_FILE;
}
#endif
