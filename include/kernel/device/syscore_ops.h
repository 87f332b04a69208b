// Syscore operations: callbacks that run after every device has been shut down, at restart,
// halt and power-off. Each callback may be null.
#pragma once

#include <lib/list.h>

namespace kernel {

struct syscore_ops {
	list_link node;
	int (*suspend)();
	void (*resume)();
	void (*shutdown)();
};

// Both may sleep.
void register_syscore_ops(syscore_ops *ops);
void unregister_syscore_ops(syscore_ops *ops);
// The shutdown callbacks, newest registration first. Sleeps.
void syscore_shutdown_all();

} // namespace kernel
