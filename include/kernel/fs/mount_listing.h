// The mount listings of a process ("mounts", "mountinfo", "mountstats"): one text line per
// mount of its namespace, printed through a sequential file. /proc finds the process and
// hands it to mounts_file_open_common with the printer of the file kind.
#pragma once

#include <kernel/fs/fs.h>
#include <kernel/fs/seq_file.h>
#include <kernel/types.h>

namespace kernel {

struct mnt_namespace;
struct task_struct;
struct poll_registration;

using mounts_show_fn = int (*)(seq_file *m, vfsmount *mnt);

// One per open listing; the seq_file comes first so the file's private data is both.
struct mounts_reader {
	seq_file m;
	mnt_namespace *ns;	// referenced
	path root;		// the process's root at open time, referenced
	mounts_show_fn show;
	list_link *cached_mount;
	u64 cached_event;
	s64 cached_index;
};

extern const seq_operations mounts_seq_operations;

// The line printers.
[[nodiscard]] int mounts_show(seq_file *m, vfsmount *mnt);
[[nodiscard]] int mountinfo_show(seq_file *m, vfsmount *mnt);
[[nodiscard]] int mountstats_show(seq_file *m, vfsmount *mnt);

// Opens a listing of task's namespace as seen from its root: 0, -EINVAL without a
// namespace, -ENOENT without a file-system context, -ENOMEM.
[[nodiscard]] int mounts_file_open_common(file *f, task_struct *task, mounts_show_fn show);
unsigned mounts_file_poll(file *f, poll_registration *reg);
int mounts_file_release(inode *node, file *f);

// The superblock's saved options: "," and the text, escaped.
[[nodiscard]] int generic_show_options(seq_file *m, dentry *root);

} // namespace kernel
