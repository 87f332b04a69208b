// The values and special handlers of the base sysctl tree that other subsystems own, under
// the names those owners define them with, through the owners' headers. The scheduler's
// values are declared here, as the scheduler has no header for them.
#pragma once

#include <kernel/fs/binfmts.h>
#include <kernel/cred/capability.h>
#include <kernel/fs/dcache/dentry.h>
#include <kernel/fs/locks.h>
#include <kernel/file/file.h>
#include <kernel/device/kobject.h>
#include <kernel/fs/namei.h>
#include <kernel/fs/pipe_fs.h>
#include <kernel/random.h>
#include <kernel/signal/signal.h>
#include <kernel/printk/syslog.h>
#include <kernel/sysctl/sysctl.h>
#include <kernel/tty/sysrq.h>
#include <kernel/types.h>
#include <kernel/fs/vfs_sysctl.h>
#include <kernel/pagecache/writeback.h>

namespace kernel {

// Scheduler.
extern int sysctl_sched_child_runs_first;
extern int sysctl_sched_rt_period;	// µs
extern int sysctl_sched_rt_runtime;	// µs, negative: no throttling
extern int sched_rr_timeslice;		// jiffies
int sched_rt_sysctl_handler(const sysctl_table *table, int write, user_ptr<void> buffer,
			    size_t *lenp, s64 *ppos);
int sched_rr_sysctl_handler(const sysctl_table *table, int write, user_ptr<void> buffer,
			    size_t *lenp, s64 *ppos);

// "cad_pid", defined with the base tree.
int sysctl_cad_pid(const sysctl_table *table, int write, user_ptr<void> buffer, size_t *lenp,
		   s64 *ppos);

} // namespace kernel
