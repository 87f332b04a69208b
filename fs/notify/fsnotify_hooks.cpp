// What each VFS operation reports once it succeeded: the event for the object itself and,
// through the parent rule, for the directory that names it. A file opened with the
// no-notify mode (the listeners' own files) reports nothing.
#include <kernel/file/file.h>
#include <kernel/fs/attr.h>
#include <kernel/fs/dcache/dentry.h>
#include <kernel/fs/dcache/dcache.h>
#include <kernel/fs/fs.h>
#include <kernel/fs/notify/fsnotify.h>
#include <kernel/fs/inode.h>

namespace kernel {

namespace {

u32
dir_bit(const inode *node)
{
	return node && S_ISDIR(node->i_mode) ? FS_ISDIR : 0;
}

// The event on an open file: to its directory, then to the file itself. A file opened
// through an overlay works on the layer's inode, but its watchers watch the name they
// opened, so the inode the path names hears of it too.
[[gnu::noinline]] void
file_event_deliver(file *f, u32 mask)
{
	inode *node = f->inode;
	mask |= dir_bit(node);
	(void)__fsnotify_parent(&f->f_path, nullptr, mask);
	(void)fsnotify(node, mask, &f->f_path, FSNOTIFY_EVENT_PATH, nullptr, 0);
	inode *named = f->f_path.dentry ? f->f_path.dentry->inode : nullptr;
	if (named && named != node)
		(void)fsnotify(named, mask, &f->f_path, FSNOTIFY_EVENT_PATH, nullptr, 0);
}

// Without a watched parent and without marks on either inode nobody listens: every read
// and write passes here, so that costs a few tests and no frame.
inline void
file_event(file *f, u32 mask)
{
	if (f->mode & mode_no_notify)
		return;
	const dentry *d = f->f_path.dentry;
	const inode *named = d ? d->inode : nullptr;
	if ((!d || !(d->flags & dentry_flag::parent_watched)) &&
	    hlist_empty(&f->inode->notify_marks) && (!named || hlist_empty(&named->notify_marks)))
		return;
	file_event_deliver(f, mask);
}

} // namespace

void
fsnotify_access(file *f)
{
	file_event(f, FS_ACCESS);
}

void
fsnotify_modify(file *f)
{
	file_event(f, FS_MODIFY);
}

void
fsnotify_open(file *f)
{
	file_event(f, FS_OPEN);
}

void
fsnotify_close(file *f)
{
	file_event(f, (f->mode & mode_write) ? FS_CLOSE_WRITE : FS_CLOSE_NOWRITE);
}

void
fsnotify_create(inode *dir, dentry *d)
{
	(void)fsnotify(dir, FS_CREATE, d->inode, FSNOTIFY_EVENT_INODE, d->d_name.name, 0);
}

void
fsnotify_mkdir(inode *dir, dentry *d)
{
	(void)fsnotify(dir, FS_CREATE | FS_ISDIR, d->inode, FSNOTIFY_EVENT_INODE,
		       d->d_name.name, 0);
}

void
fsnotify_link_count(inode *node)
{
	(void)fsnotify(node, FS_ATTRIB, node, FSNOTIFY_EVENT_INODE, nullptr, 0);
}

void
fsnotify_link(inode *dir, inode *node, dentry *new_dentry)
{
	fsnotify_link_count(node);
	(void)fsnotify(dir, FS_CREATE, node, FSNOTIFY_EVENT_INODE, new_dentry->d_name.name, 0);
}

void
fsnotify_nameremove(dentry *d, bool is_dir)
{
	(void)__fsnotify_parent(nullptr, d, FS_DELETE | (is_dir ? FS_ISDIR : 0));
}

void
fsnotify_inoderemove(inode *node)
{
	(void)fsnotify(node, FS_DELETE_SELF, node, FSNOTIFY_EVENT_INODE, nullptr, 0);
	__fsnotify_inode_delete(node);
}

void
fsnotify_move(inode *old_dir, inode *new_dir, const char *old_name, bool is_dir,
	      inode *target, dentry *moved)
{
	inode *source = moved->inode;
	u32 from_mask = FS_MOVED_FROM | FS_EVENT_ON_CHILD | (is_dir ? FS_ISDIR : 0);
	u32 to_mask = FS_MOVED_TO | FS_EVENT_ON_CHILD | (is_dir ? FS_ISDIR : 0);
	if (old_dir == new_dir)
		from_mask |= FS_DN_RENAME;
	const u32 cookie = fsnotify_get_cookie();
	(void)fsnotify(old_dir, from_mask, source, FSNOTIFY_EVENT_INODE, old_name, cookie);
	(void)fsnotify(new_dir, to_mask, source, FSNOTIFY_EVENT_INODE, moved->d_name.name,
		       cookie);
	if (target)
		fsnotify_link_count(target);
	if (source)
		(void)fsnotify(source, FS_MOVE_SELF, source, FSNOTIFY_EVENT_INODE, nullptr, 0);
	fsnotify_update_child_flag(moved);
}

void
fsnotify_change(dentry *d, u32 valid)
{
	u32 mask = 0;
	if (valid & (ATTR_UID | ATTR_GID | ATTR_MODE))
		mask |= FS_ATTRIB;
	if (valid & ATTR_SIZE)
		mask |= FS_MODIFY;
	// Both times at once is a touch of the attributes; one alone reads as its kind.
	if ((valid & (ATTR_ATIME | ATTR_MTIME)) == (ATTR_ATIME | ATTR_MTIME))
		mask |= FS_ATTRIB;
	else if (valid & ATTR_ATIME)
		mask |= FS_ACCESS;
	else if (valid & ATTR_MTIME)
		mask |= FS_MODIFY;
	if (!mask)
		return;
	inode *node = d->inode;
	mask |= dir_bit(node);
	(void)__fsnotify_parent(nullptr, d, mask);
	(void)fsnotify(node, mask, node, FSNOTIFY_EVENT_INODE, nullptr, 0);
}

} // namespace kernel
