// The values and special handlers of the base sysctl tree that other subsystems own, under
// the names those owners define them with. The scheduler's, the signal code's, the
// capability code's, writeback's and the file layer's are always linked (through their
// headers). The others are referenced weakly: until their owner is linked in, the data
// pointer is null (the entry reads and writes nothing) and a missing special handler leaves
// the entry read-only (see the base tree). An owner defines the name with the type given
// here; a special handler has the proc_handler signature.
#pragma once

#include <kernel/binfmts.h>
#include <kernel/capability.h>
#include <kernel/dentry.h>
#include <kernel/file.h>
#include <kernel/namei.h>
#include <kernel/pipe_fs.h>
#include <kernel/signal.h>
#include <kernel/sysctl.h>
#include <kernel/types.h>
#include <kernel/vfs_sysctl.h>
#include <kernel/writeback.h>

namespace kernel {

#define SYSCTL_OWNER_HANDLER(name) \
	[[gnu::weak]] int name(const sysctl_table *table, int write, user_ptr<void> buffer, \
			       size_t *lenp, s64 *ppos)

// Scheduler.
extern int sysctl_sched_child_runs_first;
extern int sysctl_sched_rt_period;	// µs
extern int sysctl_sched_rt_runtime;	// µs, negative: no throttling
extern int sched_rr_timeslice;		// jiffies
int sched_rt_sysctl_handler(const sysctl_table *table, int write, user_ptr<void> buffer,
			    size_t *lenp, s64 *ppos);
int sched_rr_sysctl_handler(const sysctl_table *table, int write, user_ptr<void> buffer,
			    size_t *lenp, s64 *ppos);

// Signals and process attributes.
[[gnu::weak]] extern int overflowuid;
[[gnu::weak]] extern int overflowgid;
SYSCTL_OWNER_HANDLER(sysctl_cad_pid);

// Start-up, power and the module loader.
[[gnu::weak]] extern int real_root_dev;
[[gnu::weak]] extern int ctrl_alt_del_action;
[[gnu::weak]] extern int modules_disabled;
[[gnu::weak]] extern char poweroff_cmd[256];
[[gnu::weak]] extern int dmesg_restrict;

// Device events, SysRq and the random pools.
[[gnu::weak]] extern char uevent_helper[256];
[[gnu::weak]] extern int sysrq_enabled;
SYSCTL_OWNER_HANDLER(sysctl_sysrq);
[[gnu::weak]] extern int random_poolsize;		// bits
[[gnu::weak]] extern int random_read_wakeup_bits;
[[gnu::weak]] extern int random_write_wakeup_bits;
[[gnu::weak]] extern int random_min_urandom_seed;
SYSCTL_OWNER_HANDLER(proc_do_entropy);
SYSCTL_OWNER_HANDLER(proc_do_uuid);

// Core dumps.
[[gnu::weak]] extern int core_uses_pid;
[[gnu::weak]] extern char core_pattern[128];
[[gnu::weak]] extern int core_pipe_limit;

// Page reclaim, writeback and the out-of-memory killer.
[[gnu::weak]] extern int sysctl_panic_on_oom;
[[gnu::weak]] extern int sysctl_oom_kill_allocating_task;
[[gnu::weak]] extern int sysctl_oom_dump_tasks;
[[gnu::weak]] extern int page_cluster;
[[gnu::weak]] extern int vm_swappiness;
[[gnu::weak]] extern int sysctl_drop_caches;
[[gnu::weak]] extern int sysctl_legacy_va_layout;
SYSCTL_OWNER_HANDLER(drop_caches_sysctl_handler);

// Files, inodes, dentries, pipes, notification.
[[gnu::weak]] extern int fs_overflowuid;
[[gnu::weak]] extern int fs_overflowgid;
[[gnu::weak]] extern int leases_enable;
[[gnu::weak]] extern int lease_break_time;		// seconds
[[gnu::weak]] extern int inotify_max_user_instances;
[[gnu::weak]] extern int inotify_max_user_watches;
[[gnu::weak]] extern int inotify_max_queued_events;
[[gnu::weak]] extern unsigned long epoll_max_user_watches;

#undef SYSCTL_OWNER_HANDLER

} // namespace kernel
