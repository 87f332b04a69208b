// devpts: the file-system type with its single instance, the mount options, the index
// allocator behind kernel.pty, and the slave nodes the pseudo-terminal driver creates.
//
// Layers: the kernel's own mount holds the instance for the whole run; user-space mounts
// reach the same superblock through mount_single, which remounts it with their options.
// Slave nodes are dentries of the root kept cached by one extra reference from creation to
// removal. Locks: allocated_ptys_lock around the allocator and kernel.pty.nr; the root
// directory's i_mutex around every change of its entries. Never both at once.
#include <kernel/cred/cred.h>
#include <kernel/device/cdev.h>
#include <kernel/errno.h>
#include <kernel/fs/dcache/dcache.h>
#include <kernel/fs/fs.h>
#include <kernel/fs/notify/fsnotify.h>
#include <kernel/fs/inode.h>
#include <kernel/fs/libfs.h>
#include <kernel/fs/mount.h>
#include <kernel/fs/seq_file.h>
#include <kernel/fs/stat.h>
#include <kernel/fs/super.h>
#include <kernel/init/initcall.h>
#include <kernel/locking/mutex.h>
#include <kernel/mm/gfp.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/printk/bug.h>
#include <kernel/printk/printk.h>
#include <kernel/sysctl/sysctl.h>
#include <kernel/sysctl/sysctl_registry.h>
#include <kernel/tty/devpts.h>
#include <lib/compiler.h>
#include <lib/err.h>
#include <lib/tree/idr.h>
#include <lib/string.h>
#include <lib/text/parser.h>
#include <lib/text/vsprintf.h>

namespace kernel {

int pty_limit = NR_UNIX98_PTY_MAX / 256;	// 4096
int pty_reserve = 1024;
int pty_count;

namespace {

constexpr u32 PTMX_DEV = MKDEV(5, 2);
constexpr u32 DEVPTS_ROOT_INO = 1;
constexpr u32 DEVPTS_FIRST_SLAVE_INO = 3;

const int pty_limit_min = 0;
const int pty_limit_max = 0x7fffffff;

const sysctl_table pty_table[] = {
	{.procname = "max", .data = &pty_limit, .maxlen = sizeof(int), .mode = 0644,
	 .child = nullptr, .handler = proc_dointvec_minmax, .poll = nullptr,
	 .extra1 = &pty_limit_min, .extra2 = &pty_limit_max},
	{.procname = "reserve", .data = &pty_reserve, .maxlen = sizeof(int), .mode = 0644,
	 .child = nullptr, .handler = proc_dointvec_minmax, .poll = nullptr,
	 .extra1 = &pty_limit_min, .extra2 = &pty_limit_max},
	{.procname = "nr", .data = &pty_count, .maxlen = sizeof(int), .mode = 0444,
	 .child = nullptr, .handler = proc_dointvec, .poll = nullptr, .extra1 = nullptr,
	 .extra2 = nullptr},
	{},
};

mutex allocated_ptys_lock = MUTEX_INITIALIZER(allocated_ptys_lock);
vfsmount *devpts_mnt;
sysctl_registration *pty_sysctl;

// The superblock's private record.
struct devpts_instance {
	ida allocated_ptys;
	devpts_mount_options mount_opts;
};

devpts_instance *
instance_of(superblock *sb)
{
	return static_cast<devpts_instance *>(sb->fs_info);
}

// With a single instance every master reaches the kernel's own superblock.
superblock *
pts_sb_from_inode(inode *)
{
	return devpts_mnt->sb;
}

// ---- Mount options ----

enum { opt_uid, opt_gid, opt_mode, opt_err };

const match_table_entry devpts_tokens[] = {
	{opt_uid, "uid=%u"},
	{opt_gid, "gid=%u"},
	{opt_mode, "mode=%o"},
	{opt_err, nullptr},
};

void
reset_options(devpts_mount_options *opts)
{
	opts->uid_set = false;
	opts->gid_set = false;
	opts->uid = 0;
	opts->gid = 0;
	opts->mode = DEVPTS_DEFAULT_MODE;
	opts->max = NR_UNIX98_PTY_MAX;
}

// Every option is reset first, so a mount without options brings back the defaults.
// data is cut into words in place.
int
parse_mount_options(char *data, devpts_mount_options *opts)
{
	reset_options(opts);
	char *p = data;
	while (p) {
		char *word = p;
		p = strchr(p, ',');
		if (p)
			*p++ = '\0';
		if (!*word)
			continue;
		match_arg args[MAX_OPT_ARGS];
		int value;
		switch (match_token(word, devpts_tokens, args)) {
		case opt_uid:
			if (match_int(&args[0], &value) || value == -1)
				return -EINVAL;
			opts->uid = u32(value);
			opts->uid_set = true;
			break;
		case opt_gid:
			if (match_int(&args[0], &value) || value == -1)
				return -EINVAL;
			opts->gid = u32(value);
			opts->gid_set = true;
			break;
		case opt_mode:
			if (match_octal(&args[0], &value))
				return -EINVAL;
			opts->mode = u16(value & 07777);
			break;
		default:
			printk(KERN_ERR "devpts: called with bogus options\n");
			return -EINVAL;
		}
	}
	return 0;
}

int
devpts_remount(superblock *sb, int *, char *data)
{
	return parse_mount_options(data, &instance_of(sb)->mount_opts);
}

int
devpts_show_options(seq_file *m, dentry *root)
{
	const devpts_mount_options *opts = &instance_of(root->sb)->mount_opts;
	if (opts->uid_set)
		seq_printf(m, ",uid=%u", opts->uid);
	if (opts->gid_set)
		seq_printf(m, ",gid=%u", opts->gid);
	seq_printf(m, ",mode=%03o", opts->mode);
	return 0;
}

const superblock_operations devpts_sops = {
	.statfs = simple_statfs,
	.remount_fs = devpts_remount,
	.show_options = devpts_show_options,
};

// ---- The superblock ----

int
devpts_fill_super(superblock *sb, void *, int)
{
	sb->blocksize = 1024;
	sb->blocksize_bits = 10;
	sb->magic = DEVPTS_SUPER_MAGIC;
	sb->sops = &devpts_sops;
	sb->time_gran = 1;

	auto *fsi = static_cast<devpts_instance *>(kzalloc(sizeof(devpts_instance), GFP_KERNEL));
	if (!fsi)
		return -ENOMEM;
	ida_init(&fsi->allocated_ptys);
	reset_options(&fsi->mount_opts);
	sb->fs_info = fsi;

	inode *root = new_inode(sb);
	if (!root)
		return -ENOMEM;
	root->ino = DEVPTS_ROOT_INO;
	root->atime = root->mtime = root->ctime = current_fs_time(sb);
	root->i_mode = S_IFDIR | 0755;
	root->iops = &simple_dir_inode_operations;
	root->fops = &simple_dir_operations;
	set_nlink(root, 2);
	sb->root = d_make_root(root);
	if (!sb->root) {
		printk(KERN_ERR "devpts: get root dentry failed\n");
		return -ENOMEM;
	}
	return 0;
}

dentry *
devpts_mount(fs_type *type, int flags, const char *, void *data)
{
	return mount_single(type, flags, data, devpts_fill_super);
}

void
devpts_kill_sb(superblock *sb)
{
	devpts_instance *fsi = instance_of(sb);
	kill_litter_super(sb);
	if (fsi)
		ida_destroy(&fsi->allocated_ptys);
	kfree(fsi);
}

fs_type devpts_fs_type = {
	.name = "devpts",
	.fs_flags = 0,
	.mount = devpts_mount,
	.kill_sb = devpts_kill_sb,
	.owner = nullptr,
	.next = nullptr,
	.supers = {},
};

// ---- Slave nodes ----

// The dentry naming a slave node; null when it has none left.
dentry *
slave_dentry(inode *pts_inode)
{
	return d_find_alias(pts_inode);
}

} // namespace

int
devpts_index_alloc(inode *ptmx_inode)
{
	devpts_instance *fsi = instance_of(pts_sb_from_inode(ptmx_inode));
	int index;
	for (;;) {
		if (!ida_pre_get(&fsi->allocated_ptys, GFP_KERNEL))
			return -ENOMEM;
		mutex_lock(&allocated_ptys_lock);
		if (pty_count >= pty_limit) {
			mutex_unlock(&allocated_ptys_lock);
			return -ENOSPC;
		}
		int err = ida_get_new_above(&fsi->allocated_ptys, 0, &index);
		if (err == -EAGAIN) {
			mutex_unlock(&allocated_ptys_lock);
			continue;
		}
		if (err) {
			mutex_unlock(&allocated_ptys_lock);
			return -EIO;
		}
		break;
	}
	if (index >= fsi->mount_opts.max) {
		ida_remove(&fsi->allocated_ptys, index);
		mutex_unlock(&allocated_ptys_lock);
		return -ENOSPC;
	}
	pty_count++;
	mutex_unlock(&allocated_ptys_lock);
	return index;
}

void
devpts_index_free(inode *ptmx_inode, int idx)
{
	devpts_instance *fsi = instance_of(pts_sb_from_inode(ptmx_inode));
	mutex_lock(&allocated_ptys_lock);
	ida_remove(&fsi->allocated_ptys, idx);
	pty_count--;
	mutex_unlock(&allocated_ptys_lock);
}

inode *
devpts_pty_inode_create(inode *ptmx_inode, u32 dev, int idx, void *priv)
{
	superblock *sb = pts_sb_from_inode(ptmx_inode);
	const devpts_mount_options *opts = &instance_of(sb)->mount_opts;
	inode *node = new_inode(sb);
	if (!node)
		return ERR_PTR<inode>(-ENOMEM);
	const cred *c = current_cred();
	node->ino = u32(idx) + DEVPTS_FIRST_SLAVE_INO;
	node->uid = opts->uid_set ? opts->uid : c->fs_uid;
	node->gid = opts->gid_set ? opts->gid : c->fs_gid;
	node->atime = node->mtime = node->ctime = current_fs_time(sb);
	init_special_inode(node, u16(S_IFCHR | opts->mode), dev);
	node->private_data = priv;

	char name[12];
	snprintf(name, sizeof name, "%d", idx);
	inode *dir = sb->root->inode;
	mutex_lock(&dir->i_mutex);
	dentry *d = d_alloc_name(sb->root, name);
	if (d) {
		d_add(d, node);		// d keeps its reference until removal
		(void)fsnotify(dir, FS_CREATE, node, FSNOTIFY_EVENT_INODE, d->d_name.name, 0);
	} else {
		iput(node);
		node = ERR_PTR<inode>(-ENOMEM);
	}
	mutex_unlock(&dir->i_mutex);
	return node;
}

void *
devpts_pty_priv(inode *pts_inode)
{
	if (pts_inode->rdev == PTMX_DEV) {
		warn_slowpath_null("fs/devpts/inode", __LINE__);
		return nullptr;
	}
	dentry *d = slave_dentry(pts_inode);
	if (!d)
		return nullptr;
	dput(d);
	return pts_inode->sb->magic == DEVPTS_SUPER_MAGIC ? pts_inode->private_data : nullptr;
}

void
devpts_pty_inode_remove(inode *pts_inode)
{
	if (pts_inode->rdev == PTMX_DEV) {
		warn_slowpath_null("fs/devpts/inode", __LINE__);
		return;
	}
	inode *dir = pts_inode->sb->root->inode;
	mutex_lock(&dir->i_mutex);
	dentry *d = slave_dentry(pts_inode);
	if (d) {
		drop_nlink(pts_inode);
		d_delete(d);
		dput(d);	// the reference kept since creation
		dput(d);	// the one just found
	}
	mutex_unlock(&dir->i_mutex);
}

void
devpts_sb_get(inode *ptmx_inode)
{
	atomic_inc(&pts_sb_from_inode(ptmx_inode)->active_count);
	ihold(ptmx_inode);
}

void
devpts_sb_put(inode *ptmx_inode)
{
	superblock *sb = pts_sb_from_inode(ptmx_inode);
	iput(ptmx_inode);
	deactivate_super(sb);
}

namespace {

__init int
init_devpts_fs()
{
	int err = register_filesystem(&devpts_fs_type);
	if (err)
		return err;
	pty_sysctl = register_sysctl("kernel/pty", pty_table);
	vfsmount *m = kern_mount_data(&devpts_fs_type, nullptr);
	if (IS_ERR(m)) {
		unregister_sysctl_table(pty_sysctl);
		pty_sysctl = nullptr;
		(void)unregister_filesystem(&devpts_fs_type);
		return int(PTR_ERR(m));
	}
	devpts_mnt = m;
	return 0;
}

} // namespace

device_initcall(init_devpts_fs);

} // namespace kernel
