// /proc/net: the per-namespace directories the networking code publishes its tables in,
// and the operations its sequential files open and release with.
#pragma once

#include <kernel/fs/fs.h>
#include <kernel/fs/seq_file.h>

namespace kernel {

struct proc_dir_entry;
struct inode_operations;

// The directories of one network namespace: "net" and "net/stat" (null before set-up).
struct proc_net_namespace {
	proc_dir_entry *proc_net;
	proc_dir_entry *proc_net_stat;
};

// The initial (and only) network namespace.
extern proc_net_namespace proc_net_initial;

// Per-namespace set-up: 0, -ENOMEM, or -EEXIST when "stat" cannot be made (nothing is
// left behind). Exit removes "stat" and frees the "net" entry.
[[nodiscard]] int proc_net_ns_init(proc_net_namespace *ns);
void proc_net_ns_exit(proc_net_namespace *ns);

// Boot set-up, called by the proc root's: the link "/proc/net" -> "self/net", then the
// initial namespace's directories.
void proc_net_init();

// The operations of the /proc/<pid>/net row.
extern const inode_operations proc_net_inode_operations;
extern const file_operations proc_net_operations;

// Opening files in "net" or "net/stat": -ENXIO when the entry's namespace is gone, -ENOMEM.
// seq_open_net gives the iterator a zeroed private area of size bytes; single_open_net's
// private pointer is the namespace.
[[nodiscard]] int seq_open_net(inode *node, file *f, const seq_operations *ops, size_t size);
[[nodiscard]] int single_open_net(inode *node, file *f, int (*show)(seq_file *m, void *v));
int seq_release_net(inode *node, file *f);
int single_release_net(inode *node, file *f);

} // namespace kernel
