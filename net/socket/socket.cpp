// The protocol-independent top of the network stack: the table of families, the creation
// and release of sockets, and the synchronous send and receive through a socket's
// operations with the per-call record families may use.
//
// The family table is read without a lock: a creator takes an entry and then a reference
// on its owner, and sock_unregister waits for a grace period after emptying a slot.
// Writers are serialised by net_family_lock.
#include <kernel/errno.h>
#include <kernel/fs/inode.h>
#include <kernel/file/read_write.h>
#include <kernel/locking/rcu_sync.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/locking/spinlock.h>
#include <kernel/module/kmod.h>
#include <kernel/module/module_ref.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/core/socket.h>
#include <kernel/printk/printk.h>
#include <lib/ratelimit.h>
#include <kernel/sched/task_ident.h>
#include <kernel/sched/task_state.h>
#include <kernel/time/jiffies.h>
#include <uapi/net/sockaddr.h>

#include "socket_internal.h"

namespace kernel {

namespace {

spinlock net_family_lock;
const proto_family *net_families[NPROTO];

void
socket_create_fail(socket *sock)
{
	sock->ops = nullptr;
	sock_release(sock);
}

void
warn_obsolete_inet_packet()
{
	static bool warned;
	if (warned)
		return;
	warned = true;
	printk(KERN_INFO "%s uses obsolete (PF_INET,SOCK_PACKET)\n", task_comm(get_current()));
}

// The family's entry with its owner held, asking for the module once when it is missing.
const proto_family *
family_get(int family)
{
	if (!rcu_dereference(net_families[family]))
		(void)__request_module(true, "net-pf-%d", family);
	rcu_read_lock();
	const proto_family *pf = rcu_dereference(net_families[family]);
	if (pf && !try_module_get(pf->owner))
		pf = nullptr;
	rcu_read_unlock();
	return pf;
}

} // namespace

bool
socket_net_ratelimit()
{
	static rate_limit_state state = {5 * int(HZ), 10, 0, 0, 0};
	return ___ratelimit(&state, "net_ratelimit");
}

int
sock_register(const proto_family *ops)
{
	// A negative number would index before the table: refused like one past it.
	if (ops->family < 0 || ops->family >= NPROTO) {
		printk(KERN_CRIT "protocol %d >= NPROTO(%d)\n", ops->family, NPROTO);
		return -ENOBUFS;
	}
	{
		spin_guard guard(&net_family_lock);
		if (net_families[ops->family])
			return -EEXIST;
		rcu_assign_pointer(net_families[ops->family], ops);
	}
	printk(KERN_INFO "NET: Registered protocol family %d\n", ops->family);
	return 0;
}

void
sock_unregister(int family)
{
	if (family < 0 || family >= NPROTO)
		__builtin_trap();
	{
		spin_guard guard(&net_family_lock);
		rcu_assign_pointer(net_families[family], static_cast<const proto_family *>(nullptr));
	}
	synchronize_rcu();
	printk(KERN_INFO "NET: Unregistered protocol family %d\n", family);
}

int
__sock_create(net_namespace *net, int family, int type, int protocol, socket **res, int kern)
{
	if (family < 0 || family >= NPROTO)
		return -EAFNOSUPPORT;
	if (type < 0 || type >= SOCK_MAX)
		return -EINVAL;
	if (family == int(AF_INET) && type == SOCK_PACKET) {
		warn_obsolete_inet_packet();
		family = AF_PACKET;
	}
	socket *sock = sock_alloc();
	if (!sock) {
		if (socket_net_ratelimit())
			printk(KERN_WARNING "socket: no more sockets\n");
		return -ENFILE;
	}
	sock->type = u16(type);

	const proto_family *pf = family_get(family);
	if (!pf) {
		sock_release(sock);
		return -EAFNOSUPPORT;
	}
	int err = pf->create(net, sock, protocol, kern);
	if (err < 0) {
		module_put(pf->owner);
		socket_create_fail(sock);
		return err;
	}
	if (!sock->ops || !try_module_get(sock->ops->owner)) {
		module_put(pf->owner);
		socket_create_fail(sock);
		return -EAFNOSUPPORT;
	}
	// The ops' reference keeps the code from here on.
	module_put(pf->owner);
	*res = sock;
	return 0;
}

int
sock_create(int family, int type, int protocol, socket **res)
{
	// There is one network namespace, so every task's is the initial one.
	return __sock_create(&init_net, family, type, protocol, res, 0);
}

int
sock_create_kern(int family, int type, int protocol, socket **res)
{
	return __sock_create(&init_net, family, type, protocol, res, 1);
}

int
sock_create_lite(int, int type, int, socket **res)
{
	socket *sock = sock_alloc();
	if (!sock) {
		*res = nullptr;
		return -ENOMEM;
	}
	sock->type = u16(type);
	*res = sock;
	return 0;
}

void
sock_release(socket *sock)
{
	if (sock->ops) {
		module *owner = sock->ops->owner;
		sock->ops->release(sock);
		sock->ops = nullptr;
		module_put(owner);
	}
	if (sock->wq && sock->wq->fasync_list)
		printk(KERN_ERR "%s: fasync list not empty!\n", "sock_release");
	if (socket_test_flag(sock, SOCKET_EXTERNALLY_ALLOCATED))
		return;
	if (!sock->sk_file) {
		iput(socket_inode(sock));
		return;
	}
	sock->sk_file = nullptr;
}

sock_iocb *
kiocb_to_siocb(kiocb *iocb)
{
	return static_cast<sock_iocb *>(iocb->private_data);
}

void
socket_iocb_init(kiocb *iocb, sock_iocb *si, socket *sock, msghdr *msg, size_t size)
{
	// Field by field: the whole record is a few words too large for stores in line, and a
	// memset call on every send and receive costs more than the stores.
	iocb->filp = sock->sk_file;
	iocb->context = nullptr;
	iocb->cancel = nullptr;
	iocb->private_data = si;
	iocb->waiter = get_current();
	iocb->user_data = 0;
	iocb->pos = 0;
	iocb->nbytes = u32(size);
	iocb->link = {};
	iocb->event_counter = nullptr;
	static_assert(sizeof(kiocb) == 56, "every field of the record has its store above");
	*si = {sock, msg, size, nullptr};
}

int
sock_sendmsg(socket *sock, msghdr *msg, size_t size)
{
	kiocb iocb;
	sock_iocb si;
	socket_iocb_init(&iocb, &si, sock, msg, size);
	return sock->ops->sendmsg(&iocb, sock, msg, size);
}

int
sock_recvmsg_core(kiocb *iocb, socket *sock, msghdr *msg, size_t size, int flags)
{
	return sock->ops->recvmsg(iocb, sock, msg, size, flags);
}

int
sock_recvmsg(socket *sock, msghdr *msg, size_t size, int flags)
{
	kiocb iocb;
	sock_iocb si;
	socket_iocb_init(&iocb, &si, sock, msg, size);
	return sock_recvmsg_core(&iocb, sock, msg, size, flags);
}

} // namespace kernel
