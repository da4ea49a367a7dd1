// The picture decoder's own source, compiled into the fuzz target of the fuzz
// build: the system's library, which the picture path calls otherwise, is
// not instrumented, so the search could not follow the decoder's branches.
// The program's definitions stand in for the library's.

#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>
