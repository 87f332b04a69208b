// Event counters: a 64-bit count that writers add to and readers drain, read through a
// descriptor or signalled by kernel users. Every change happens with interrupts off, so
// eventfd_signal may run in interrupt context.
#pragma once

#include <kernel/sched/wait.h>
#include <kernel/types.h>

namespace kernel {

struct file;

// One counter. The file holds one reference; kernel users take more.
struct eventfd_ctx {
	u32 refs;
	wait_queue_head wqh;	// readers, writers and pollers
	u64 count;
	u32 flags;		// EFD_SEMAPHORE and the creation flags
};

// Adds n (cut to what fits below the all-ones value) and wakes readers; the amount added.
// Any context.
u64 eventfd_signal(eventfd_ctx *ctx, u64 n);
eventfd_ctx *eventfd_ctx_get(eventfd_ctx *ctx);
// The last reference frees the counter.
void eventfd_ctx_put(eventfd_ctx *ctx);
// The file with a reference, or an error pointer: -EBADF, -EINVAL when not an eventfd.
[[nodiscard]] file *eventfd_fget(int fd);
// The counter with a reference, or an error pointer (-EBADF, -EINVAL).
[[nodiscard]] eventfd_ctx *eventfd_ctx_fdget(int fd);
[[nodiscard]] eventfd_ctx *eventfd_ctx_fileget(file *f);
// A read without the copy: 0, -EAGAIN, -ERESTARTSYS. May sleep unless no_wait.
[[nodiscard]] int eventfd_ctx_read(eventfd_ctx *ctx, bool no_wait, u64 *count);
// Reads without waiting and takes entry off the queue: 0, or -EAGAIN when the count was 0.
[[nodiscard]] int eventfd_ctx_remove_wait_queue(eventfd_ctx *ctx, wait_queue_entry *entry,
						u64 *count);

[[nodiscard]] long sys_eventfd2(u32 count, u32 flags);
[[nodiscard]] long sys_eventfd(u32 count);

} // namespace kernel
