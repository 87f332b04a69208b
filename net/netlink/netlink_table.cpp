// The protocol table: per protocol a port table of bound sockets, the multicast list and the
// listener bitmap; automatic port ids; group bookkeeping; the capability checks on received
// buffers; the release notifier chain.
//
// Locks: nl_port_mutex serialises inserts and removals of every port table (a resize may
// sleep); lookups run under the RCU read lock. The table lock of netlink_internal.h has two
// sides: the shared one is a reader count (broadcasts, which may sleep in an allocation),
// the exclusive one turns interrupts off and waits until no reader is left.
#include <kernel/cred/capability.h>
#include <kernel/cred/cred.h>
#include <kernel/errno.h>
#include <kernel/fs/fs.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/core/socket.h>
#include <kernel/notifier.h>
#include <kernel/printk/printk.h>
#include <kernel/sched/cond_resched.h>
#include <kernel/sched/pid.h>
#include <kernel/sched/sched_sleep.h>
#include <kernel/sched/task_state.h>
#include <kernel/sched/wait.h>
#include <lib/compiler.h>
#include <lib/hash.h>
#include <uapi/capability.h>

#include "netlink_internal.h"

namespace kernel {

// Indexed by protocol number, below MAX_LINKS. An entry needs netlink_table_init() before a socket
// of that protocol can be looked up or bound.
netlink_table *nl_table;

namespace {

mutex nl_port_mutex = MUTEX_INITIALIZER(nl_port_mutex);
// Number of current holders of the shared side; the exclusive side waits for 0.
atomic_t nl_table_users;
// Both links point back at the head itself, which makes an empty queue without any start-up call.
wait_queue_head nl_table_wait = {{&nl_table_wait.task_list, &nl_table_wait.task_list}};
atomic_notifier_head netlink_chain = ATOMIC_NOTIFIER_INIT(netlink_chain);
// Shared by every protocol: the next candidate after the process id was taken.
s32 nl_rover = -4097;

u32
netlink_port_hash(const void *key, u32 len, u32 seed)
{
	return hash_lookup3_bytes(key, len, seed);
}

rhashtable_params
netlink_port_params()
{
	// The offsets tell the table where key and chain link lie in a netlink_sock, so a lookup
	// returns the netlink_sock itself. The key is the port id alone, since every protocol has its
	// own table. A max_shift of 16 limits it to 65536 buckets.
	rhashtable_params p = {};
	p.key_len = sizeof(u32);
	p.key_offset = __builtin_offsetof(netlink_sock, portid);
	p.head_offset = __builtin_offsetof(netlink_sock, node);
	p.max_shift = 16;
	p.hashfn = netlink_port_hash;
	p.grow_decision = rht_grow_above_75;
	p.shrink_decision = rht_shrink_below_30;
	return p;
}

// The answer can be outdated once the read lock is dropped. It is binding only under
// nl_port_mutex, as in netlink_insert(); netlink_autobind() uses it as a hint.
bool
netlink_port_taken(int protocol, u32 portid)
{
	rcu_read_lock();
	bool taken = rhashtable_lookup(&nl_table[protocol].hash, &portid) != nullptr;
	rcu_read_unlock();
	return taken;
}

} // namespace

// May sleep, so it must not be called from atomic context. The caller runs with interrupts off
// until it passes the returned flags to netlink_table_unlock(), and so has to allocate with
// GFP_ATOMIC.
unsigned long
netlink_table_lock()
{
	unsigned long flags = local_irq_save();
	if (atomic_read(&nl_table_users)) {
		wait_queue_entry wait = {};
		init_waitqueue_entry(&wait, get_current());
		add_wait_queue_exclusive(&nl_table_wait, &wait);
		for (;;) {
			// The state is set before the counter is read again. If the last reader leaves between
			// that check and schedule(), its wake-up makes this task runnable again; in the other
			// order the wake-up would be lost.
			set_current_state(TASK_UNINTERRUPTIBLE);
			if (!atomic_read(&nl_table_users))
				break;
			// Interrupts are on only while sleeping. They go off again before the next check, so
			// the count found to be 0 still holds on return.
			local_irq_enable();
			schedule();
			local_irq_disable();
		}
		__set_current_state(TASK_RUNNING);
		remove_wait_queue(&nl_table_wait, &wait);
	}
	return flags;
}

void
netlink_table_unlock(unsigned long irq_flags)
{
	local_irq_restore(static_cast<u32>(irq_flags));
	wake_up(&nl_table_wait);
}

void
netlink_lock_table()
{
	atomic_inc(&nl_table_users);
}

void
netlink_unlock_table()
{
	// Only the last reader to leave wakes the waiters; the others would wake them just to find the
	// count still above 0.
	if (atomic_dec_and_test(&nl_table_users))
		wake_up(&nl_table_wait);
}

__init int
netlink_table_init(int protocol)
{
	netlink_table *tbl = &nl_table[protocol];
	rhashtable_params p = netlink_port_params();
	list_init(&tbl->mc_list);
	return rhashtable_init(&tbl->hash, &p);
}

sock *
netlink_lookup(int protocol, u32 portid)
{
	rcu_read_lock();
	auto *nlk = static_cast<netlink_sock *>(rhashtable_lookup(&nl_table[protocol].hash, &portid));
	// The reference is taken inside the read section, since the socket could go away right after
	// it. The caller must drop it with sock_put().
	if (nlk)
		sock_hold(&nlk->sk);
	rcu_read_unlock();
	return nlk ? &nlk->sk : nullptr;
}

int
netlink_insert(sock *sk, u32 portid)
{
	// Held across check and insertion, so two sockets cannot both find the same port free. A taken
	// port is reported before a socket that is already bound: -EADDRINUSE wins over -EBUSY.
	mutex_guard guard(&nl_port_mutex);
	if (netlink_port_taken(sk->protocol, portid))
		return -EADDRINUSE;
	netlink_sock *nlk = nlk_sk(sk);
	if (nlk->portid)
		return -EBUSY;
	nlk->portid = portid;
	// This reference belongs to the port table and is dropped by netlink_remove().
	sock_hold(sk);
	rhashtable_insert(&nl_table[sk->protocol].hash, &nlk->node, GFP_KERNEL);
	return 0;
}

void
netlink_remove(sock *sk)
{
	{
		mutex_guard guard(&nl_port_mutex);
		// Only a socket that was really in the table gives up the table's reference; an unbound
		// one keeps its count. The caller is expected to hold a reference of its own, so reaching
		// 0 here is only warned about and frees nothing.
		if (rhashtable_remove(&nl_table[sk->protocol].hash, &nlk_sk(sk)->node, GFP_KERNEL)) {
			if (atomic_dec_and_test(&sk->common.refcnt))
				printk(KERN_WARNING "WARNING: at net/netlink/af_netlink: "
						    "last reference dropped by the port table\n");
		}
	}
	// Broadcasts walk the multicast list under the shared side of the table lock, so unlinking
	// needs the exclusive side.
	if (nlk_sk(sk)->subscriptions) {
		unsigned long flags = netlink_table_lock();
		list_del_init(&nlk_sk(sk)->mc_link);
		netlink_table_unlock(flags);
	}
}

// The caller's process id first, then the shared rover counting down from -4097.
int
netlink_autobind(socket *sock)
{
	struct sock *sk = sock->sk;
	s32 candidate = task_tgid_vnr(get_current());
	for (;;) {
		_cond_resched();
		// The lock protects the rover, which all protocols share.
		unsigned long flags = netlink_table_lock();
		bool taken = netlink_port_taken(sk->protocol, static_cast<u32>(candidate));
		if (taken) {
			// If process id 500 is taken, -4097 is tried next and the rover moves to -4098 for
			// whoever comes after. As an unsigned port id, -4097 is 4294963199.
			candidate = nl_rover;
			// Past the most negative id the rover starts again at -4097.
			nl_rover = nl_rover == static_cast<s32>(0x80000000u) ? -4097 : nl_rover - 1;
		}
		netlink_table_unlock(flags);
		if (taken)
			continue;
		// Runs after the unlock because the insertion takes a mutex and may sleep. Another socket
		// can get the port in between; the loop then finds it taken and moves on to the rover's
		// value.
		int err = netlink_insert(sk, static_cast<u32>(candidate));
		if (err == -EADDRINUSE)
			continue;
		// Another thread of this socket bound it first.
		return err == -EBUSY ? 0 : err;
	}
}

// Listener bitmap: per word the OR of every subscribed socket's word.
void
netlink_update_listeners_locked(sock *sk)
{
	// The caller holds the exclusive table lock. Without a bitmap, before the protocol has a
	// kernel socket, there is nothing to update.
	netlink_table *tbl = &nl_table[sk->protocol];
	listeners *l = tbl->listeners;
	if (!l)
		return;
	unsigned words = (tbl->groups + 31) / 32;
	for (unsigned i = 0; i < words; i++) {
		u32 mask = 0;
		netlink_sock *nlk;
		list_for_each_entry(nlk, &tbl->mc_list, mc_link) {
			// Group arrays grow only on demand, so a socket may have fewer words than the
			// protocol: with 64 groups, a socket of 32 adds nothing to word 1. Masks 1 and 4 in
			// the same word give 5.
			if (i < (nlk->ngroups + 31) / 32 && nlk->groups)
				mask |= nlk->groups[i];
		}
		l->masks[i] = mask;
	}
}

void
netlink_update_subscriptions_locked(sock *sk, unsigned subscriptions)
{
	netlink_sock *nlk = nlk_sk(sk);
	// The socket is on the list exactly while its count is not 0, so only the steps from and to 0
	// touch the link; going from 3 to 2 changes just the number. The listener bitmap is not
	// refreshed here, which is left to the caller.
	if (nlk->subscriptions && !subscriptions)
		list_del_init(&nlk->mc_link);
	else if (!nlk->subscriptions && subscriptions)
		list_add(&nlk->mc_link, &nl_table[sk->protocol].mc_list);
	nlk->subscriptions = subscriptions;
}

int
netlink_realloc_groups(sock *sk)
{
	netlink_sock *nlk = nlk_sk(sk);
	unsigned long flags = netlink_table_lock();
	int err = 0;
	netlink_table *tbl = &nl_table[sk->protocol];
	// Without a registered kernel socket the number of groups is unknown.
	if (!tbl->registered) {
		err = -ENOENT;
	} else if (nlk->ngroups < tbl->groups) {
		unsigned old_words = (nlk->ngroups + 31) / 32;
		unsigned words = (tbl->groups + 31) / 32;
		auto *groups = static_cast<u32 *>(krealloc(nlk->groups, words * sizeof(u32),
							   GFP_ATOMIC));
		// A failed krealloc() leaves the old array valid and still owned by the socket, so its
		// memberships survive the error.
		if (!groups) {
			err = -ENOMEM;
		} else {
			// krealloc() does not clear the added part, and stray bits there would count as
			// memberships. Growing from 32 to 64 groups clears word 1.
			for (unsigned i = old_words; i < words; i++)
				groups[i] = 0;
			nlk->groups = groups;
			nlk->ngroups = tbl->groups;
		}
	}
	netlink_table_unlock(flags);
	return err;
}

bool
netlink_allowed(const socket *sock, unsigned flag)
{
	// The flags come from the configuration of the protocol's kernel socket and can waive the
	// capability for one kind of operation.
	return (nl_table[sock->sk->protocol].flags & flag) || capable(CAP_NET_ADMIN);
}

bool
netlink_has_listeners(sock *sk, unsigned group)
{
	rcu_read_lock();
	netlink_table *tbl = &nl_table[sk->protocol];
	listeners *l = tbl->listeners;
	// Group 0 wraps to 4294967295 in the unsigned subtraction and fails the range check, so it has
	// no listeners. Group 34 is bit 1 of word 1.
	bool res = l && group - 1 < tbl->groups &&
		   (l->masks[(group - 1) / 32] >> ((group - 1) % 32) & 1);
	rcu_read_unlock();
	return res;
}

namespace {

void
listeners_free_rcu(rcu_head *head)
{
	kfree(container_of(head, listeners, rcu));
}

} // namespace

__init int
__netlink_change_ngroups(sock *sk, unsigned groups)
{
	netlink_table *tbl = &nl_table[sk->protocol];
	if (groups < 32)
		groups = 32;
	// A new bitmap is needed only when the word count rises: 32 to 40 groups goes from 1 word to
	// 2, while 40 to 64 stays at 2 and changes just the number.
	if ((groups + 31) / 32 > (tbl->groups + 31) / 32) {
		auto *fresh = static_cast<listeners *>(kzalloc(sizeof(listeners) +
							       (groups + 31) / 32 * sizeof(u32),
							       GFP_ATOMIC));
		if (!fresh)
			return -ENOMEM;
		listeners *old = tbl->listeners;
		if (old)
			memcpy(fresh->masks, old->masks, (tbl->groups + 31) / 32 * sizeof(u32));
		// The copy is complete before it is published. Readers in netlink_has_listeners() may
		// still use the old bitmap, so it is freed only after a grace period.
		tbl->listeners = fresh;
		if (old)
			call_rcu(&old->rcu, listeners_free_rcu);
	}
	tbl->groups = groups;
	return 0;
}

__init int
netlink_change_ngroups(sock *sk, unsigned groups)
{
	unsigned long flags = netlink_table_lock();
	int err = __netlink_change_ngroups(sk, groups);
	netlink_table_unlock(flags);
	return err;
}

void
__netlink_clear_multicast_users(sock *ksk, unsigned group)
{
	netlink_table *tbl = &nl_table[ksk->protocol];
	list_link *pos = tbl->mc_list.next;
	while (pos != &tbl->mc_list) {
		netlink_sock *nlk = container_of(pos, netlink_sock, mc_link);
		// The next link is read first, because losing its last group takes the socket off the list
		// and resets its link.
		pos = pos->next;
		if (!nlk->groups || group - 1 >= nlk->ngroups)
			continue;
		u32 bit = 1u << ((group - 1) % 32);
		u32 *word = &nlk->groups[(group - 1) / 32];
		// The count drops only for a socket that really had the group; otherwise it would no
		// longer match the bits set.
		if (*word & bit) {
			*word &= ~bit;
			netlink_update_subscriptions_locked(&nlk->sk, nlk->subscriptions - 1);
		}
	}
	netlink_update_listeners_locked(ksk);
}

void
netlink_clear_multicast_users(sock *ksk, unsigned group)
{
	unsigned long flags = netlink_table_lock();
	__netlink_clear_multicast_users(ksk, group);
	netlink_table_unlock(flags);
}

// The sender named the destination, or opened its socket with the capability; and the
// current task has it.
bool
netlink_ns_capable(const sk_buff *skb, user_namespace *ns, int cap)
{
	const auto *parms = reinterpret_cast<const netlink_skb_parms *>(skb->control_block);
	bool opened_with_it = false;
	if (parms->sk && parms->sk->sk_socket && parms->sk->sk_socket->sk_file) {
		const cred *opener = parms->sk->sk_socket->sk_file->opener;
		// cap_has_capability() returns 0 when the capability is granted. A buffer without a
		// sending socket, file or recorded opener counts as not opened with it, which leaves only
		// the NETLINK_SKB_DST flag.
		opened_with_it = opener && cap_has_capability(opener, ns, cap, false) == 0;
	}
	return ((parms->flags & NETLINK_SKB_DST) || opened_with_it) && ns_capable(ns, cap);
}

bool
netlink_capable(const sk_buff *skb, int cap)
{
	return netlink_ns_capable(skb, &init_user_ns, cap);
}

bool
netlink_net_capable(const sk_buff *skb, int cap)
{
	// Checked against the user namespace that owns init_net, whatever namespace the sender is in.
	return netlink_ns_capable(skb, init_net.user_ns, cap);
}

int
netlink_register_notifier(notifier_block *nb)
{
	return atomic_notifier_chain_register(&netlink_chain, nb);
}

int
netlink_unregister_notifier(notifier_block *nb)
{
	return atomic_notifier_chain_unregister(&netlink_chain, nb);
}

void
netlink_release_notify(net_namespace *net, u32 portid, int protocol)
{
	// The record lives on this stack, so a callback must copy what it wants to keep. The chain is
	// an atomic one, so callbacks must not sleep.
	netlink_notify n = {.net = net, .portid = portid, .protocol = protocol};
	atomic_notifier_call_chain(&netlink_chain, NETLINK_URELEASE, &n);
}

} // namespace kernel
