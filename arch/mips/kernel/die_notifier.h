// The die notifier chain, through which debuggers and crash tools may take over a fatal
// exception.
#pragma once

#include <asm/exception_frame.h>

namespace kernel {

// 0x8001 from a listener means stop: the exception is not handled further.
[[nodiscard]] int die_notifier_notify(int action, const char *message, exception_frame *frame,
				      long error, int trap, int signal);

} // namespace kernel
