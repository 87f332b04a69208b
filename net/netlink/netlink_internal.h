// What the files of the netlink family share: the per-socket record, the 32-entry protocol
// table with its port tables and multicast lists, and the table lock.
//
// Locks, outermost first: the port-table mutex (inserts and removals), a socket's cb_mutex
// (its dump), the table lock (exclusive side: group bitmaps, subscriptions, multicast
// lists, listener bitmaps, protocol registration; shared side: broadcast walks).
// Port lookups run under the RCU read lock and take a sock reference.
#pragma once

#include <kernel/locking/mutex.h>
#include <kernel/locking/rcu_head.h>
#include <kernel/locking/spinlock.h>
#include <kernel/net/netlink/netlink.h>
#include <kernel/net/core/sock.h>
#include <kernel/sched/wait.h>
#include <lib/hash/rhashtable.h>
#include <lib/list.h>

namespace kernel {

struct socket;
struct socket_ops;
struct kiocb;
struct msghdr;

// netlink_endpoint::flags
constexpr u32 NETLINK_F_KERNEL_SOCKET = 0x1;
constexpr u32 NETLINK_F_RECV_PKTINFO = 0x2;
constexpr u32 NETLINK_F_BROADCAST_SEND_ERROR = 0x4;
constexpr u32 NETLINK_F_RECV_NO_ENOBUFS = 0x8;

// netlink_endpoint::state bits
constexpr unsigned NETLINK_S_CONGESTED = 0;

constexpr unsigned NETLINK_MAX_RECV_SIZE = 16384;

struct netlink_endpoint {
	sock sk;		// first: the proto's object starts with it
	u32 portid;		// 0 while unbound
	u32 dst_portid;
	u32 dst_group;
	u32 flags;		// NETLINK_F_*
	u32 subscriptions;
	u32 ngroups;		// bits of groups
	u32 *groups;		// allocated on the first join
	unsigned long state;
	u32 max_recvmsg_len;
	wait_queue_head wait;	// senders waiting for receive room
	bool cb_running;
	netlink_dump_state cb;
	mutex *cb_mutex;
	mutex cb_def_mutex;
	void (*netlink_rcv)(sk_buff *skb);
	int (*netlink_bind)(int group);
	void (*netlink_unbind)(int group);
	module *owner;
	rhash_head node;	// in the protocol's port table
	list_link mc_link;	// on the protocol's multicast list while subscribed
};

inline netlink_endpoint *
nlk_sk(sock *sk)
{
	return reinterpret_cast<netlink_endpoint *>(sk);
}

inline bool
netlink_is_kernel(sock *sk)
{
	return nlk_sk(sk)->flags & NETLINK_F_KERNEL_SOCKET;
}

// One bit per group, in 32-bit words; replaced by copy, the old one freed after a grace
// period.
struct netlink_listeners {
	rcu_head rcu;
	u32 masks[];
};

struct netlink_protocol_entry {
	rhashtable hash;	// bound sockets by port id
	list_link mc_list;	// subscribed sockets, most recent first
	netlink_listeners *listeners;
	unsigned flags;		// NL_CFG_F_*
	unsigned groups;
	mutex *cb_mutex;
	module *owner;
	int (*bind)(int group);
	void (*unbind)(int group);
	bool (*compare)(net_namespace *net, sock *sk);
	int registered;		// kernel sockets; 0: the protocol is not available
};

extern netlink_protocol_entry *nl_table;
extern proto netlink_proto;
extern const struct socket_ops netlink_socket_ops;

// ---- The table lock and the port tables (netlink_table.cpp) ----

// The exclusive side: interrupts off, no reader left. May sleep until then.
unsigned long netlink_table_lock_exclusive();
void netlink_table_unlock_exclusive(unsigned long irq_flags);
// The shared side: a reader count.
void netlink_lock_table();
void netlink_unlock_table();

// The bound socket of the protocol, with a reference, or null.
[[nodiscard]] sock *netlink_lookup(int protocol, u32 portid);
// 0, -EADDRINUSE (port taken), -EBUSY (the socket has one), -ENOMEM.
[[nodiscard]] int netlink_port_insert(sock *sk, u32 portid);
[[nodiscard]] int netlink_auto_port(socket *sock);
void netlink_remove(sock *sk);
[[nodiscard]] int netlink_table_init(int protocol);

// Group bookkeeping, under the table lock.
void netlink_recompute_listeners(sock *sk);
void netlink_update_subscriptions_locked(sock *sk, unsigned subscriptions);
// Grows the socket's bitmap to the protocol's groups: 0, -ENOENT, -ENOMEM.
[[nodiscard]] int netlink_realloc_groups(sock *sk);
[[nodiscard]] bool netlink_allowed(const socket *sock, unsigned flag);

void netlink_release_notify(net_namespace *net, u32 portid, int protocol);

// ---- Sockets (af_netlink.cpp) ----

[[nodiscard]] int __netlink_create(net_namespace *net, socket *sock, mutex *cb_mutex,
				   int protocol);
int netlink_release(socket *sock);

// ---- Delivery (netlink_delivery.cpp) ----

void netlink_charge_buffer(sk_buff *skb, sock *sk);
void netlink_mark_overrun(sock *sk);
// Taps, the receive queue and the data-ready callback; the buffer's length.
int __netlink_sendskb(sock *sk, sk_buff *skb);
// The monitoring taps, newest first; changed under a lock of netlink_delivery.cpp, walked
// under RCU.
extern list_link netlink_tap_all;
void __netlink_deliver_tap(sk_buff *skb);

// A copy to each tap; skb is charged to its receiver already. The check is inline: taps
// are rare and every message asks.
inline void
netlink_deliver_tap(sk_buff *skb)
{
	if (!list_empty(&netlink_tap_all))
		__netlink_deliver_tap(skb);
}
void netlink_rcv_wake(sock *sk);

int netlink_sendmsg(kiocb *iocb, socket *sock, msghdr *msg, size_t len);
int netlink_recvmsg(kiocb *iocb, socket *sock, msghdr *msg, size_t len, int flags);

// ---- Dumps (netlink_dump.cpp) ----

// One dump step for the socket: 0, -EINVAL (no dump), -ENOBUFS.
int netlink_dump_step(sock *sk);
// Ends a dump when the socket goes.
void netlink_dump_release(netlink_endpoint *nlk);

// ---- /proc/net/netlink (netlink_proc.cpp) ----

[[nodiscard]] int netlink_proc_create();

} // namespace kernel
