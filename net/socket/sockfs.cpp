// sockfs: the internal file system whose inodes are sockets. Each object of the
// "sock_inode_cache" is a socket_node, a socket followed by its inode, so the two reach
// each other at a fixed distance; the socket's wait record is allocated beside it and
// freed after a grace period, since wake-ups may still walk it. Socket files are named
// "socket:[<inode number>]"; the dentry's own name is the protocol's, which the attribute
// "system.sockprotoname" shows.
#include <kernel/container_of.h>
#include <kernel/cred/cred.h>
#include <kernel/errno.h>
#include <kernel/fs/dcache/d_path.h>
#include <kernel/fs/dcache/dcache.h>
#include <kernel/fs/inode.h>
#include <kernel/fs/libfs.h>
#include <kernel/fs/mount.h>
#include <kernel/fs/super.h>
#include <kernel/locking/rcu_head.h>
#include <kernel/mm/slab/kmem_cache.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/net/core/socket.h>
#include <lib/compiler.h>
#include <lib/err.h>
#include <lib/string.h>
#include <uapi/fs/magic.h>
#include <uapi/fs/stat.h>

#include "socket_internal.h"

namespace kernel {

namespace {

struct socket_node {
	struct socket socket;
	struct inode vfs_inode;
};

kmem_cache *sock_inode_cachep;
vfsmount *sock_mnt;

constexpr char sockprotoname_xattr[] = "system.sockprotoname";
constexpr size_t sockprotoname_len = sizeof(sockprotoname_xattr) - 1;

void
sock_inode_init_once(void *object)
{
	inode_init_once(&static_cast<socket_node *>(object)->vfs_inode);
}

inode *
sockfs_alloc_socket(superblock *)
{
	auto *node = static_cast<socket_node *>(kmem_cache_alloc(sock_inode_cachep, GFP_KERNEL));
	if (!node)
		return nullptr;
	auto *wq = static_cast<socket_waitq *>(kmalloc(sizeof(socket_waitq), GFP_KERNEL));
	if (!wq) {
		kmem_cache_free(sock_inode_cachep, node);
		return nullptr;
	}
	init_waitqueue_head(&wq->wait);
	wq->fasync_list = nullptr;
	node->socket = {};
	node->socket.state = SS_UNCONNECTED;
	node->socket.wq = wq;
	return &node->vfs_inode;
}

void
socket_waitq_free_rcu(rcu_head *head)
{
	kfree(container_of(head, socket_waitq, rcu));
}

void
sockfs_free_socket(inode *node)
{
	socket_node *sn = container_of(node, socket_node, vfs_inode);
	call_rcu(&sn->socket.wq->rcu, socket_waitq_free_rcu);
	kmem_cache_free(sock_inode_cachep, sn);
}

const superblock_operations sockfs_ops = {
	.alloc_inode = sockfs_alloc_socket,
	.destroy_inode = sockfs_free_socket,
	.statfs = simple_statfs,
};

char *
sockfs_dname(dentry *d, char *buffer, int length)
{
	return dname_printf(d, buffer, length, "socket:[%lu]",
			    static_cast<unsigned long>(d->inode->ino));
}

const dentry_operations sockfs_dentry_operations = {
	.dname = sockfs_dname,
};

long
sockfs_getxattr(dentry *d, const char *name, void *value, size_t size)
{
	if (strncmp(name, sockprotoname_xattr, sockprotoname_len) != 0)
		return -ENODATA;
	const size_t len = d->d_name.len + 1;
	if (value) {
		if (size < len)
			return -ERANGE;
		memcpy(value, d->d_name.name, len);
	}
	return long(len);
}

long
sockfs_listxattr(dentry *, char *list, size_t size)
{
	constexpr size_t len = sizeof(sockprotoname_xattr);
	if (list) {
		if (size < len)
			return -ERANGE;
		memcpy(list, sockprotoname_xattr, len);
	}
	return long(len);
}

const inode_operations sockfs_inode_ops = {
	.getxattr = sockfs_getxattr,
	.listxattr = sockfs_listxattr,
};

dentry *
sockfs_mount(fs_type *type, int, const char *, void *)
{
	return mount_pseudo(type, "socket:", &sockfs_ops, &sockfs_dentry_operations,
			    SOCKFS_MAGIC);
}

fs_type sock_fs_type = {
	.name = "sockfs",
	.fs_flags = 0,
	.mount = sockfs_mount,
	.kill_sb = kill_anon_super,
	.owner = nullptr,
	.next = nullptr,
	.supers = {},
};

} // namespace

inode *
socket_inode(socket *sock)
{
	return &container_of(sock, socket_node, socket)->vfs_inode;
}

socket *
inode_socket(inode *node)
{
	return &container_of(node, socket_node, vfs_inode)->socket;
}

socket *
sock_alloc()
{
	if (!sock_mnt)
		return nullptr;
	inode *node = inode_new_unlisted(sock_mnt->sb);
	if (!node)
		return nullptr;
	node->ino = get_next_ino();
	node->i_mode = S_IFSOCK | 0777;
	const cred *c = current_cred();
	node->uid = c->fs_uid;
	node->gid = c->fs_gid;
	node->iops = &sockfs_inode_ops;
	node->fops = &socket_file_operations;
	// Never written back: dirty for good, like every inode of a pseudo file system.
	node->state = inode_state::dirty_all;
	return inode_socket(node);
}

vfsmount *
sockfs_mount_get()
{
	return sock_mnt;
}

__init int
sockfs_setup()
{
	sock_inode_cachep = kmem_cache_create("sock_inode_cache", sizeof(socket_node), 0,
					      CACHE_FLAG_LINE_ALIGN | CACHE_FLAG_RECLAIMABLE |
						      CACHE_FLAG_SPREAD,
					      sock_inode_init_once);
	if (!sock_inode_cachep)
		return -ENOMEM;
	int err = register_filesystem(&sock_fs_type);
	if (err)
		return err;
	vfsmount *m = kern_mount_data(&sock_fs_type, nullptr);
	if (IS_ERR(m)) {
		(void)unregister_filesystem(&sock_fs_type);
		return int(PTR_ERR(m));
	}
	sock_mnt = m;
	return 0;
}

} // namespace kernel
