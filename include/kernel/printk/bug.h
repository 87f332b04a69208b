// Warning reports for programming errors: a "cut here" block with the source position, the
// loaded modules and a stack dump; the kernel then goes on with the warning taint set.
// file names the source unit ("lib/vsprintf", "kernel/fork"). Callers that warn only once
// keep their own flag.
#pragma once

// warn_slowpath_null and warn_slowpath_fmt are the library's environment.
#include <lib/env.h>

namespace kernel {

// The same with the given taint flag in place of the warning taint.
void warn_slowpath_fmt_taint(const char *file, int line, unsigned taint, const char *fmt, ...)
	__attribute__((format(printf, 4, 5)));

} // namespace kernel
