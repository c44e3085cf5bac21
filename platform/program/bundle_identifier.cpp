// Compiled into a program (not into the platform library) with the program's
// bundle identifier as TARSEL_BUNDLE_IDENTIFIER; platform::MainBundleIdentifier
// returns it. Added by tarsel_bundle_identifier() in bundle_identifier.cmake.
#ifndef TARSEL_BUNDLE_IDENTIFIER
#error "TARSEL_BUNDLE_IDENTIFIER names the program's bundle identifier"
#endif

extern "C" const char* tarsel_program_bundle_identifier() {
  return TARSEL_BUNDLE_IDENTIFIER;
}
