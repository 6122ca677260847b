// The library that needs_dependency links against and that the loader cannot find.
extern "C" int KivuVanishingFunction() { return 1; }
