// Error numbers: those user space sees (include/uapi/errno.h) and the kernel's own, which
// stay inside the kernel (a sleep to restart, a driver's answer to its caller) or, where
// said, reach user space as they are.
#pragma once

#include <uapi/errno.h>

namespace kernel {

enum : int {
	// A sleep ended by a signal; the system call is restarted or fails with EINTR.
	ERESTARTSYS = 512,
	// A sleep ended by a signal; the system call is restarted whatever the handler says.
	ERESTARTNOINTR = 513,
	// Restarted unless a handler ran.
	ERESTARTNOHAND = 514,
	// A driver's ioctl does not know the command (the caller's generic handling applies,
	// else -ENOTTY).
	EIOCTL_UNKNOWN = 515,
	// Restarted through the thread's restart record.
	ERESTART_RESTARTBLOCK = 516,
	// A probe that cannot finish yet: the device is offered again later.
	EPROBE_DEFER = 517,
	// An open that found a stale dentry: the lookup is repeated.
	EOPEN_STALE_RETRY = 518,
	// An I/O request was queued and completes later.
	EIOCBQUEUED = 529,
};

} // namespace kernel
