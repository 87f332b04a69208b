// Path strings: dentries and paths turned into text for open files, core dumps, the mount
// listings and getcwd, and the synthetic names pseudo file systems give their entries.
//
// Every builder fills its buffer from the end backwards and returns a pointer into it (the
// start of the text, which ends in a NUL), or an error pointer: -ENAMETOOLONG when the text
// does not fit. None of them sleeps or takes a lock; they sample rename_seq and mount_seq
// and walk once more when a move or a mount change ran meanwhile.
#pragma once

#include <kernel/types.h>
#include <kernel/uaccess/user_ptr.h>

namespace kernel {

struct dentry;
struct path;

// Where the walk of path_prepend_mounts ended.
constexpr int PATH_REACHED_ROOT = 0;	// at the given root
constexpr int PATH_OUTSIDE_ROOT = 1;	// at the top of a namespace's tree: root not above it
constexpr int PATH_DETACHED = 2;	// at the top of a mount that belongs to no namespace
constexpr int PATH_ESCAPED = 3;		// at a tree's root that is not its mount's root

// Puts the names from p up to root (crossing mounts) in front of *start, which moves down,
// and takes their length off *remaining. "/" alone when nothing was put; on PATH_ESCAPED
// only that "/". One of the PATH_* results, or -ENAMETOOLONG.
[[nodiscard]] int path_prepend_mounts(const path *p, const path *root, char **start,
				      int *remaining);

// The path of p as the caller sees it from its root: the dentry's own dname when it has one
// (and is not a mount's root), " (deleted)" after an unlinked entry. A path outside the
// caller's root comes back as far as it reaches, without a mark.
[[nodiscard]] char *d_path(const path *p, char *buffer, int length);
// The path of p relative to root; null when p does not lie below root.
[[nodiscard]] char *path_name_from_root(const path *p, const path *root, char *buffer,
					int length);
// The path of d from the root of its file system ("/" for the root itself).
[[nodiscard]] char *dentry_path_raw(dentry *d, char *buffer, int length);
// The same, followed by "//deleted" when d is unlinked.
[[nodiscard]] char *dentry_path_deleted(dentry *d, char *buffer, int length);

// For dname operations. simple_dname gives "/<name> (deleted)"; dname_printf the formatted
// text, which may be at most 63 bytes long.
[[nodiscard]] char *simple_dname(dentry *d, char *buffer, int length);
[[nodiscard]] char *dname_printf(dentry *d, char *buffer, int length, const char *fmt, ...)
	__attribute__((format(printf, 4, 5)));

// getcwd(2): the working directory's path with its NUL; its length, or -ENOENT (unlinked),
// -ERANGE (size too small), -ENAMETOOLONG, -EFAULT, -ENOMEM. Sleeps.
[[nodiscard]] long sys_getcwd(user_ptr<char> buf, unsigned long size);

} // namespace kernel
