// The netlink family: creation of sockets (user and kernel ones share the first steps),
// release and the destructor, the socket operation table, and the start at the "core"
// level (the protocol table, protocol 2 for user-to-user messages, /proc/net/netlink).
#include <kernel/errno.h>
#include <kernel/init/initcall.h>
#include <kernel/irq/bottom_half.h>
#include <kernel/locking/rcu_sync.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/module/kmod.h>
#include <kernel/module/module_ref.h>
#include <kernel/net/core/datagram.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/core/skb_queue.h>
#include <kernel/net/core/socket.h>
#include <kernel/printk/panic.h>
#include <kernel/printk/printk.h>
#include <lib/compiler.h>

#include "netlink_internal.h"

namespace kernel {

// Sockets of the netlink family are made, torn down and given their operations here, around the
// shared table nl_table, which has one entry per protocol and is read and changed under the table
// lock. netlink_create takes a module reference and copies the entry's callbacks, then
// __netlink_create builds the socket itself. netlink_release undoes this and drops its reference
// to the sock, and netlink_sock_destruct cleans up what is left. netlink_proto_init must fill the
// table before the family is registered, since creation indexes it at once.
int netlink_bind(socket *sock, sockaddr *addr, int addr_len);
int netlink_connect(socket *sock, sockaddr *addr, int addr_len, int flags);
int netlink_getname(socket *sock, sockaddr *addr, int *addr_len, int peer);
int netlink_setsockopt(socket *sock, int level, int optname, user_ptr<const void> optval,
		       unsigned optlen);
int netlink_getsockopt(socket *sock, int level, int optname, user_ptr<void> optval,
		       user_ptr<int> optlen);

// obj_size makes sk_alloc reserve a whole netlink_sock, which nlk_sk relies on. The 8 bytes of the
// name are seven letters and the terminator.
proto netlink_proto = [] {
	proto p = {};
	p.obj_size = sizeof(netlink_sock);
	__builtin_memcpy(p.name, "NETLINK", 8);
	return p;
}();

namespace {

// Expects netlink_release to have run: sock_orphan there marks the sock dead, and groups was freed
// and set to null. A sock that is not dead is reported and left without the accounting check.
void
netlink_sock_destruct(sock *sk)
{
	netlink_sock *nlk = nlk_sk(sk);
	netlink_dump_release(nlk);
	skb_queue_purge(&sk->receive_queue);
	if (!sock_flag(sk, SOCK_DEAD)) {
		printk(KERN_ERR "Freeing alive netlink socket %p\n", sk);
		return;
	}
	if (atomic_read(&sk->rmem_alloc) || atomic_read(&sk->wmem_alloc) > 1 || nlk->groups)
		printk(KERN_WARNING "WARNING: at net/netlink/af_netlink: %p still charged\n", sk);
}

int
netlink_create(net_namespace *net, socket *sock, int protocol, int)
{
	sock->state = SS_UNCONNECTED;
	if (sock->type != SOCK_RAW && sock->type != SOCK_DGRAM)
		return -ESOCKTNOSUPPORT;
	// The bound must be checked before protocol indexes nl_table.
	if (protocol < 0 || protocol >= MAX_LINKS)
		return -EPROTONOSUPPORT;

	unsigned long flags = netlink_table_lock();
	if (!nl_table[protocol].registered) {
		// Loading a module can sleep, so the table lock is dropped around it. The entry may have
		// changed meanwhile, or the load may have failed, so registered is tested again below.
		netlink_table_unlock(flags);
		(void)__request_module(true, "net-pf-%d-proto-%d", AF_NETLINK, protocol);
		flags = netlink_table_lock();
	}
	netlink_table *tbl = &nl_table[protocol];
	int err = 0;
	module *owner = tbl->owner;
	// The reference is taken under the lock, before a release of the kernel socket can clear
	// owner.
	if (!tbl->registered || (owner && !try_module_get(owner)))
		err = -EPROTONOSUPPORT;
	mutex *cb_mutex = tbl->cb_mutex;
	int (*bind)(int) = tbl->bind;
	void (*unbind)(int) = tbl->unbind;
	netlink_table_unlock(flags);
	if (err)
		return err;

	err = __netlink_create(net, sock, cb_mutex, protocol);
	if (err) {
		// On failure the module reference goes back here; on success nlk->owner carries it until
		// netlink_release.
		if (owner)
			module_put(owner);
		return err;
	}
	netlink_sock *nlk = nlk_sk(sock->sk);
	nlk->owner = owner;
	nlk->netlink_bind = bind;
	nlk->netlink_unbind = unbind;
	return 0;
}

const proto_family netlink_family_ops = {
	.family = AF_NETLINK,
	.create = netlink_create,
	.owner = nullptr,
};

// The user-to-user protocol: no kernel socket, but available from the start.
void
netlink_add_usersock_entry()
{
	// One bit for each of the 32 groups takes 4 bytes, the u32 behind the header.
	auto *l = static_cast<listeners *>(kzalloc(sizeof(listeners) + sizeof(u32), GFP_KERNEL));
	if (!l)
		panic("netlink_add_usersock_entry: Cannot allocate listeners\n");
	unsigned long flags = netlink_table_lock();
	netlink_table *tbl = &nl_table[NETLINK_USERSOCK];
	tbl->groups = 32;
	tbl->listeners = l;
	tbl->owner = nullptr;
	// A nonzero count keeps netlink_create from asking for a module for this protocol.
	tbl->registered = 1;
	tbl->flags = NL_CFG_F_NONROOT_SEND;
	netlink_table_unlock(flags);
}

__init int
netlink_proto_init()
{
	if (proto_register(&netlink_proto, false))
		return 0;
	nl_table = static_cast<netlink_table *>(kzalloc(sizeof(netlink_table) * MAX_LINKS,
							GFP_KERNEL));
	if (!nl_table)
		panic("netlink_init: Cannot allocate nl_table\n");
	for (int i = 0; i < MAX_LINKS; i++) {
		if (netlink_table_init(i) < 0) {
			// If entry 3 fails, entries 2, 1 and 0 are destroyed.
			while (--i >= 0)
				rhashtable_destroy(&nl_table[i].hash);
			kfree(nl_table);
			panic("netlink_init: Cannot allocate nl_table\n");
		}
	}
	// Comes after the table is complete and before sock_register makes netlink_create reachable.
	netlink_add_usersock_entry();
	(void)sock_register(&netlink_family_ops);
	(void)netlink_proc_create();
	return 0;
}

// The core level runs before the subsys level, where genl_init creates its netlink socket.
core_initcall(netlink_proto_init);

} // namespace

const socket_ops netlink_socket_ops = {
	.family = AF_NETLINK,
	.owner = nullptr,
	.release = netlink_release,
	.bind = netlink_bind,
	.connect = netlink_connect,
	.socketpair = sock_no_socketpair,
	.accept = sock_no_accept,
	.getname = netlink_getname,
	.poll = datagram_poll,
	.ioctl = sock_no_ioctl,
	.listen = sock_no_listen,
	.shutdown = sock_no_shutdown,
	.setsockopt = netlink_setsockopt,
	.getsockopt = netlink_getsockopt,
	.sendmsg = netlink_sendmsg,
	.recvmsg = netlink_recvmsg,
	.mmap = sock_no_mmap,
	.sendpage = sock_no_sendpage,
	.splice_read = nullptr,
	.set_peek_off = nullptr,
};

int
__netlink_create(net_namespace *net, socket *sock, mutex *cb_mutex, int protocol)
{
	sock->ops = &netlink_socket_ops;
	struct sock *sk = sk_alloc(net, AF_NETLINK, GFP_KERNEL, &netlink_proto);
	if (!sk)
		return -ENOMEM;
	sock_init_data(sock, sk);
	netlink_sock *nlk = nlk_sk(sk);
	mutex_init(&nlk->cb_def_mutex);
	// Sockets of a protocol that supplies a mutex share it; the others use their own.
	nlk->cb_mutex = cb_mutex ? cb_mutex : &nlk->cb_def_mutex;
	init_waitqueue_head(&nlk->wait);
	list_init(&nlk->mc_link);
	sk->destruct = netlink_sock_destruct;
	sk->protocol = static_cast<u32>(protocol);
	local_bh_disable();
	sock_prot_inuse_add(net, &netlink_proto, 1);
	local_bh_enable();
	return 0;
}

// A second call finds sock->sk null and returns 0. The local sk stays usable until sock_put at the
// end, which may run the destructor.
int
netlink_release(socket *sock)
{
	struct sock *sk = sock->sk;
	if (!sk)
		return 0;
	netlink_sock *nlk = nlk_sk(sk);
	netlink_remove(sk);
	sock_orphan(sk);
	sock->sk = nullptr;
	wake_up_interruptible_all(&nlk->wait);
	skb_queue_purge(&sk->write_queue);

	if (nlk->portid)
		netlink_release_notify(&init_net, nlk->portid, sk->protocol);
	if (nlk->owner)
		module_put(nlk->owner);

	unsigned long flags = netlink_table_lock();
	netlink_table *tbl = &nl_table[sk->protocol];
	listeners *old = nullptr;
	if (netlink_is_kernel(sk)) {
		// registered counts kernel sockets, so the entry is cleared when the last one goes.
		if (--tbl->registered == 0) {
			old = tbl->listeners;
			tbl->listeners = nullptr;
			tbl->owner = nullptr;
			tbl->bind = nullptr;
			tbl->unbind = nullptr;
			tbl->flags = 0;
		}
	} else if (nlk->subscriptions) {
		netlink_update_listeners_locked(sk);
	}
	netlink_table_unlock(flags);
	if (old) {
		// RCU readers may still hold the old listeners, so they are freed after a grace period.
		// The wait sleeps and therefore comes after the unlock.
		synchronize_rcu();
		kfree(old);
	}

	kfree(nlk->groups);
	nlk->groups = nullptr;
	local_bh_disable();
	sock_prot_inuse_add(&init_net, &netlink_proto, -1);
	local_bh_enable();
	sock_put(sk);
	return 0;
}

} // namespace kernel
