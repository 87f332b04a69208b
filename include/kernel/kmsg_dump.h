// Kernel-message dumpers: clients that save the log when the system dies.
#pragma once

namespace kernel {

enum kmsg_dump_reason : int {
	KMSG_DUMP_PANIC = 1,
	KMSG_DUMP_OOPS = 2,
};

// Calls every registered dumper with the reason.
void kmsg_dumpers_run(kmsg_dump_reason reason);

} // namespace kernel
