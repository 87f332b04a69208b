// File-change notification, the side the VFS sees: the event bits, the two delivery entry
// points and the hooks each file operation calls once it succeeded. Every hook costs one or
// two mask tests when nobody watches; the listeners' side is fsnotify_backend.h.
#pragma once

#include <kernel/types.h>

namespace kernel {

struct dentry;
struct file;
struct inode;
struct path;
struct superblock;

// Event bits; 0x1-0x800, 0x2000-0x8000 and FS_ISDIR reach inotify's readers unchanged.
constexpr u32 FS_ACCESS = 0x00000001;
constexpr u32 FS_MODIFY = 0x00000002;
constexpr u32 FS_ATTRIB = 0x00000004;
constexpr u32 FS_CLOSE_WRITE = 0x00000008;
constexpr u32 FS_CLOSE_NOWRITE = 0x00000010;
constexpr u32 FS_OPEN = 0x00000020;
constexpr u32 FS_MOVED_FROM = 0x00000040;
constexpr u32 FS_MOVED_TO = 0x00000080;
constexpr u32 FS_CREATE = 0x00000100;
constexpr u32 FS_DELETE = 0x00000200;
constexpr u32 FS_DELETE_SELF = 0x00000400;
constexpr u32 FS_MOVE_SELF = 0x00000800;
constexpr u32 FS_UNMOUNT = 0x00002000;
constexpr u32 FS_Q_OVERFLOW = 0x00004000;
constexpr u32 FS_IN_IGNORED = 0x00008000;
constexpr u32 FS_OPEN_PERM = 0x00010000;
constexpr u32 FS_ACCESS_PERM = 0x00020000;
constexpr u32 FS_EXCL_UNLINK = 0x04000000;
constexpr u32 FS_EVENT_ON_CHILD = 0x08000000;
constexpr u32 FS_DN_RENAME = 0x10000000;	// a rename within one directory
constexpr u32 FS_ISDIR = 0x40000000;
constexpr u32 FS_IN_ONESHOT = 0x80000000;
constexpr u32 FS_PERM_EVENTS = FS_OPEN_PERM | FS_ACCESS_PERM;
// Everything that can happen to a child of a directory.
constexpr u32 FS_EVENTS_POSS_ON_CHILD = 0x000003ff | FS_PERM_EVENTS;

// What the data handed with an event is.
constexpr int FSNOTIFY_EVENT_NONE = 0;
constexpr int FSNOTIFY_EVENT_PATH = 1;	// a path *: the event came through a mount
constexpr int FSNOTIFY_EVENT_INODE = 2;	// an inode *

// Tells to_tell's watchers of the event mask on data (a data_is kind), named name within
// to_tell for a child's event; cookie ties the two halves of a rename. 0, or the answer of
// a group to a permission event. May sleep.
int fsnotify(inode *to_tell, u32 mask, const void *data, int data_is, const char *name,
	     u32 cookie);
// The parent directory's view of an event on d (or, without d, on p's dentry): sent as a
// child event with d's name when the parent watches its children. May sleep.
int __fsnotify_parent(const path *p, dentry *d, u32 mask);
// A fresh cookie for the pair of events of one rename: 1, 2, 3, ...
u32 fsnotify_get_cookie();
// Destroys every mark on node (its last name went, or it is destroyed).
void __fsnotify_inode_delete(inode *node);
// Unmount: IN_UNMOUNT to the watchers of every watched inode of sb, then their marks go.
void fsnotify_unmount_inodes(superblock *sb);
// Sets or clears d's parent_watched flag from its parent's marks (d gains an inode or moves).
void fsnotify_update_child_flag(dentry *d);

// The hooks of the VFS operations. None may be called with an inode mutex that the
// listeners' allocation could need; all may sleep.
void fsnotify_access(file *f);
void fsnotify_modify(file *f);
void fsnotify_open(file *f);
void fsnotify_close(file *f);
void fsnotify_create(inode *dir, dentry *d);
void fsnotify_mkdir(inode *dir, dentry *d);
void fsnotify_link(inode *dir, inode *node, dentry *new_dentry);
// A name of d goes (before its inode is released).
void fsnotify_nameremove(dentry *d, bool is_dir);
// The link count of node changed, but it still has a name.
void fsnotify_link_count(inode *node);
// The last name of node went: IN_DELETE_SELF, then its marks go.
void fsnotify_inoderemove(inode *node);
// A rename of moved (now at new_name in new_dir) from old_name in old_dir; target is the
// inode it replaced, or null.
void fsnotify_move(inode *old_dir, inode *new_dir, const char *old_name, bool is_dir,
		   inode *target, dentry *moved);
// notify_change applied the ATTR_* bits valid to d's inode.
void fsnotify_change(dentry *d, u32 valid);

} // namespace kernel
