// /proc/sys: the sysctl registry shown as directories and files. Every inode holds a
// reference on the registration of the entry it shows (the "sys" directory itself has
// none and stands for the top of the global set); every operation takes a use of that
// registration while it runs, so that unregistration waits for running reads and writes
// and every later call on a removed entry fails with ENOENT. Reads and writes go through
// the entry's handler.
//
// Access is decided by the entry's mode alone (or the root's permission function): the
// owner bits for effective uid 0, the group bits for members of group 0, else the other
// bits. It is checked at open (EACCES) and again at every read and write (EPERM), so a
// file opened by root and used after dropping privileges cannot be written.

#include <kernel/cred/cred.h>
#include <kernel/errno.h>
#include <kernel/file/poll.h>
#include <kernel/file/read_write.h>
#include <kernel/fs/attr.h>
#include <kernel/fs/dcache/dcache.h>
#include <kernel/fs/fs.h>
#include <kernel/fs/inode.h>
#include <kernel/fs/libfs.h>
#include <kernel/fs/namei.h>
#include <kernel/fs/stat.h>
#include <kernel/fstypes/proc_fs.h>
#include <kernel/sched/sched.h>
#include <kernel/sysctl/sysctl_registry.h>
#include <kernel/time/timekeeping.h>
#include <lib/compiler.h>
#include <lib/err.h>
#include <lib/string.h>

namespace kernel {

namespace {

constexpr unsigned POLL_DEFAULT = POLLIN | POLLOUT | POLLRDNORM;		// 0x45
constexpr unsigned POLL_CHANGED = POLLIN | POLLRDNORM | POLLERR | POLLPRI;	// 0x4b
constexpr unsigned POLL_GONE = POLLERR | POLLHUP;				// 0x18

extern const inode_operations proc_sys_file_inode_operations;
extern const file_operations proc_sys_file_operations;
extern const dentry_operations proc_sys_dentry_operations;

sysctl_dir *
global_top()
{
	return &sysctl_table_root.default_set.dir;
}

// The registration behind an inode: its own, or the global top for "sys" itself.
sysctl_registration *
registration_of(const inode *node)
{
	sysctl_registration *registration = PROC_I(node)->sysctl;
	return registration ? registration : &global_top()->header;
}

const sysctl_table *
entry_of(const inode *node)
{
	return PROC_I(node)->sysctl_entry;
}

// The directory a directory inode lists.
sysctl_dir *
dir_of(const inode *node)
{
	sysctl_registration *registration = PROC_I(node)->sysctl;
	return registration ? sysctl_dir_of(registration) : global_top();
}

bool
caller_is_root()
{
	return current_cred()->euid == 0;
}

// 0 when the caller has every requested right on the entry, else -EACCES.
int
test_permission(sysctl_registration *registration, const sysctl_table *entry, int mask)
{
	sysctl_root *root = registration->root;
	unsigned mode = root->permissions ? unsigned(root->permissions(registration, entry))
					  : entry->mode;
	if (caller_is_root())
		mode >>= 6;
	else if (in_egroup_p(0))
		mode >>= 3;
	const unsigned wanted = unsigned(mask) & (MAY_READ | MAY_WRITE | MAY_EXEC);
	return (wanted & ~mode) ? -EACCES : 0;
}

inode *
make_inode(superblock *sb, sysctl_registration *registration, const sysctl_table *entry)
{
	inode *node = new_inode(sb);
	if (!node)
		return nullptr;
	node->ino = get_next_ino();
	proc_inode *ei = PROC_I(node);
	sysctl_registration_get(registration);
	ei->sysctl = registration;
	ei->sysctl_entry = entry;
	node->mtime = node->atime = node->ctime = current_kernel_time();
	node->i_mode = entry->mode;
	if (S_ISDIR(entry->mode)) {
		node->iops = &proc_sys_dir_inode_operations;
		node->fops = &proc_sys_dir_file_operations;
	} else {
		node->i_mode |= S_IFREG;
		node->iops = &proc_sys_file_inode_operations;
		node->fops = &proc_sys_file_operations;
	}
	return node;
}

hashed_name
name_of(const char *text)
{
	const u32 len = u32(strlen(text));
	return {full_name_hash(text, len), len, text};
}

// ---- Directories ----

dentry *
proc_sys_lookup(inode *dir, dentry *d, unsigned)
{
	sysctl_registration *dir_registration = registration_of(dir);
	if (!sysctl_registration_use(dir_registration))
		return ERR_PTR<dentry>(-ENOENT);
	dentry *result = ERR_PTR<dentry>(-ENOENT);
	sysctl_registration *found;
	const sysctl_table *entry = sysctl_dir_lookup_entry(dir_of(dir), d->d_name.name,
							    d->d_name.len, &found);
	if (!entry || !sysctl_registration_use(found))
		goto out;
	if (sysctl_entry_is_link(entry)) {
		const int error = sysctl_follow_link(&found, &entry, get_current()->nsproxy);
		if (error) {
			sysctl_registration_release(found);
			result = ERR_PTR<dentry>(error);
			goto out;
		}
	}
	{
		inode *node = make_inode(dir->sb, found, entry);
		sysctl_registration_release(found);
		if (!node) {
			result = ERR_PTR<dentry>(-ENOMEM);
			goto out;
		}
		d_set_d_op(d, &proc_sys_dentry_operations);
		d_add(d, node);
		result = nullptr;
	}
out:
	sysctl_registration_release(dir_registration);
	return result;
}

bool
emit(dir_context *ctx, const char *name, int len, u64 ino, unsigned type)
{
	return ctx->actor(ctx, name, len, ctx->pos, ino, type) == 0;
}

// Reports the entry through the dentry cache, making its inode when it is not cached.
// False ends the listing (a full buffer, or no memory).
bool
fill_cache(file *f, dir_context *ctx, sysctl_registration *registration,
	   const sysctl_table *entry)
{
	dentry *dir = f->f_path.dentry;
	hashed_name name = name_of(entry->procname);
	dentry *child = d_lookup(dir, &name);
	if (!child) {
		child = d_alloc(dir, &name);
		if (!child)
			return false;
		inode *node = make_inode(dir->inode->sb, registration, entry);
		if (!node) {
			dput(child);
			return false;
		}
		d_set_d_op(child, &proc_sys_dentry_operations);
		d_add(child, node);
	}
	if (!child->inode) {
		dput(child);
		return false;
	}
	const u64 ino = child->inode->ino;
	const unsigned type = (child->inode->i_mode >> 12) & 15;
	dput(child);
	return emit(ctx, name.name, int(name.len), ino, type);
}

// A link is listed as its target; one that cannot be followed is left out silently.
bool
fill_cache_link(file *f, dir_context *ctx, sysctl_registration *registration,
		const sysctl_table *entry)
{
	if (!sysctl_registration_use(registration))
		return true;
	bool go_on = true;
	if (!sysctl_follow_link(&registration, &entry, get_current()->nsproxy))
		go_on = fill_cache(f, ctx, registration, entry);
	sysctl_registration_release(registration);
	return go_on;
}

int
proc_sys_readdir(file *f, dir_context *ctx)
{
	inode *dir = f->inode;
	sysctl_registration *dir_registration = registration_of(dir);
	if (!sysctl_registration_use(dir_registration))
		return -ENOENT;
	dentry *d = f->f_path.dentry;
	if (ctx->pos == 0) {
		if (!emit(ctx, ".", 1, dir->ino, DT_DIR))
			goto out;
		ctx->pos = 1;
	}
	if (ctx->pos == 1) {
		if (!emit(ctx, "..", 2, d->d_parent->inode->ino, DT_DIR))
			goto out;
		ctx->pos = 2;
	}
	{
		s64 position = 2;
		sysctl_registration *registration;
		for (const sysctl_table *entry = sysctl_dir_first_entry(dir_of(dir), &registration);
		     entry; entry = sysctl_dir_next_entry(entry, registration, &registration)) {
			if (sysctl_registration_unregistering(registration))
				continue;
			if (position++ < ctx->pos)
				continue;
			const bool go_on = sysctl_entry_is_link(entry)
						   ? fill_cache_link(f, ctx, registration, entry)
						   : fill_cache(f, ctx, registration, entry);
			if (!go_on)
				break;
			ctx->pos = position;
		}
	}
out:
	sysctl_registration_release(dir_registration);
	return 0;
}

// ---- Access and attributes ----

int
proc_sys_permission(inode *node, int mask)
{
	if ((mask & MAY_EXEC) && S_ISREG(node->i_mode))
		return -EACCES;
	sysctl_registration *registration = registration_of(node);
	if (!sysctl_registration_use(registration))
		return -ENOENT;
	const sysctl_table *entry = entry_of(node);
	int error;
	if (!entry)
		error = (mask & MAY_WRITE) ? -EACCES : 0;
	else
		error = test_permission(registration, entry, mask);
	sysctl_registration_release(registration);
	return error;
}

int
proc_sys_setattr(dentry *d, attr_change *change)
{
	if (change->valid & (ATTR_MODE | ATTR_UID | ATTR_GID))
		return -EPERM;
	inode *node = d->inode;
	const int error = inode_change_ok(node, change);
	if (error)
		return error;
	setattr_copy(node, change);
	mark_inode_dirty(node);
	return 0;
}

int
proc_sys_getattr(vfsmount *, dentry *d, file_attrs *attrs)
{
	inode *node = d->inode;
	sysctl_registration *registration = registration_of(node);
	if (!sysctl_registration_use(registration))
		return -ENOENT;
	generic_fillattr(node, attrs);
	if (const sysctl_table *entry = entry_of(node))
		attrs->mode = u16((attrs->mode & S_IFMT) | (entry->mode & ~S_IFMT));
	sysctl_registration_release(registration);
	return 0;
}

// ---- Files ----

ssize_t
proc_sys_call_handler(file *f, user_ptr<char> buffer, size_t count, s64 *pos, int write)
{
	inode *node = f->inode;
	sysctl_registration *registration = registration_of(node);
	if (!sysctl_registration_use(registration))
		return -ENOENT;
	const sysctl_table *entry = entry_of(node);
	ssize_t result = -EPERM;
	if (test_permission(registration, entry, write ? MAY_WRITE : MAY_READ))
		goto out;
	result = -EINVAL;
	if (!entry->handler)
		goto out;
	{
		size_t length = count;
		const int error = entry->handler(entry, write, buffer, &length, pos);
		result = error ? error : ssize_t(length);
	}
out:
	sysctl_registration_release(registration);
	return result;
}

ssize_t
proc_sys_read(file *f, user_ptr<char> buffer, size_t count, s64 *pos)
{
	return proc_sys_call_handler(f, buffer, count, pos, 0);
}

ssize_t
proc_sys_write(file *f, user_ptr<const char> buffer, size_t count, s64 *pos)
{
	return proc_sys_call_handler(f, user_ptr<char>(buffer.unsafe_address()), count, pos, 1);
}

// The file remembers the event count it last reported (or saw at open).
uintptr_t
poll_event_now(const sysctl_poll *poll)
{
	return uintptr_t(u32(atomic_read(&poll->event)));
}

int
proc_sys_open(inode *node, file *f)
{
	sysctl_registration *registration = registration_of(node);
	if (!sysctl_registration_use(registration))
		return -ENOENT;
	const sysctl_table *entry = entry_of(node);
	if (entry && entry->poll)
		f->private_data = reinterpret_cast<void *>(poll_event_now(entry->poll));
	sysctl_registration_release(registration);
	return 0;
}

unsigned
proc_sys_poll(file *f, poll_registration *reg)
{
	inode *node = f->inode;
	sysctl_registration *registration = registration_of(node);
	if (!sysctl_registration_use(registration))
		return POLL_GONE;
	const sysctl_table *entry = entry_of(node);
	unsigned mask = POLL_DEFAULT;
	if (entry && entry->handler && entry->poll) {
		poll_register_wait(f, &entry->poll->wait, reg);
		const uintptr_t now = poll_event_now(entry->poll);
		if (reinterpret_cast<uintptr_t>(f->private_data) != now) {
			f->private_data = reinterpret_cast<void *>(now);
			mask = POLL_CHANGED;
		}
	}
	sysctl_registration_release(registration);
	return mask;
}

// ---- Names ----

int
proc_sys_revalidate(dentry *d, unsigned flags)
{
	if (flags & WALK_RCU)
		return -ECHILD;
	return d->inode && !sysctl_registration_unregistering(PROC_I(d->inode)->sysctl);
}

int
proc_sys_delete(const dentry *d)
{
	return !d->inode || sysctl_registration_unregistering(PROC_I(d->inode)->sysctl);
}

bool
registration_is_seen(sysctl_registration *registration)
{
	if (sysctl_registration_unregistering(registration))
		return false;
	sysctl_set *set = registration->set;
	return !set->is_seen || set->is_seen(set);
}

// A cached name matches only while its registration is usable and visible to the caller.
int
proc_sys_compare(const dentry *, const dentry *d, unsigned len, const char *text,
		 const hashed_name *name)
{
	const inode *node = __atomic_load_n(&d->inode, __ATOMIC_RELAXED);
	if (!node)
		return 1;
	if (name->len != len || memcmp(name->name, text, len))
		return 1;
	sysctl_registration *registration = PROC_I(node)->sysctl;
	return !registration || !registration_is_seen(registration);
}

constinit const inode_operations proc_sys_file_inode_operations = {
	.permission = proc_sys_permission,
	.setattr = proc_sys_setattr,
	.getattr = proc_sys_getattr,
};

constinit const file_operations proc_sys_file_operations = {
	.llseek = default_llseek,
	.read = proc_sys_read,
	.write = proc_sys_write,
	.poll = proc_sys_poll,
	.open = proc_sys_open,
};

constinit const dentry_operations proc_sys_dentry_operations = {
	.revalidate = proc_sys_revalidate,
	.compare = proc_sys_compare,
	.delete_ = proc_sys_delete,
};

} // namespace

constinit const inode_operations proc_sys_dir_inode_operations = {
	.lookup = proc_sys_lookup,
	.permission = proc_sys_permission,
	.setattr = proc_sys_setattr,
	.getattr = proc_sys_getattr,
};

constinit const file_operations proc_sys_dir_file_operations = {
	.llseek = generic_file_llseek,
	.read = generic_read_dir,
	.iterate = proc_sys_readdir,
};

__init void
proc_sys_init()
{
	proc_dir_entry *sys = proc_mkdir("sys", nullptr);
	if (sys) {
		sys->proc_iops = &proc_sys_dir_inode_operations;
		sys->proc_fops = &proc_sys_dir_file_operations;
		sys->nlink = 0;
	}
	(void)sysctl_base_init();
}

} // namespace kernel
