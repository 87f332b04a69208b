// For the path-lookup and name-operation tests: a ramfs mounted as "/" (and as the working
// directory) for the length of a case, names given to the system calls as user pointers,
// regular files made with their parent directories, and symlinks whose bodies are fixed
// strings.
#pragma once

#include <kernel/errno.h>
#include <kernel/file/fs_struct.h>
#include <kernel/fs/dcache/dcache.h>
#include <kernel/fs/inode.h>
#include <kernel/fs/mount.h>
#include <kernel/fs/name_ops.h>
#include <kernel/fs/namei.h>
#include <kernel/fstypes/ramfs.h>
#include <kernel/sched/sched.h>
#include <kernel/uaccess/user_ptr.h>
#include <ktest/fs_test_fixture.h>
#include <lib/err.h>

namespace kernel {

inline user_ptr<const char>
uname(const char *text)
{
	return user_ptr<const char>(reinterpret_cast<uintptr_t>(text));
}

// A regular file at the absolute name, with every directory before it made first (those
// that exist already are kept).
inline void
file_with_parents(const char *name)
{
	char prefix[128] = {'/'};
	for (size_t i = 1; name[i] && i < sizeof prefix; i++) {
		if (name[i] == '/') {
			prefix[i] = '\0';
			(void)sys_mkdir(uname(prefix), 0755);
		}
		prefix[i] = name[i];
	}
	(void)sys_mknod(uname(name), S_IFREG | 0644, 0);
}

inline void *
fixed_link_follow(dentry *d, path_walk_state *walk)
{
	walk->saved_links[walk->depth] = d->inode->private_data;
	return nullptr;
}

inline const inode_operations fixed_link_operations = {
	.follow_link = fixed_link_follow,
	.readlink = generic_readlink,
};

// The case's task gets the ramfs as root and working directory (and no umask); the
// previous ones come back at the end.
struct namei_fixture {
	ramfs_mount_fixture fs;
	vfsmount *mnt = nullptr;
	fs_struct *context = get_current()->fs;
	path saved_root = {}, saved_pwd = {};
	u32 saved_umask = 0;

	namei_fixture()
	{
		if (!fs.root || !context)
			return;
		mnt = mount_create_root(fs.root, "ramfs");
		if (!mnt)
			return;
		saved_root = context->root;
		saved_pwd = context->pwd;
		saved_umask = context->umask;
		hold(&saved_root);
		hold(&saved_pwd);
		path root = {mnt, fs.root};
		fs_set_root(context, &root);
		fs_set_pwd(context, &root);
		context->umask = 0;
	}

	~namei_fixture()
	{
		if (!mnt)
			return;
		fs_set_root(context, &saved_root);
		fs_set_pwd(context, &saved_pwd);
		context->umask = saved_umask;
		release(&saved_root);
		release(&saved_pwd);
		mntput(mnt);
	}

	static void hold(const path *p)
	{
		if (p->dentry)
			path_get(p);
	}
	static void release(const path *p)
	{
		if (p->dentry)
			path_put(p);
	}

	bool ready() const { return mnt; }

	// A symlink at name whose body is the (static) text; 0 or an error.
	static int
	link(const char *name, const char *body, u32 owner = 0)
	{
		path parent;
		dentry *d = kern_path_create(AT_FDCWD, name, &parent, 0);
		if (IS_ERR(d))
			return int(PTR_ERR(d));
		inode *node = ramfs_inode_create(parent.dentry->sb, parent.dentry->inode,
						 S_IFLNK | 0777, 0);
		int err = node ? 0 : -ENOMEM;
		if (node) {
			node->iops = &fixed_link_operations;
			node->private_data = const_cast<char *>(body);
			node->uid = owner;
			d_instantiate(d, node);
			dget(d);	// ramfs keeps every name pinned until unlink
		}
		done_path_create(&parent, d);
		return err;
	}

	// The dentry a lookup reaches (the tree pins it), or the error as a pointer.
	static dentry *
	at(const char *name, unsigned flags = WALK_FOLLOW)
	{
		path p;
		int err = kern_path(name, flags, &p);
		if (err)
			return ERR_PTR<dentry>(err);
		dentry *d = p.dentry;
		path_put(&p);
		return d;
	}

	static long
	walk_error(const char *name, unsigned flags = WALK_FOLLOW)
	{
		dentry *d = at(name, flags);
		return IS_ERR(d) ? PTR_ERR(d) : 0;
	}

	static inode *
	node_of(const char *name)
	{
		dentry *d = at(name, 0);
		return IS_ERR(d) ? nullptr : d->inode;
	}
};

} // namespace kernel
