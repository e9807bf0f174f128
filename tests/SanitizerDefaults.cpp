// ThreadSanitizer's settings, carried by every test executable: discovered tests get only
// the first variable of their environment list.
extern "C" const char* __tsan_default_options() {
    return "suppressions=" KMW_TSAN_SUPPRESSIONS;
}
