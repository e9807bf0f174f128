// Sanitizer settings built into every test executable, so that a test run by hand
// behaves as it does under CTest.
extern "C" {
// The address sanitizer guesses the size of a thread's dynamic TLS block from a header
// this C library no longer writes; where a block happens to sit 16 bytes past a page
// boundary the guess is garbage and the leak check at exit crashes scanning it. The
// blocks are heap blocks the leak check reaches through the thread's vector anyway.
const char* __asan_default_options() {
    return "intercept_tls_get_addr=0";
}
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
