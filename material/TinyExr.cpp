// tinyexr 1.0.1, compiled here rather than linked, so that the sanitizer and fuzz builds check its
// decoder along with the library's own code. It inflates with zlib. Its symbols stay inside the
// library (hidden visibility).
#define TINYEXR_USE_MINIZ 0
#define TINYEXR_IMPLEMENTATION
#include <tinyexr.h>
