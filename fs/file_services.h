// Services the open-file, descriptor and fs-context code calls while their owners may not be
// linked in yet: mounts, the name walk and the permission model. Each is referenced weakly
// and tested before the call; the comment says what happens without it.
#pragma once

#include <kernel/dcache.h>
#include <kernel/fs.h>
#include <kernel/types.h>
#include <kernel/user_ptr.h>

namespace kernel {

struct vfsmount;
struct path_name;
struct open_request;
struct inode;

// Mounts: without them a path holds only its dentry reference and every mount is writable.
[[gnu::weak]] vfsmount *mntget(vfsmount *m);
[[gnu::weak]] void mntput(vfsmount *m);
[[gnu::weak]] int mnt_want_write(vfsmount *m);
[[gnu::weak]] void mnt_drop_write(vfsmount *m);

// The permission model: without it nothing refuses access.
[[gnu::weak]] int inode_permission(inode *node, int mask);

// The name walk: without it nothing is opened or looked up by name (-ENOSYS).
[[gnu::weak]] path_name *path_name_from_user(user_ptr<const char> name);
[[gnu::weak]] path_name *path_name_from_kernel(const char *name);
[[gnu::weak]] void path_name_release(path_name *name);
[[gnu::weak]] int user_path_at(int dfd, user_ptr<const char> name, unsigned flags, path *result);

inline void
path_refs_get(const path *p)
{
	(void)dget(p->dentry);
	if (p->mnt && mntget)
		(void)mntget(p->mnt);
}

inline void
path_refs_put(const path *p)
{
	dput(p->dentry);
	if (p->mnt && mntput)
		mntput(p->mnt);
}

} // namespace kernel
