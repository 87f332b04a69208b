// Services of neighbouring code that the proc file system calls while their owners may not
// be linked into the kernel yet. Each is referenced weakly and tested before the call; the
// comment says what happens without it.
#pragma once

#include <kernel/types.h>

namespace kernel {

struct sysctl_registration;
struct seq_file;
struct pid_namespace;
struct pid;
struct task_struct;
struct file_operations;
struct inode_operations;

// /proc/sys: its set-up makes the "sys" directory with the /proc/sys operations and
// registers the base sysctl tables; without it there is no /proc/sys. A /proc/sys inode's
// registration reference is dropped at eviction.
[[gnu::weak]] void proc_sys_init();
[[gnu::weak]] void sysctl_registration_put(sysctl_registration *registration);

// /proc/net: the link "net" and the per-namespace directories; without it neither exists.
[[gnu::weak]] void proc_net_init();
[[gnu::weak]] extern const inode_operations proc_net_inode_operations;
[[gnu::weak]] extern const file_operations proc_net_operations;

// The process status files and the maps and mount listings of the per-process tables; a
// row whose operations are missing is left out of the tables' listings and lookups.
[[gnu::weak]] int proc_pid_stat(seq_file *m, pid_namespace *ns, pid *p, task_struct *task);
[[gnu::weak]] int proc_tid_stat(seq_file *m, pid_namespace *ns, pid *p, task_struct *task);
[[gnu::weak]] int proc_pid_status(seq_file *m, pid_namespace *ns, pid *p, task_struct *task);
[[gnu::weak]] int proc_pid_statm(seq_file *m, pid_namespace *ns, pid *p, task_struct *task);
[[gnu::weak]] extern const file_operations proc_pid_maps_operations;
[[gnu::weak]] extern const file_operations proc_tid_maps_operations;
[[gnu::weak]] extern const file_operations proc_mounts_operations;
[[gnu::weak]] extern const file_operations proc_mountinfo_operations;
[[gnu::weak]] extern const file_operations proc_mountstats_operations;

} // namespace kernel
