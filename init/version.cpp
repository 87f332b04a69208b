// The version banner the start routine prints first. The build user and host come from the
// build system.
#include <kernel/version.h>

#define VERSION_TEXT(x) #x
#define VERSION_NUMBER(x) VERSION_TEXT(x)
#define COMPILER_VERSION                                                                  \
	VERSION_NUMBER(__clang_major__) "." VERSION_NUMBER(__clang_minor__) "."           \
		VERSION_NUMBER(__clang_patchlevel__)

namespace kernel {

const char version_release[] = "3.18.43";
const char version_banner[] = "Vemlo version 3.18.43 (" VEMLO_BUILD_USER "@" VEMLO_BUILD_HOST
			      ") (clang version " COMPILER_VERSION ") #0 " __DATE__ " " __TIME__
			      "\n";

} // namespace kernel
