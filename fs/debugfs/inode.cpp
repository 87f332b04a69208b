// debugfs: the file-system type, its single superblock with the mount options, the internal
// mount that every entry pins, and the creation, removal and renaming of entries.
//
// Layers: entries are dentries of the one superblock, kept cached by an extra reference
// from creation to removal (the simple library's convention); the internal mount exists
// while at least one entry does. Locks: a parent directory's i_mutex around every change
// of its children (two in rename order for a rename); debugfs_pin_mutex around the
// internal mount and its count. New directories and files, and renames, are announced to
// file-change watchers.
#include <kernel/device/kobject.h>
#include <kernel/errno.h>
#include <kernel/file/read_write.h>
#include <kernel/fs/dcache/dcache.h>
#include <kernel/fs/dcache/dentry_move.h>
#include <kernel/fs/fs.h>
#include <kernel/fs/notify/fsnotify.h>
#include <kernel/fs/inode.h>
#include <kernel/fs/libfs.h>
#include <kernel/fs/mount.h>
#include <kernel/fs/name_ops.h>
#include <kernel/fs/namei.h>
#include <kernel/fs/seq_file.h>
#include <kernel/fs/super.h>
#include <kernel/fstypes/debugfs.h>
#include <kernel/init/initcall.h>
#include <kernel/locking/mutex.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/pagecache/pagemap.h>
#include <kernel/printk/printk.h>
#include <kernel/sync.h>
#include <lib/compiler.h>
#include <lib/err.h>
#include <lib/text/kstrtox.h>
#include <lib/string.h>

namespace kernel {

namespace {

constexpr u16 DEBUGFS_DEFAULT_MODE = 0700;

bool debugfs_registered;

mutex debugfs_pin_mutex = MUTEX_INITIALIZER(debugfs_pin_mutex);
vfsmount *debugfs_mount;
int debugfs_mount_count;

ssize_t
default_read(file *, user_ptr<char>, size_t, s64 *)
{
	return 0;
}

ssize_t
default_write(file *, user_ptr<const char>, size_t count, s64 *)
{
	return ssize_t(count);
}

const file_operations debugfs_default_file_operations = {
	.llseek = noop_llseek,
	.read = default_read,
	.write = default_write,
	.open = simple_open,
};

// ---- Symlinks: the target text is the inode's private pointer ----

void *
debugfs_follow_link(dentry *d, path_walk_state *walk)
{
	walk->saved_links[walk->depth] = d->inode->private_data;
	return nullptr;
}

const inode_operations debugfs_link_operations = {
	.follow_link = debugfs_follow_link,
	.readlink = generic_readlink,
};

// ---- The superblock ----

void
debugfs_evict_inode(inode *node)
{
	truncate_inode_pages_final(&node->data);
	clear_inode(node);
	if (S_ISLNK(node->i_mode))
		kfree(node->private_data);
}

debugfs_mount_options *
options_of(superblock *sb)
{
	return static_cast<debugfs_mount_options *>(sb->fs_info);
}

// "uid=%u", "gid=%u" and "mode=%o", comma-separated; empty and unknown words are skipped.
// Only the mode is reset first, so a remount without uid= or gid= keeps them.
int
parse_options(char *data, debugfs_mount_options *opts)
{
	opts->mode = DEBUGFS_DEFAULT_MODE;
	if (!data)
		return 0;
	char *p = data;
	while (p) {
		char *word = p;
		p = strchr(p, ',');
		if (p)
			*p++ = '\0';
		if (!*word)
			continue;
		unsigned value;
		if (!strncmp(word, "uid=", 4) || !strncmp(word, "gid=", 4)) {
			if (kstrtouint(word + 4, 0, &value) || value == u32(-1))
				return -EINVAL;
			(word[0] == 'u' ? opts->uid : opts->gid) = value;
		} else if (!strncmp(word, "mode=", 5)) {
			if (kstrtouint(word + 5, 8, &value))
				return -EINVAL;
			opts->mode = u16(value & 07777);
		}
	}
	return 0;
}

void
apply_options(superblock *sb)
{
	const debugfs_mount_options *opts = options_of(sb);
	inode *root = sb->root->inode;
	root->i_mode = u16((root->i_mode & ~07777) | opts->mode);
	root->uid = opts->uid;
	root->gid = opts->gid;
}

// The option text is parsed from a copy: parsing cuts it into words.
int
parse_options_text(const char *data, debugfs_mount_options *opts)
{
	if (!data)
		return parse_options(nullptr, opts);
	char *copy = kstrdup(data, GFP_KERNEL);
	if (!copy)
		return -ENOMEM;
	int err = parse_options(copy, opts);
	kfree(copy);
	return err;
}

int
debugfs_remount(superblock *sb, int *, char *data)
{
	int err = sync_filesystem(sb);
	if (err)
		return err;
	err = parse_options_text(data, options_of(sb));
	if (!err)
		apply_options(sb);
	return err;
}

int
debugfs_show_options(seq_file *m, dentry *root)
{
	const debugfs_mount_options *opts = options_of(root->sb);
	if (opts->uid)
		seq_printf(m, ",uid=%u", opts->uid);
	if (opts->gid)
		seq_printf(m, ",gid=%u", opts->gid);
	if (opts->mode != DEBUGFS_DEFAULT_MODE)
		seq_printf(m, ",mode=%o", opts->mode);
	return 0;
}

const superblock_operations debugfs_super_operations = {
	.drop_inode = generic_delete_inode,
	.evict_inode = debugfs_evict_inode,
	.statfs = simple_statfs,
	.remount_fs = debugfs_remount,
	.show_options = debugfs_show_options,
};

int
debugfs_fill_super(superblock *sb, void *data, int)
{
	const char *text = static_cast<const char *>(data);
	if (text) {
		sb->options = kstrdup(text, GFP_KERNEL);
		if (!sb->options)
			return -ENOMEM;
	}
	auto *opts = static_cast<debugfs_mount_options *>(
		kzalloc(sizeof(debugfs_mount_options), GFP_KERNEL));
	if (!opts)
		return -ENOMEM;
	int err = parse_options_text(text, opts);
	if (err) {
		kfree(opts);
		return err;
	}
	static const simple_file_entry no_files[] = {{"", nullptr, 0}};
	err = simple_fill_super(sb, DEBUGFS_MAGIC, no_files);
	if (err) {
		kfree(opts);
		return err;
	}
	sb->fs_info = opts;
	sb->sops = &debugfs_super_operations;
	apply_options(sb);
	return 0;
}

dentry *
debugfs_mount_type(fs_type *type, int flags, const char *, void *data)
{
	return mount_single(type, flags, data, debugfs_fill_super);
}

void
debugfs_kill_sb(superblock *sb)
{
	void *opts = sb->fs_info;
	kill_litter_super(sb);
	kfree(opts);
}

fs_type debugfs_fs_type = {
	.name = "debugfs",
	.fs_flags = 0,
	.mount = debugfs_mount_type,
	.kill_sb = debugfs_kill_sb,
	.owner = nullptr,
	.next = nullptr,
	.supers = {},
};

// ---- The internal mount ----

int
debugfs_pin()
{
	mutex_guard guard(&debugfs_pin_mutex);
	if (!debugfs_mount) {
		vfsmount *m = kern_mount_data(&debugfs_fs_type, nullptr);
		if (IS_ERR(m))
			return int(PTR_ERR(m));
		debugfs_mount = m;
	} else {
		(void)mntget(debugfs_mount);
	}
	debugfs_mount_count++;
	return 0;
}

void
debugfs_unpin()
{
	mutex_lock(&debugfs_pin_mutex);
	vfsmount *m = debugfs_mount;
	bool last = !--debugfs_mount_count;
	if (last)
		debugfs_mount = nullptr;
	mutex_unlock(&debugfs_pin_mutex);
	// The internal mount belongs to no namespace until its last pin lets it go.
	if (last)
		kern_unmount(m);
	else
		mntput(m);
}

// ---- Entries ----

inode *
debugfs_inode_create(superblock *sb, u16 mode)
{
	inode *node = new_inode(sb);
	if (!node)
		return nullptr;
	node->ino = get_next_ino();
	node->i_mode = mode;
	node->atime = node->mtime = node->ctime = current_fs_time(sb);
	return node;
}

void
notify(inode *to_tell, u32 mask, const inode *subject, const char *name, u32 cookie)
{
	(void)fsnotify(to_tell, mask, subject, FSNOTIFY_EVENT_INODE, name, cookie);
}

// A new directory or regular file is announced on its parent; a link is not.
void
notify_created(inode *dir, const dentry *d)
{
	const inode *node = d->inode;
	if (S_ISDIR(node->i_mode))
		notify(dir, FS_CREATE | FS_ISDIR, node, d->d_name.name, 0);
	else if (S_ISREG(node->i_mode))
		notify(dir, FS_CREATE, node, d->d_name.name, 0);
}

// The pair of a rename shares one cookie, then the moved inode hears of itself.
void
notify_moved(inode *old_dir, const char *old_name, inode *new_dir, const dentry *moved)
{
	inode *node = moved->inode;
	const u32 isdir = S_ISDIR(node->i_mode) ? FS_ISDIR : 0;
	const u32 cookie = fsnotify_get_cookie();
	notify(old_dir, FS_MOVED_FROM | isdir, node, old_name, cookie);
	notify(new_dir, FS_MOVED_TO | isdir, node, moved->d_name.name, cookie);
	notify(node, FS_MOVE_SELF, node, nullptr, 0);
}

// The one path of every creation: pin, lock the parent, require a free name, make the
// inode with fill, instantiate and keep the dentry. Null on any failure, pin undone.
dentry *
debugfs_entry_create(const char *name, u16 mode, dentry *parent,
		     void (*fill)(inode *node, void *data, const file_operations *fops),
		     void *data, const file_operations *fops)
{
	if (debugfs_pin())
		return nullptr;
	if (!parent)
		parent = debugfs_mount->root;
	inode *dir = parent->inode;
	mutex_lock(&dir->i_mutex);
	dentry *d = lookup_one_len(name, int(strlen(name)), parent);
	if (!IS_ERR(d) && d->inode) {
		dput(d);
		d = ERR_PTR<dentry>(-EEXIST);
	}
	if (!IS_ERR(d)) {
		inode *node = debugfs_inode_create(dir->sb, mode);
		if (!node) {
			dput(d);
			d = ERR_PTR<dentry>(-EPERM);
		} else {
			fill(node, data, fops);
			if (S_ISDIR(mode))
				inc_nlink(dir);
			d_instantiate(d, node);
			notify_created(dir, d);
			dget(d);	// kept until removal
			dput(d);	// the lookup's reference
		}
	}
	mutex_unlock(&dir->i_mutex);
	if (IS_ERR(d)) {
		debugfs_unpin();
		return nullptr;
	}
	return d;
}

void
fill_regular(inode *node, void *data, const file_operations *fops)
{
	node->fops = fops ? fops : &debugfs_default_file_operations;
	node->private_data = data;
}

void
fill_directory(inode *node, void *, const file_operations *)
{
	node->iops = &simple_dir_inode_operations;
	node->fops = &simple_dir_operations;
	inc_nlink(node);	// "." besides the parent's entry
}

void
fill_symlink(inode *node, void *target, const file_operations *)
{
	node->iops = &debugfs_link_operations;
	node->private_data = target;
}

// Removes one positive, hashed child of dir (held locked): 0, or -ENOTEMPTY for a
// directory that still has entries. A child already gone counts as removed.
int
remove_child_locked(inode *dir, dentry *d)
{
	lock_assert_held(&dir->i_mutex);
	if (!simple_positive(d))
		return 0;
	dget(d);
	int err = 0;
	if (d_is_dir(d))
		err = simple_rmdir(dir, d);
	else
		(void)simple_unlink(dir, d);
	if (!err)
		d_delete(d);
	dput(d);
	return err;
}

bool
removable(dentry *d)
{
	return !IS_ERR_OR_NULL(d) && d->d_parent && d->d_parent->inode;
}

// A positive child of dir, or null.
dentry *
first_positive_child(dentry *dir)
{
	dentry *child;
	list_for_each_entry(child, &dir->children, child) {
		if (simple_positive(child))
			return child;
	}
	return nullptr;
}

} // namespace

bool
debugfs_initialized()
{
	return debugfs_registered;
}

dentry *
debugfs_create_file(const char *name, u16 mode, dentry *parent, void *data,
		    const file_operations *fops)
{
	if ((mode & S_IFMT) && !S_ISREG(mode)) {
		printk(KERN_WARNING "debugfs: %s: not a regular-file mode %o\n", name, mode);
		return nullptr;
	}
	return debugfs_entry_create(name, u16(S_IFREG | (mode & 07777)), parent, fill_regular,
				    data, fops);
}

dentry *
debugfs_create_dir(const char *name, dentry *parent)
{
	return debugfs_entry_create(name, u16(S_IFDIR | 0755), parent, fill_directory, nullptr,
				    nullptr);
}

dentry *
debugfs_create_symlink(const char *name, dentry *parent, const char *target)
{
	char *copy = kstrdup(target, GFP_KERNEL);
	if (!copy)
		return nullptr;
	dentry *d = debugfs_entry_create(name, u16(S_IFLNK | 0777), parent, fill_symlink, copy,
					 nullptr);
	if (!d)
		kfree(copy);
	return d;
}

void
debugfs_remove(dentry *d)
{
	if (!removable(d))
		return;
	inode *dir = d->d_parent->inode;
	mutex_lock(&dir->i_mutex);
	int err = remove_child_locked(dir, d);
	mutex_unlock(&dir->i_mutex);
	if (!err)
		debugfs_unpin();
}

// Unchecked: the directory whose mutex is held moves down and up the tree at run time.
void
debugfs_remove_recursive(dentry *top) NO_THREAD_SAFETY_ANALYSIS
{
	if (!removable(top))
		return;
	// Depth first without recursion: descend while a directory has positive children,
	// remove leaves, and on the way back up remove each directory just emptied.
	dentry *dir = top;
	mutex_lock(&dir->inode->i_mutex);
	for (;;) {
		dentry *child = first_positive_child(dir);
		if (child && first_positive_child(child)) {
			mutex_unlock(&dir->inode->i_mutex);
			dir = child;
			mutex_lock(&dir->inode->i_mutex);
			continue;
		}
		if (child) {
			if (!remove_child_locked(dir->inode, child))
				debugfs_unpin();
			continue;
		}
		// dir has no positive children left: remove it from its parent.
		mutex_unlock(&dir->inode->i_mutex);
		dentry *parent = dir->d_parent;
		mutex_lock(&parent->inode->i_mutex);
		if (!remove_child_locked(parent->inode, dir))
			debugfs_unpin();
		if (dir == top) {
			mutex_unlock(&parent->inode->i_mutex);
			return;
		}
		dir = parent;
	}
}

dentry *
debugfs_rename(dentry *old_dir, dentry *old, dentry *new_dir, const char *new_name)
{
	if (IS_ERR_OR_NULL(old_dir) || IS_ERR_OR_NULL(old) || IS_ERR_OR_NULL(new_dir))
		return nullptr;
	dentry *trap = lock_rename(new_dir, old_dir);
	dentry *result = nullptr;
	if (old_dir->inode && new_dir->inode && old->inode && old != trap &&
	    !(old->flags & dentry_flag::mounted)) {
		dentry *d = lookup_one_len(new_name, int(strlen(new_name)), new_dir);
		if (!IS_ERR(d)) {
			if (d != trap && !d->inode) {
				// The move may replace the entry's name; the event needs the old one.
				char *old_name = kstrdup(old->d_name.name, GFP_KERNEL);
				if (!simple_rename(old_dir->inode, old, new_dir->inode, d)) {
					d_move(old, d);
					notify_moved(old_dir->inode, old_name, new_dir->inode, old);
					result = old;
				}
				kfree(old_name);
			}
			dput(d);
		}
	}
	unlock_rename(new_dir, old_dir);
	return result;
}

namespace {

kobject *debug_kobj;

__init int
debugfs_init()
{
	// /sys/kernel/debug, where user space mounts the file system.
	debug_kobj = kobject_create_and_add("debug", kernel_kobj);
	if (!debug_kobj)
		return -EINVAL;
	int err = register_filesystem(&debugfs_fs_type);
	if (err) {
		kobject_put(debug_kobj);
		debug_kobj = nullptr;
		return err;
	}
	debugfs_registered = true;
	return 0;
}

} // namespace

core_initcall(debugfs_init);

} // namespace kernel
