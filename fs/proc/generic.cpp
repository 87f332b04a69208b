// The proc entry tree: the records subsystems register under /proc, their names and inode
// numbers, lookup and listing of an entry directory's children, and removal of entries and
// whole subtrees.
//
// Locking: the child lists are read and changed without sleeping in between; one processor
// and a kernel that is not preemptible keep them consistent. Reference and use counts are
// atomic. The inode-number allocator is guarded by switching interrupts off.
#include <kernel/errno.h>
#include <kernel/file/read_write.h>
#include <kernel/fs/attr.h>
#include <kernel/fs/dcache/dcache.h>
#include <kernel/fs/inode.h>
#include <kernel/fs/libfs.h>
#include <kernel/fs/name_ops.h>
#include <kernel/fs/namei.h>
#include <kernel/fs/stat.h>
#include <kernel/fs/super.h>
#include <kernel/fstypes/proc_fs.h>
#include <kernel/irq/irqflags.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/printk/bug.h>
#include <kernel/printk/panic.h>
#include <lib/compiler.h>
#include <lib/err.h>
#include <lib/tree/idr.h>
#include <lib/string.h>

#include "internal.h"

namespace kernel {

namespace {

constexpr unsigned PROC_DYNAMIC_FIRST = 0xF0000000;
constexpr int PROC_INUM_MAX_ID = 0x0FFFFFFF;
constexpr unsigned PROC_NAME_MAX = 255;

ida proc_inum_ida;

bool
proc_match(unsigned len, const char *name, const proc_dir_entry *de)
{
	return de->namelen == len && !memcmp(name, de->name, len);
}

proc_dir_entry *
proc_find_child(proc_dir_entry *dir, const char *name, unsigned len)
{
	for (proc_dir_entry *de = dir->subdir; de; de = de->next)
		if (proc_match(len, name, de))
			return de;
	return nullptr;
}

// Splits name into the directory that holds its last component and that component. Every
// component before the last must exist.
int
proc_split_path(const char *name, proc_dir_entry **dir, const char **last)
{
	proc_dir_entry *de = *dir ? *dir : &proc_root;
	const char *cp = name;
	for (const char *slash; (slash = strchr(cp, '/')); cp = slash + 1) {
		proc_dir_entry *next = proc_find_child(de, cp, unsigned(slash - cp));
		if (!next) {
			proc_warn("name '%s'\n", name);
			return -ENOENT;
		}
		de = next;
	}
	*dir = de;
	*last = cp;
	return 0;
}

// Unlinks the child named name from dir's list; null when there is none.
proc_dir_entry *
proc_unlink_child(proc_dir_entry *dir, const char *name, unsigned len)
{
	for (proc_dir_entry **p = &dir->subdir; *p; p = &(*p)->next) {
		proc_dir_entry *de = *p;
		if (proc_match(len, name, de)) {
			*p = de->next;
			de->next = nullptr;
			return de;
		}
	}
	return nullptr;
}

proc_dir_entry *
proc_entry_alloc(proc_dir_entry **parent, const char *name, u16 mode, u32 nlink)
{
	const char *last;
	if (proc_split_path(name, parent, &last))
		return nullptr;
	size_t len = strlen(last);
	if (len == 0 || len > PROC_NAME_MAX) {
		proc_warn("name len %u\n", unsigned(len));
		return nullptr;
	}
	unsigned nr;
	if (*parent == &proc_root && proc_name_to_pid(last, unsigned(len), &nr)) {
		proc_warn("create '/proc/%s' by hand\n", last);
		return nullptr;
	}
	auto *de = static_cast<proc_dir_entry *>(kzalloc(sizeof(proc_dir_entry) + len + 1, GFP_KERNEL));
	if (!de)
		return nullptr;
	char *text = reinterpret_cast<char *>(de + 1);
	memcpy(text, last, len + 1);
	de->name = text;
	de->namelen = u8(len);
	de->mode = mode;
	de->nlink = nlink;
	list_init(&de->pde_openers);
	atomic_set(&de->count, 1);
	return de;
}

// Puts the entry into dir. A name that dir already holds is refused: two entries of one
// name would leave the older one unreachable and its removal ambiguous.
int
proc_register(proc_dir_entry *dir, proc_dir_entry *de)
{
	if (proc_find_child(dir, de->name, de->namelen)) {
		proc_warn("proc_dir_entry '%s/%s' already registered\n", dir->name, de->name);
		return -EEXIST;
	}
	int err = proc_inum_alloc(&de->low_ino);
	if (err)
		return err;
	if (S_ISDIR(de->mode)) {
		de->proc_fops = &proc_dir_operations;
		de->proc_iops = &proc_dir_inode_operations;
		dir->nlink++;
	} else if (S_ISLNK(de->mode)) {
		de->proc_iops = &proc_link_inode_operations;
	} else {
		// A file without operations would fail every call: the creator must pass them.
		if (!de->proc_fops)
			panic("proc_register: regular file '%s' without file operations", de->name);
		de->proc_iops = &proc_file_inode_operations;
	}
	de->next = dir->subdir;
	de->parent = dir;
	dir->subdir = de;
	return 0;
}

// Frees a record that never made it into the tree.
void
proc_entry_discard(proc_dir_entry *de)
{
	if (S_ISLNK(de->mode))
		kfree(de->data);
	kfree(de);
}

proc_dir_entry *
proc_entry_install(proc_dir_entry *parent, proc_dir_entry *de)
{
	if (proc_register(parent, de)) {
		proc_entry_discard(de);
		return nullptr;
	}
	return de;
}

// Runs one unlinked entry down: no call is left in its operations, every opener is
// closed, and it no longer counts as a subdirectory of its parent.
void
proc_entry_retire(proc_dir_entry *de)
{
	proc_entry_drain(de);
	if (S_ISDIR(de->mode))
		de->parent->nlink--;
	de->nlink = 0;
}

// Removes an unlinked entry and everything below it, deepest first, each directory after
// all its children, and drops the tree's references.
void
proc_remove_tree(proc_dir_entry *top)
{
	proc_dir_entry *de = top;
	for (;;) {
		while (de->subdir) {
			proc_dir_entry *child = de->subdir;
			de->subdir = child->next;
			child->next = nullptr;
			de = child;
		}
		proc_entry_retire(de);
		if (de == top)
			break;
		proc_dir_entry *up = de->parent;
		pde_put(de);
		de = up;
	}
	pde_put(top);
}

int
proc_remove_named(const char *name, proc_dir_entry *parent, bool warn_missing)
{
	const char *last;
	if (proc_split_path(name, &parent, &last))
		return -ENOENT;
	proc_dir_entry *de = proc_unlink_child(parent, last, unsigned(strlen(last)));
	if (!de) {
		if (warn_missing)
			proc_warn("name '%s'\n", name);
		return -ENOENT;
	}
	proc_remove_tree(de);
	return 0;
}

// ---- Operations of entry directories and links ----

dentry *
proc_lookup(inode *dir, dentry *d, unsigned)
{
	return proc_lookup_entry(PDE(dir), dir, d);
}

int
proc_readdir(file *f, dir_context *ctx)
{
	int res = proc_readdir_entry(PDE(f->inode), f, ctx);
	return res < 0 ? res : 0;
}

int
proc_notify_change(dentry *d, attr_change *change)
{
	inode *node = d->inode;
	int err = inode_change_ok(node, change);
	if (err)
		return err;
	setattr_copy(node, change);
	mark_inode_dirty(node);
	proc_dir_entry *de = PDE(node);
	de->uid = node->uid;
	de->gid = node->gid;
	de->mode = node->i_mode;
	return 0;
}

int
proc_getattr(vfsmount *, dentry *d, file_attrs *attrs)
{
	inode *node = d->inode;
	proc_dir_entry *de = PDE(node);
	if (de && de->nlink)
		set_nlink(node, de->nlink);
	generic_fillattr(node, attrs);
	return 0;
}

void *
proc_follow_link(dentry *d, path_walk_state *walk)
{
	proc_dir_entry *de = PDE(d->inode);
	if (!proc_entry_enter(de))
		return ERR_PTR<void>(-EINVAL);
	walk->saved_links[walk->depth] = de->data;
	return de;
}

void
proc_put_link(dentry *, path_walk_state *, void *cookie)
{
	proc_entry_leave(static_cast<proc_dir_entry *>(cookie));
}

} // namespace

proc_dir_entry proc_root = {
	.low_ino = 1,
	.mode = S_IFDIR | 0555,
	.nlink = 2,
	.uid = 0,
	.gid = 0,
	.size = 0,
	.proc_iops = nullptr,	// the root's own tables are set by the file system's set-up
	.proc_fops = nullptr,
	.next = nullptr,
	.parent = &proc_root,
	.subdir = nullptr,
	.data = nullptr,
	.count = {1},
	.in_use = {0},
	.pde_unload_completion = nullptr,
	.pde_openers = {&proc_root.pde_openers, &proc_root.pde_openers},
	.namelen = 5,
	.name = "/proc",
};

const inode_operations proc_dir_inode_operations = {
	.lookup = proc_lookup,
	.setattr = proc_notify_change,
	.getattr = proc_getattr,
};

const file_operations proc_dir_operations = {
	.llseek = generic_file_llseek,
	.read = generic_read_dir,
	.iterate = proc_readdir,
};

const inode_operations proc_link_inode_operations = {
	.follow_link = proc_follow_link,
	.readlink = generic_readlink,
	.put_link = proc_put_link,
};

const inode_operations proc_file_inode_operations = {
	.setattr = proc_notify_change,
};

bool
proc_name_to_pid(const char *name, unsigned len, unsigned *nr)
{
	if (len == 0 || (name[0] == '0' && len > 1))
		return false;
	unsigned value = 0;
	for (unsigned i = 0; i < len; i++) {
		unsigned c = unsigned(name[i]) - '0';
		if (c > 9 || value > 429496727)
			return false;
		value = value * 10 + c;
	}
	*nr = value;
	return true;
}

int
proc_inum_alloc(unsigned *inum)
{
	int id;
	for (;;) {
		if (!ida_pre_get(&proc_inum_ida, GFP_KERNEL))
			return -ENOMEM;
		int err;
		{
			irq_guard guard;
			err = ida_get_new_above(&proc_inum_ida, 0, &id);
		}
		if (err == -EAGAIN)
			continue;
		if (err)
			return err;
		break;
	}
	if (id > PROC_INUM_MAX_ID) {
		irq_guard guard;
		ida_remove(&proc_inum_ida, id);
		return -ENOSPC;
	}
	*inum = PROC_DYNAMIC_FIRST + unsigned(id);
	return 0;
}

void
proc_inum_free(unsigned inum)
{
	irq_guard guard;
	ida_remove(&proc_inum_ida, int(inum - PROC_DYNAMIC_FIRST));
}

void
pde_put(proc_dir_entry *de)
{
	if (!atomic_dec_and_test(&de->count))
		return;
	proc_inum_free(de->low_ino);
	proc_entry_discard(de);
}

dentry *
proc_lookup_entry(proc_dir_entry *dir, inode *, dentry *d)
{
	proc_dir_entry *de = proc_find_child(dir, d->d_name.name, d->d_name.len);
	if (!de)
		return ERR_PTR<dentry>(-ENOENT);
	inode *node = proc_inode_for_entry(d->sb, pde_get(de));
	if (!node)
		return ERR_PTR<dentry>(-ENOMEM);
	// Removed entries must not linger as cached names.
	d_set_d_op(d, &simple_dentry_operations);
	d_add(d, node);
	return nullptr;
}

int
proc_readdir_entry(proc_dir_entry *dir, file *f, dir_context *ctx)
{
	dentry *dd = f->f_path.dentry;
	if (ctx->pos == 0) {
		if (!proc_emit(ctx, ".", 1, dir->low_ino, DT_DIR))
			return 0;
		ctx->pos = 1;
	}
	if (ctx->pos == 1) {
		if (!proc_emit(ctx, "..", 2, dd->d_parent->inode->ino, DT_DIR))
			return 0;
		ctx->pos = 2;
	}
	s64 skip = ctx->pos - 2;
	proc_dir_entry *de = dir->subdir;
	for (; de && skip > 0; skip--)
		de = de->next;
	while (de) {
		// The reference keeps the record (and its successor link) while the caller's
		// buffer is written, which may fault and sleep.
		pde_get(de);
		bool more = proc_emit(ctx, de->name, de->namelen, de->low_ino, unsigned(de->mode >> 12));
		if (!more) {
			pde_put(de);
			return 0;
		}
		ctx->pos++;
		proc_dir_entry *next = de->next;
		pde_put(de);
		de = next;
	}
	return 1;
}

proc_dir_entry *
proc_create_data(const char *name, u16 mode, proc_dir_entry *parent, const file_operations *fops,
		 void *data)
{
	if ((mode & S_IFMT) == 0)
		mode |= S_IFREG;
	if ((mode & 07777) == 0)
		mode |= 0444;
	if (!S_ISREG(mode)) {
		warn_slowpath_null("fs/proc/generic", __LINE__);
		return nullptr;
	}
	proc_dir_entry *de = proc_entry_alloc(&parent, name, mode, 1);
	if (!de)
		return nullptr;
	de->proc_fops = fops;
	de->data = data;
	return proc_entry_install(parent, de);
}

proc_dir_entry *
proc_mkdir_data(const char *name, u16 mode, proc_dir_entry *parent, void *data)
{
	if (mode == 0)
		mode = S_IFDIR | 0555;
	else
		mode = u16((mode & ~S_IFMT) | S_IFDIR);
	proc_dir_entry *de = proc_entry_alloc(&parent, name, mode, 2);
	if (!de)
		return nullptr;
	de->data = data;
	return proc_entry_install(parent, de);
}

proc_dir_entry *
proc_mkdir_mode(const char *name, u16 mode, proc_dir_entry *parent)
{
	return proc_mkdir_data(name, mode, parent, nullptr);
}

proc_dir_entry *
proc_mkdir(const char *name, proc_dir_entry *parent)
{
	return proc_mkdir_data(name, 0, parent, nullptr);
}

__init proc_dir_entry *
proc_symlink(const char *name, proc_dir_entry *parent, const char *target)
{
	proc_dir_entry *de = proc_entry_alloc(&parent, name, S_IFLNK | 0777, 1);
	if (!de)
		return nullptr;
	size_t len = strlen(target);
	char *copy = static_cast<char *>(kmalloc(len + 1, GFP_KERNEL));
	if (!copy) {
		kfree(de);
		return nullptr;
	}
	memcpy(copy, target, len + 1);
	de->data = copy;
	de->size = s64(len);
	return proc_entry_install(parent, de);
}

// A directory that still has children goes with all of them: leaving them attached to a
// removed entry would keep their files reachable through open descriptors for ever.
void
remove_proc_entry(const char *name, proc_dir_entry *parent)
{
	(void)proc_remove_named(name, parent, true);
}

int
remove_proc_subtree(const char *name, proc_dir_entry *parent)
{
	return proc_remove_named(name, parent, false);
}

void
proc_remove(proc_dir_entry *de)
{
	if (de)
		(void)remove_proc_subtree(de->name, de->parent);
}

void *
PDE_DATA(const inode *node)
{
	return PDE(node)->data;
}

void *
proc_get_parent_data(const inode *node)
{
	return PDE(node)->parent->data;
}

void
proc_set_size(proc_dir_entry *de, s64 size)
{
	de->size = size;
}

void
proc_set_user(proc_dir_entry *de, u32 uid, u32 gid)
{
	de->uid = uid;
	de->gid = gid;
}

} // namespace kernel
