// The "proc" file-system type: one superblock per process-identifier namespace, the mount
// options "hidepid=" and "gid=" (shared by every mount of the namespace), the root
// directory that joins the entry tree with the process directories, the links "self" and
// "thread-self", and the boot-time set-up of the proc root.
#include <kernel/cred/capability.h>
#include <kernel/cred/cred.h>
#include <kernel/fs/dcache/dcache.h>
#include <lib/compiler.h>
#include <lib/err.h>
#include <kernel/errno.h>
#include <kernel/sched/fork.h>
#include <kernel/fs/inode.h>
#include <kernel/fs/libfs.h>
#include <kernel/file/read_write.h>
#include <kernel/fs/mount.h>
#include <kernel/fs/name_ops.h>
#include <kernel/fs/namei.h>
#include <kernel/sched/pid.h>
#include <kernel/printk/printk.h>
#include <kernel/fstypes/proc_fs.h>
#include <kernel/fstypes/proc_net.h>
#include <kernel/sched/sched.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/fs/stat.h>
#include <kernel/fs/super.h>
#include <kernel/sync.h>
#include <kernel/sysctl/sysctl_registry.h>
#include <kernel/time/timekeeping.h>
#include <lib/string.h>
#include <lib/text/vsprintf.h>
#include <uapi/capability.h>

#include "internal.h"

namespace kernel {

// Inode numbers of the two links, drawn once in proc_root_setup; proc_fill_super gives the same
// two to the links of every superblock.
unsigned proc_self_inum;
unsigned proc_thread_self_inum;

namespace {

// fs_flags: mountable from inside a user namespace, but only where already visible.
constexpr int FS_USERNS_MOUNT = 8;
constexpr int FS_USERNS_VISIBLE = 32;
constexpr u32 SB_NOSUID = 0x2;
constexpr u32 SB_NOEXEC = 0x8;

// Head of the list of per-namespace records. It is static, so the initial namespace has its record
// without an allocation; proc_ns_state_of links later records in behind it.
proc_ns_state init_proc_state = {
	.ns = &initial_pid_ns,
	.proc_mnt = nullptr,
	.proc_self = nullptr,
	.proc_thread_self = nullptr,
	.pid_gid = 0,
	.hide_pid = 0,
	.next = nullptr,
};

// ---- Options ----

// A mount option's number: optional sign and decimal digits, taken modulo 2^32 the way an
// unsigned conversion reads it, so "-1" is a number (and then out of range).
bool
proc_option_number(const char *s, unsigned *value)
{
	bool negative = *s == '-';
	if (*s == '-' || *s == '+')
		s++;
	// An empty value or a lone sign is refused, so "gid=" and "gid=-" both fail the mount.
	if (!*s)
		return false;
	// Unsigned arithmetic wraps instead of overflowing: "-1" gives v = 1 and then 4294967295,
	// which "hidepid=" rejects as above 2 and "gid=" accepts.
	unsigned v = 0;
	for (; *s; s++) {
		if (*s < '0' || *s > '9')
			return false;
		v = v * 10 + unsigned(*s - '0');
	}
	*value = negative ? 0u - v : v;
	return true;
}

// Parses a comma-separated option text into *st. The options take effect only when every
// piece parsed, so a refused mount changes nothing.
bool
proc_parse_options(const char *options, proc_ns_state *st)
{
	if (!options)
		return true;
	// Work starts from the current settings, so an option left out keeps its value: with hide_pid
	// at 2, "gid=5" changes the group alone.
	u32 gid = st->pid_gid;
	int hide = st->hide_pid;
	const char *p = options;
	while (*p) {
		const char *end = strchr(p, ',');
		size_t len = end ? size_t(end - p) : strlen(p);
		char piece[64];
		// The terminator needs a byte, so a piece has at most 63 characters. The message is given
		// a length because p runs on to the end of the whole option text.
		if (len >= sizeof(piece)) {
			printk(KERN_ERR "proc: unrecognized mount option \"%.*s\" or missing value\n",
			       int(len), p);
			return false;
		}
		memcpy(piece, p, len);
		piece[len] = '\0';
		p += len;
		if (*p == ',')
			p++;
		// Empty pieces are skipped, so "hidepid=1,,gid=5," parses like "hidepid=1,gid=5".
		if (!len)
			continue;
		unsigned value;
		if (!strncmp(piece, "hidepid=", 8)) {
			if (!proc_option_number(piece + 8, &value))
				return false;
			if (value > 2) {
				printk(KERN_ERR "proc: hidepid value must be between 0 and 2.\n");
				return false;
			}
			hide = int(value);
		} else if (!strncmp(piece, "gid=", 4)) {
			if (!proc_option_number(piece + 4, &value))
				return false;
			gid = value;
		} else {
			printk(KERN_ERR "proc: unrecognized mount option \"%s\" or missing value\n", piece);
			return false;
		}
	}
	st->pid_gid = gid;
	st->hide_pid = hide;
	return true;
}

// ---- The self links ----

void *
proc_self_follow_link(dentry *d, path_walk_state *walk)
{
	// The number is the caller's in the namespace of the mount, which may differ from its own;
	// zero means it has none there.
	int tgid = task_tgid_nr_ns(get_current(), proc_sb_ns(d->sb));
	if (!tgid)
		return ERR_PTR<void>(-ENOENT);
	// Twelve bytes hold any int in decimal: a sign, ten digits and the terminator. The path walk
	// reads the text after this returns, so it is allocated here and freed by proc_self_put_link.
	char *text = static_cast<char *>(kmalloc(12, GFP_KERNEL));
	if (!text)
		return ERR_PTR<void>(-ENOMEM);
	snprintf(text, 12, "%d", tgid);
	walk->saved_links[walk->depth] = text;
	return text;
}

void *
proc_thread_self_follow_link(dentry *d, path_walk_state *walk)
{
	pid_namespace *ns = proc_sb_ns(d->sb);
	task_struct *task = get_current();
	int tgid = task_tgid_nr_ns(task, ns);
	int tid = __task_pid_nr_ns(task, PIDTYPE_PID, ns);
	if (!tid)
		return ERR_PTR<void>(-ENOENT);
	// Two numbers of up to 12 bytes each, terminator counted, around the six characters of
	// "/task/".
	constexpr size_t size = 12 + 6 + 12;
	char *text = static_cast<char *>(kmalloc(size, GFP_KERNEL));
	if (!text)
		return ERR_PTR<void>(-ENOMEM);
	snprintf(text, size, "%d/task/%d", tgid, tid);
	walk->saved_links[walk->depth] = text;
	return text;
}

// Serves both links, since each hands out a single kmalloc'd text. An error pointer from a failed
// follow_link owns no memory and must not reach kfree.
void
proc_self_put_link(dentry *, path_walk_state *, void *cookie)
{
	if (!IS_ERR(cookie))
		kfree(cookie);
}

// The text is copied to the user buffer before the return, so unlike follow_link this needs no
// allocation and no put_link.
int
proc_self_readlink(dentry *d, char *buffer, int length)
{
	int tgid = task_tgid_nr_ns(get_current(), proc_sb_ns(d->sb));
	if (!tgid)
		return -ENOENT;
	char text[12];
	snprintf(text, sizeof(text), "%d", tgid);
	return readlink_copy(user_ptr<char>(reinterpret_cast<uintptr_t>(buffer)), length, text);
}

int
proc_thread_self_readlink(dentry *d, char *buffer, int length)
{
	pid_namespace *ns = proc_sb_ns(d->sb);
	task_struct *task = get_current();
	int tgid = task_tgid_nr_ns(task, ns);
	int tid = __task_pid_nr_ns(task, PIDTYPE_PID, ns);
	if (!tid)
		return -ENOENT;
	char text[32];
	snprintf(text, sizeof(text), "%d/task/%d", tgid, tid);
	return readlink_copy(user_ptr<char>(reinterpret_cast<uintptr_t>(buffer)), length, text);
}

// Makes one of the two links in the root; the new dentry, or null.
dentry *
proc_make_self_link(superblock *sb, const char *name, unsigned ino, const inode_operations *ops)
{
	inode *root_inode = sb->root->inode;
	// Names are added to a directory under its inode's mutex, which keeps a concurrent lookup in
	// the root from making the same name.
	mutex_lock(&root_inode->i_mutex);
	dentry *d = d_alloc_name(sb->root, name);
	if (d) {
		inode *node = inode_new_unlisted(sb);
		if (node) {
			node->ino = ino;
			node->mtime = node->atime = node->ctime = current_kernel_time();
			node->i_mode = S_IFLNK | 0777;
			node->uid = 0;
			node->gid = 0;
			node->iops = ops;
			// From here the dentry owns the inode. The dentry's own reference goes to the caller,
			// which keeps it in the namespace record until proc_kill_sb.
			d_add(d, node);
		} else {
			dput(d);
			d = nullptr;
		}
	}
	mutex_unlock(&root_inode->i_mutex);
	return d;
}

// ---- The root directory ----

dentry *
proc_root_lookup(inode *dir, dentry *d, unsigned flags)
{
	// Processes are tried first. A null result means the name was made; an error without an inode
	// falls through to the entry tree, whose answer then replaces that error.
	dentry *res = proc_pid_lookup(dir, d, flags);
	// A process that died while its name was being made leaves that name in place.
	if (!res || d->inode)
		return res;
	return proc_lookup_entry(&proc_root, dir, d);
}

int
proc_root_readdir(file *f, dir_context *ctx)
{
	// Positions below 256 belong to the entry tree and the rest to the processes, so a listing
	// resumed at 256 or above skips the tree. Zero or a negative result ends this call before the
	// processes are reached.
	if (ctx->pos < 256) {
		int res = proc_readdir_entry(&proc_root, f, ctx);
		if (res <= 0)
			return res;
		ctx->pos = 256;
	}
	return proc_pid_readdir(f, ctx);
}

int
proc_root_getattr(vfsmount *, dentry *d, file_attrs *attrs)
{
	generic_fillattr(d->inode, attrs);
	// Counted afresh at each call, because processes come and go without touching the link count
	// of the root entry.
	attrs->nlink = proc_root.nlink + process_count();
	return 0;
}

const inode_operations proc_root_inode_operations = {
	.lookup = proc_root_lookup,
	.getattr = proc_root_getattr,
};

const file_operations proc_root_operations = {
	.llseek = default_llseek,
	.read = generic_read_dir,
	.iterate = proc_root_readdir,
};

// ---- Superblocks ----

int
proc_test_super(superblock *sb, void *data)
{
	// The namespace is the key: sget returns the existing superblock when one already carries it,
	// so a second mount in a namespace shares the first one's.
	return sb->fs_info == data;
}

int
proc_set_super(superblock *sb, void *data)
{
	int err = set_anon_super(sb, nullptr);
	if (!err)
		sb->fs_info = data;
	return err;
}

dentry *
proc_mount(fs_type *type, int flags, const char *, void *data)
{
	pid_namespace *ns;
	const char *options = nullptr;
	// The meaning of data depends on this flag: a namespace for an internal mount, option text for
	// a user's. An internal mount leaves options null, which the parser accepts as no change.
	if (u32(flags) & SB_KERNMOUNT) {
		ns = static_cast<pid_namespace *>(data);
	} else {
		ns = task_active_pid_ns(get_current());
		options = static_cast<const char *>(data);
		if (!ns_capable(&init_user_ns, CAP_SYS_ADMIN))
			return ERR_PTR<dentry>(-EPERM);
	}
	proc_ns_state *st = proc_ns_state_of(ns);
	if (!st)
		return ERR_PTR<dentry>(-ENOMEM);
	// The superblock comes back referenced and with its lock held, so each failure below must go
	// through deactivate_locked_super, which gives up both.
	superblock *sb = sget(type, proc_test_super, proc_set_super, flags, ns);
	if (IS_ERR(sb))
		return reinterpret_cast<dentry *>(sb);
	if (!proc_parse_options(options, st)) {
		deactivate_locked_super(sb);
		return ERR_PTR<dentry>(-EINVAL);
	}
	// No root means sget has just made this superblock; a shared one is already filled and must
	// not get a second root or a second pair of links.
	if (!sb->root) {
		int err = proc_fill_super(sb);
		if (err) {
			deactivate_locked_super(sb);
			return ERR_PTR<dentry>(err);
		}
		sb->flags |= SB_ACTIVE;
	}
	return dget(sb->root);
}

void
proc_kill_sb(superblock *sb)
{
	// The links' references go before kill_anon_super, which expects no dentry to be still in use.
	// The record itself stays on the list, so its options carry over to the namespace's next
	// mount.
	proc_ns_state *st = proc_ns_state_of(proc_sb_ns(sb));
	if (st) {
		dput(st->proc_self);
		dput(st->proc_thread_self);
		st->proc_self = st->proc_thread_self = nullptr;
	}
	kill_anon_super(sb);
}

fs_type proc_fs_type = {
	.name = "proc",
	.fs_flags = FS_USERNS_MOUNT | FS_USERNS_VISIBLE,
	.mount = proc_mount,
	.kill_sb = proc_kill_sb,
	.owner = nullptr,
	.next = nullptr,
	.supers = {},
};

} // namespace

int
proc_remount(superblock *sb, int *, char *data)
{
	(void)sync_filesystem(sb);
	proc_ns_state *st = proc_ns_state_of(proc_sb_ns(sb));
	return st && proc_parse_options(data, st) ? 0 : -EINVAL;
}

const inode_operations proc_self_inode_operations = {
	.follow_link = proc_self_follow_link,
	.readlink = proc_self_readlink,
	.put_link = proc_self_put_link,
};

const inode_operations proc_thread_self_inode_operations = {
	.follow_link = proc_thread_self_follow_link,
	.readlink = proc_thread_self_readlink,
	.put_link = proc_self_put_link,
};

// Finds the namespace's record or makes a zeroed one, with hide_pid and pid_gid 0; null means no
// memory. Inserting behind the static head leaves the list's start fixed.
proc_ns_state *
proc_ns_state_of(pid_namespace *ns)
{
	for (proc_ns_state *st = &init_proc_state; st; st = st->next)
		if (st->ns == ns)
			return st;
	auto *st = static_cast<proc_ns_state *>(kzalloc(sizeof(proc_ns_state), GFP_KERNEL));
	if (!st)
		return nullptr;
	st->ns = ns;
	st->next = init_proc_state.next;
	init_proc_state.next = st;
	return st;
}

int
proc_fill_super(superblock *sb)
{
	// Set on the superblock, so set-user-ID bits and execution are off for every mount of it,
	// whatever flags the mount asked for.
	sb->flags |= SB_NODIRATIME | SB_NOSUID | SB_NOEXEC;
	sb->blocksize = 1024;
	sb->blocksize_bits = 10;
	sb->magic = PROC_SUPER_MAGIC;
	sb->sops = &proc_sops;
	sb->time_gran = 1;

	inode *root_inode = proc_inode_for_entry(sb, pde_get(&proc_root));
	if (!root_inode) {
		printk(KERN_ERR "proc_fill_super: get root inode failed\n");
		return -ENOMEM;
	}
	// d_make_root drops the inode itself when it fails, so there is nothing to release here.
	sb->root = d_make_root(root_inode);
	if (!sb->root) {
		printk(KERN_ERR "proc_fill_super: allocate dentry failed\n");
		return -ENOMEM;
	}
	// Failures from here on leave the root, and perhaps one link, in place; proc_mount then
	// deactivates the superblock and proc_kill_sb drops what was stored.
	proc_ns_state *st = proc_ns_state_of(proc_sb_ns(sb));
	if (!st)
		return -ENOMEM;
	st->proc_self = proc_make_self_link(sb, "self", proc_self_inum, &proc_self_inode_operations);
	if (!st->proc_self) {
		printk(KERN_ERR "proc_fill_super: can't allocate /proc/self\n");
		return -ENOMEM;
	}
	st->proc_thread_self = proc_make_self_link(sb, "thread-self", proc_thread_self_inum,
						   &proc_thread_self_inode_operations);
	if (!st->proc_thread_self) {
		printk(KERN_ERR "proc_fill_super: can't allocate /proc/thread_self\n");
		return -ENOMEM;
	}
	return 0;
}

int
proc_mount_for_pid_ns(pid_namespace *ns)
{
	proc_ns_state *st = proc_ns_state_of(ns);
	if (!st)
		return -ENOMEM;
	// kern_mount_data sets SB_KERNMOUNT, which makes proc_mount read ns from data and skip the
	// capability check.
	vfsmount *m = kern_mount_data(&proc_fs_type, ns);
	if (IS_ERR(m))
		return int(PTR_ERR(m));
	st->proc_mnt = m;
	return 0;
}

// The process-identifier code asks for the internal mount when a namespace gets its init.
int
pid_ns_prepare_proc(pid_namespace *ns)
{
	return proc_mount_for_pid_ns(ns);
}

// A pure search, unlike proc_ns_state_of: null means either that the namespace has no record or
// that its internal mount has not been made.
vfsmount *
proc_mount_of_pid_ns(pid_namespace *ns)
{
	for (proc_ns_state *st = &init_proc_state; st; st = st->next)
		if (st->ns == ns)
			return st->proc_mnt;
	return nullptr;
}

__init void
proc_tty_driver_register_hook(tty_driver *)
{
}

void
proc_tty_driver_unregister_hook(tty_driver *)
{
}

__init void
proc_root_setup()
{
	// The inode cache and the root's operations come before registration, since the type can be
	// mounted as soon as it is registered. If registration fails, none of the entries below are
	// made.
	proc_inode_cache_setup();
	proc_root.proc_iops = &proc_root_inode_operations;
	proc_root.proc_fops = &proc_root_operations;
	if (register_filesystem(&proc_fs_type))
		return;
	if (proc_inum_alloc(&proc_self_inum) || proc_inum_alloc(&proc_thread_self_inum))
		printk(KERN_ERR "proc_root_setup: no inode numbers for the self links\n");
	(void)proc_symlink("mounts", nullptr, "self/mounts");
	proc_net_init();
	(void)proc_mkdir("sysvipc", nullptr);
	(void)proc_mkdir("fs", nullptr);
	(void)proc_mkdir("driver", nullptr);
	(void)proc_mkdir("fs/nfsd", nullptr);
	(void)proc_mkdir("bus", nullptr);
	proc_sys_init();
}

} // namespace kernel
