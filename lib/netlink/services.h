// Services of other subsystems that the library code of this folder calls while those subsystems
// may not be linked into the kernel yet. Each is referenced weakly; the wrappers say what the
// code does without it, and none pretends the service ran.
#pragma once

#include <kernel/task_state.h>
#include <kernel/skbuff.h>
#include <kernel/task_ident.h>

namespace kernel {

[[gnu::weak]] const char *task_comm(task_struct *task);
[[gnu::weak]] u8 *skb_put(sk_buff *skb, unsigned int len);
// Declared here, not through its header, so that the reference is weak from the first.
[[gnu::weak, noreturn]] void panic(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

namespace netlink_services {

// The running task's command name; empty before tasks exist.
inline const char *
current_comm()
{
	task_struct *task = get_current ? get_current() : nullptr;
	if (!task || !task_comm)
		return "";
	return task_comm(task);
}

// Without the network core no socket buffer exists that could be extended.
inline bool
can_extend_buffers()
{
	return skb_put != nullptr;
}

// A broken invariant stops the system; where the panic path is not linked (some host test
// programs), the trap does it.
[[noreturn]] inline void
stop_system(const char *what, unsigned value)
{
	if (panic)
		panic("%s %u\n", what, value);
	__builtin_trap();
}

} // namespace netlink_services

} // namespace kernel
