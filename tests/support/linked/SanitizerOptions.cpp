// Sanitizer settings built into every test executable, so that a test run by hand
// behaves as it does under CTest.
extern "C" {
const char* __lsan_default_options() {
    return "suppressions=" KMW_LSAN_SUPPRESSIONS ":print_suppressions=0";
}
const char* __ubsan_default_options() {
    return "print_stacktrace=1:halt_on_error=1";
}
}
extern "C" const char* __tsan_default_options() {
    return "suppressions=" KMW_TSAN_SUPPRESSIONS;
}
