// Signal files: a task's pending signals from a chosen set, read through a descriptor.
#pragma once

#include <kernel/types.h>
#include <kernel/uaccess/user_ptr.h>
#include <uapi/signal.h>

namespace kernel {

struct sighand_table;

// Tells the pollers of a handler table's signal-file queue (epoll among them) that the queue
// goes away: called before the table is freed.
void signalfd_waiters_detach(sighand_table *table);

[[nodiscard]] long sys_signalfd4(int fd, user_ptr<const user_sigset> mask, u32 size,
				 u32 flags);
[[nodiscard]] long sys_signalfd(int fd, user_ptr<const user_sigset> mask, u32 size);

} // namespace kernel
