// The UNIX name space: the table of every UNIX sock (256 buckets of bound socks, 256 of
// unbound ones), the address check, explicit and automatic binding, and the lookup of a
// destination by name. A bound sock sits in bucket (abstract hash XOR type) or (inode
// number AND 255) of its node; /proc/net/unix shows the table in that order.
#include <kernel/checksum.h>
#include <kernel/errno.h>
#include <kernel/file/fs_struct.h>
#include <kernel/fs/attr.h>
#include <kernel/fs/dcache/dcache.h>
#include <kernel/fs/inode.h>
#include <kernel/fs/mount.h>
#include <kernel/fs/name_ops.h>
#include <kernel/fs/namei.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/printk/printk.h>
#include <kernel/sched/cond_resched.h>
#include <lib/err.h>
#include <lib/string.h>
#include <lib/text/vsprintf.h>
#include <uapi/fs/stat.h>

#include "af_unix.h"
#include "unix_internal.h"

namespace kernel {

hlist_head unix_name_table[2 * UNIX_HASH_SIZE];
atomic_t unix_socket_count;

namespace {

constexpr unsigned AUTONAME_SPACE = 0x100000;	// five hex digits
constexpr int AUTONAME_LEN = 2 + 1 + 5;
unsigned unix_autoname_counter = 1;

unsigned
unix_unbound_bucket(const struct sock *sk)
{
	u32 p = u32(reinterpret_cast<uintptr_t>(sk));
	u32 q = p ^ (p >> 16);
	return UNIX_HASH_SIZE + ((q ^ (q >> 8)) & (UNIX_HASH_SIZE - 1));
}

unsigned
unix_abstract_hash(const sockaddr_un *addr, int len)
{
	u32 c = csum_fold(csum_partial(addr, size_t(len), 0));
	return (c ^ (c >> 8)) & (UNIX_HASH_SIZE - 1);
}

void
unix_table_insert(struct sock *sk, unsigned bucket)
{
	if (!hlist_unhashed(&sk->common.node))
		printk(KERN_WARNING "WARNING: at net/unix/af_unix: sock %p already hashed\n", sk);
	hlist_add_head(&sk->common.node, &unix_name_table[bucket]);
	sock_hold(sk);
}

// Moves a sock from its unbound bucket to the bucket of its new name.
void
unix_table_rehash(struct sock *sk, unix_bound_address *addr, unsigned bucket)
{
	hlist_del_init(&sk->common.node);
	atomic_sub_return(1, &sk->common.refcnt);	// the caller holds another
	unix_sk(sk)->addr = addr;
	unix_table_insert(sk, bucket);
}

struct sock *
unix_lookup_abstract(const sockaddr_un *name, int len, int type, unsigned hash)
{
	hlist_node *pos;
	hlist_for_each(pos, &unix_name_table[hash ^ unsigned(type)]) {
		struct sock *s = hlist_entry(pos, sock, common.node);
		unix_bound_address *addr = unix_sk(s)->addr;
		if (addr->len == len && !memcmp(addr->name, name, size_t(len)))
			return s;
	}
	return nullptr;
}

struct sock *
unix_lookup_inode(const inode *node)
{
	hlist_node *pos;
	hlist_for_each(pos, &unix_name_table[node->ino & (UNIX_HASH_SIZE - 1)]) {
		struct sock *s = hlist_entry(pos, sock, common.node);
		dentry *d = unix_sk(s)->path.dentry;
		if (d && d->inode == node)
			return s;
	}
	return nullptr;
}

unix_bound_address *
unix_address_alloc(int len)
{
	auto *addr = static_cast<unix_bound_address *>(
		kzalloc(sizeof(unix_bound_address) + size_t(len), GFP_KERNEL));
	if (addr)
		atomic_set(&addr->refcnt, 1);
	return addr;
}

// Makes the socket node of a file-system name: 0, or the error (EEXIST as EADDRINUSE).
int
unix_mknod(socket *sock, dentry *d, path *parent, path *result)
{
	u16 mode = u16(S_IFSOCK | (socket_inode(sock)->i_mode & ~current_umask() & 0777));
	int err = vfs_mknod(parent->dentry->inode, d, mode, 0);
	if (err)
		return err == -EEXIST ? -EADDRINUSE : err;
	result->mnt = mntget(parent->mnt);
	result->dentry = dget(d);
	return 0;
}

int
unix_bind_locked(socket *sock, sockaddr_un *sunaddr, int len, unsigned hash, dentry *d,
		 path *parent)
{
	struct sock *sk = sock->sk;
	unix_bound_address *addr = unix_address_alloc(len);
	if (!addr)
		return -ENOMEM;
	memcpy(addr->name, sunaddr, size_t(len));
	addr->len = len;
	addr->hash = hash ^ unsigned(sk->type);
	unsigned bucket = addr->hash;
	if (!d) {
		if (unix_lookup_abstract(sunaddr, len, sk->type, hash)) {
			kfree(addr);
			return -EADDRINUSE;
		}
	} else {
		int err = unix_mknod(sock, d, parent, &unix_sk(sk)->path);
		if (err) {
			kfree(addr);
			return err;
		}
		addr->hash = UNIX_HASH_FS;
		bucket = unix_sk(sk)->path.dentry->inode->ino & (UNIX_HASH_SIZE - 1);
	}
	unix_table_rehash(sk, addr, bucket);
	return 0;
}

} // namespace

void
unix_table_insert_unbound(struct sock *sk)
{
	unix_table_insert(sk, unix_unbound_bucket(sk));
}

void
unix_table_remove(struct sock *sk)
{
	if (hlist_unhashed(&sk->common.node))
		return;
	hlist_del_init(&sk->common.node);
	if (atomic_dec_and_test(&sk->common.refcnt))
		printk(KERN_WARNING "WARNING: at include/net/sock: the table held the last "
				    "reference of %p\n", sk);
}

void
unix_address_put(unix_bound_address *addr)
{
	if (addr && atomic_dec_and_test(&addr->refcnt))
		kfree(addr);
}

int
unix_name_check(sockaddr_un *addr, int len, unsigned *hash)
{
	if (!addr || len <= int(sizeof(u16)) || len > int(sizeof(sockaddr_un)) ||
	    addr->sun_family != AF_UNIX)
		return -EINVAL;
	if (addr->sun_path[0]) {
		// The copy has room beyond the 110 bytes, so the terminator always fits.
		reinterpret_cast<char *>(addr)[len] = 0;
		return int(sizeof(u16) + strlen(addr->sun_path) + 1);
	}
	*hash = unix_abstract_hash(addr, len);
	return len;
}

int
unix_bind_automatic(socket *sock)
{
	struct sock *sk = sock->sk;
	unix_sock *u = unix_sk(sk);
	if (mutex_lock_interruptible(&u->readlock))
		return -EINTR;
	int err = 0;
	if (u->addr)
		goto out;
	{
		unix_bound_address *addr = unix_address_alloc(int(sizeof(u16) + 16));
		err = -ENOMEM;
		if (!addr)
			goto out;
		addr->name->sun_family = AF_UNIX;
		for (unsigned tried = 0;; tried++) {
			if (tried == AUTONAME_SPACE) {
				kfree(addr);
				err = -ENOSPC;
				goto out;
			}
			snprintf(addr->name->sun_path + 1, 6, "%05x", unix_autoname_counter);
			addr->len = AUTONAME_LEN;
			addr->hash = unix_abstract_hash(addr->name, AUTONAME_LEN);
			unix_autoname_counter = (unix_autoname_counter + 1) & (AUTONAME_SPACE - 1);
			if (!unix_lookup_abstract(addr->name, AUTONAME_LEN, sk->type, addr->hash))
				break;
			(void)_cond_resched();
		}
		addr->hash ^= unsigned(sk->type);
		unix_table_rehash(sk, addr, addr->hash);
		err = 0;
	}
out:
	mutex_unlock(&u->readlock);
	return err;
}

int
unix_bind(socket *sock, sockaddr *uaddr, int len)
{
	auto *sunaddr = reinterpret_cast<sockaddr_un *>(uaddr);
	if (len < int(sizeof(u16)) || sunaddr->sun_family != AF_UNIX)
		return -EINVAL;
	if (len == int(sizeof(u16)))
		return unix_bind_automatic(sock);
	unsigned hash = 0;
	int err = unix_name_check(sunaddr, len, &hash);
	if (err < 0)
		return err;
	len = err;

	path parent = {};
	dentry *d = nullptr;
	int path_err = 0;
	if (sunaddr->sun_path[0]) {
		d = kern_path_create(AT_FDCWD, sunaddr->sun_path, &parent, 0);
		if (IS_ERR(d)) {
			path_err = PTR_ERR(d);
			d = nullptr;
		}
	}
	unix_sock *u = unix_sk(sock->sk);
	if (mutex_lock_interruptible(&u->readlock)) {
		err = -EINTR;
	} else {
		if (u->addr)
			err = -EINVAL;
		else if (path_err)
			err = path_err == -EEXIST ? -EADDRINUSE : path_err;
		else
			err = unix_bind_locked(sock, sunaddr, len, hash, d, &parent);
		mutex_unlock(&u->readlock);
	}
	if (d)
		done_path_create(&parent, d);
	return err;
}

struct sock *
unix_find_peer(net_namespace *, sockaddr_un *sunaddr, int len, int type, unsigned hash,
	       int *err)
{
	if (!sunaddr->sun_path[0]) {
		struct sock *s = unix_lookup_abstract(sunaddr, len, type, hash);
		if (!s) {
			*err = -ECONNREFUSED;
			return nullptr;
		}
		sock_hold(s);
		return s;
	}
	path p;
	int e = kern_path(sunaddr->sun_path, WALK_FOLLOW, &p);
	if (e) {
		*err = e;
		return nullptr;
	}
	inode *node = p.dentry->inode;
	struct sock *s = nullptr;
	e = inode_permission(node, MAY_WRITE);
	if (!e) {
		s = S_ISSOCK(node->i_mode) ? unix_lookup_inode(node) : nullptr;
		if (!s)
			e = -ECONNREFUSED;
	}
	if (s) {
		sock_hold(s);
		if (s->type == type)
			touch_atime(&p);
		else {
			sock_put(s);
			s = nullptr;
			e = -EPROTOTYPE;
		}
	}
	path_put(&p);
	*err = e;
	return s;
}

} // namespace kernel
