// For the in-kernel tests of the file-system core: a private ramfs instance, mounted the
// way the kernel-mount path does it and killed at the end of the case, and names made the
// way path lookup and the name operations make them (a dentry allocated under the parent,
// offered to the directory's lookup, then created through the inode operations).
#pragma once

#include <kernel/errno.h>
#include <kernel/file/file.h>
#include <kernel/fs/dcache/dcache.h>
#include <kernel/fs/inode.h>
#include <kernel/fs/super.h>
#include <kernel/fstypes/ramfs.h>
#include <lib/err.h>

namespace kernel {

// A regular-file inode of sb that no name refers to yet (one reference, unhashed).
inline inode *
ramfs_inode_create_for_test(superblock *sb)
{
	return ramfs_inode_create(sb, nullptr, S_IFREG | 0644, 0);
}

struct ramfs_mount_fixture {
	fs_type *type = nullptr;
	dentry *root = nullptr;
	superblock *sb = nullptr;
	long error = 0;

	explicit ramfs_mount_fixture(const char *options = nullptr)
	{
		type = get_fs_type("ramfs");
		if (!type) {
			error = -ENODEV;
			return;
		}
		root = fs_type_mount_root(type, 0, "ramfs", const_cast<char *>(options));
		if (IS_ERR(root)) {
			error = PTR_ERR(root);
			root = nullptr;
			return;
		}
		sb = root->sb;
	}

	~ramfs_mount_fixture()
	{
		if (sb) {
			// A kernel thread's last fput releases its file from a work item a tick
			// later: the files of this instance go before the instance does.
			fput_deferred_flush();
			dput(root);
			deactivate_super(sb);
		}
		if (type)
			put_filesystem(type);
	}

	// The cached entry of name under dir (referenced), or a new negative one that the
	// directory's lookup has hashed.
	static dentry *
	lookup(dentry *dir, const char *name)
	{
		hashed_name q = {0, 0, name};
		while (name[q.len])
			q.len++;
		q.hash = full_name_hash(name, q.len);
		dentry *d = d_lookup(dir, &q);
		if (d)
			return d;
		d = d_alloc_name(dir, name);
		if (d)
			(void)dir->inode->iops->lookup(dir->inode, d, 0);
		return d;
	}

	// A new regular file or directory; returns the entry with the lookup's reference, which
	// the caller drops (the file system's pin keeps the name cached).
	static dentry *
	create(dentry *dir, const char *name, u16 mode = S_IFREG | 0644)
	{
		dentry *d = lookup(dir, name);
		if (!d)
			return nullptr;
		const inode_operations *ops = dir->inode->iops;
		int err = S_ISDIR(mode) ? ops->mkdir(dir->inode, d, mode & 07777)
					: ops->create(dir->inode, d, mode & 07777, false);
		if (err) {
			dput(d);
			return nullptr;
		}
		return d;
	}
};

} // namespace kernel
