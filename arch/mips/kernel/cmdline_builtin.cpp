// The built-in command line. Test images are built with words appended to it (the build
// defines CMDLINE_APPEND); the real image carries the line alone.
#include <asm/setup.h>

#ifndef CMDLINE_APPEND
#define CMDLINE_APPEND ""
#endif

namespace kernel {

const char cmdline_builtin[] = "console=ttyS0 earlyprintk" CMDLINE_APPEND;

} // namespace kernel
