// A test module that exports no init function.
extern "C" __attribute__((visibility("default"))) int brokenVersion() { return 1; }
