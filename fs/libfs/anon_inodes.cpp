// Anonymous inodes: private inodes with no file type and no name in any directory, the
// internal "anon_inodefs" mount whose one shared inode event files are opened on, and the
// files made on that inode.
#include <kernel/cred/cred.h>
#include <kernel/errno.h>
#include <kernel/file/fdtable.h>
#include <kernel/file/file.h>
#include <kernel/fs/dcache/d_path.h>
#include <kernel/fs/dcache/dcache.h>
#include <kernel/fs/inode.h>
#include <kernel/fs/libfs.h>
#include <kernel/fs/mount.h>
#include <kernel/fs/namei.h>
#include <kernel/fs/super.h>
#include <kernel/init/initcall.h>
#include <kernel/module/module_ref.h>
#include <kernel/printk/panic.h>
#include <lib/compiler.h>
#include <lib/err.h>
#include <lib/string.h>
#include <uapi/fs/fcntl.h>
#include <uapi/fs/magic.h>

namespace kernel {

inode *anon_inode_inode;
dentry *anon_inode_root;

namespace {

vfsmount *anon_inode_mnt;

// Anonymous pages are never written back, so marking one dirty does nothing.
int
anon_set_page_dirty(page *)
{
	return 0;
}

const mapping_operations anon_mapping_ops = {
	.set_page_dirty = anon_set_page_dirty,
};

// "anon_inode:<name>" at the end of the buffer.
char *
anonfs_dname(dentry *d, char *buffer, int length)
{
	return dname_printf(d, buffer, length, "anon_inode:%s", d->d_name.name);
}

const dentry_operations anon_inodefs_dentry_operations = {
	.dname = anonfs_dname,
};

dentry *
anonfs_mount(fs_type *type, int, const char *, void *)
{
	return mount_pseudo(type, "anon_inode:", nullptr, &anon_inodefs_dentry_operations,
			    ANON_INODE_FS_MAGIC);
}

fs_type anon_inode_fs_type = {
	.name = "anon_inodefs",
	.fs_flags = 0,
	.mount = anonfs_mount,
	.kill_sb = kill_anon_super,
	.owner = nullptr,
	.next = nullptr,
	.supers = {},
};

} // namespace

__init inode *
alloc_anon_inode(superblock *sb)
{
	inode *node = inode_new_unlisted(sb);
	if (!node)
		return ERR_PTR<inode>(-ENOMEM);
	node->ino = get_next_ino();
	node->mapping->a_ops = &anon_mapping_ops;
	// Marked dirty for good so that it never lands on a writeback list.
	node->state = inode_state::dirty_all;
	node->i_mode = 0600;
	const cred *c = current_cred();
	node->uid = c->fs_uid;
	node->gid = c->fs_gid;
	node->flags |= inode_flag::private_;
	timespec now = current_fs_time(sb);
	node->atime = node->mtime = node->ctime = now;
	return node;
}

namespace {

__init int
anonfs_setup()
{
	vfsmount *m = kern_mount_data(&anon_inode_fs_type, nullptr);
	if (IS_ERR(m))
		panic("anon_inode_init() kernel mount failed (%ld)\n", PTR_ERR(m));
	inode *node = alloc_anon_inode(m->sb);
	if (IS_ERR(node))
		panic("anon_inode_init() inode allocation failed (%ld)\n", PTR_ERR(node));
	anon_inode_mnt = m;
	anon_inode_root = m->root;
	anon_inode_inode = node;
	return 0;
}

} // namespace

fs_initcall(anonfs_setup);

file *
anon_inode_getfile(const char *name, const file_operations *fops, void *priv, u32 flags)
{
	if (!anon_inode_inode)
		return ERR_PTR<file>(-ENODEV);
	if (!try_module_get(fops->owner))
		return ERR_PTR<file>(-ENOENT);
	const hashed_name qname = {0, u32(strlen(name)), name};
	dentry *d = d_alloc_pseudo(anon_inode_mnt->sb, &qname);
	if (!d) {
		module_put(fops->owner);
		return ERR_PTR<file>(-ENOMEM);
	}
	ihold(anon_inode_inode);
	d_instantiate(d, anon_inode_inode);
	// alloc_file takes over the dentry and mount references.
	const path p = {mntget(anon_inode_mnt), d};
	const u32 mode = ((flags + 1) & O_ACCMODE) | (flags & mode_no_notify);
	file *f = alloc_file(&p, mode, fops);
	if (IS_ERR(f)) {
		path_put(&p);
		module_put(fops->owner);
		return f;
	}
	f->mapping = anon_inode_inode->mapping;
	f->flags = flags & (O_ACCMODE | O_NONBLOCK);
	f->private_data = priv;
	return f;
}

int
anon_inode_getfd(const char *name, const file_operations *fops, void *priv, u32 flags)
{
	const int fd = get_unused_fd_flags(flags);
	if (fd < 0)
		return fd;
	file *f = anon_inode_getfile(name, fops, priv, flags);
	if (IS_ERR(f)) {
		put_unused_fd(unsigned(fd));
		return int(PTR_ERR(f));
	}
	fd_install(unsigned(fd), f);
	return fd;
}

} // namespace kernel
