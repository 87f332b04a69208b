// Netfilter: the hook points at which packet-filter components inspect, change, drop,
// steal or queue packets on their way through the protocols. A component registers an
// nf_hook for one (family, hook number); the protocol paths call NF_HOOK at their points,
// which costs an empty-list check while nothing is registered. Also here: the families'
// helper tables used by queueing, the range dispatch of netfilter socket options, the
// connection-tracking attach and destroy operations, and skb_make_writable.
//
// Locks: registration takes the hook mutex; traversal takes none (it runs in softirq or
// process context without sleeping, which is an RCU read section here), so unregistration
// waits for a grace period before the registrant may free its record.
#pragma once

#include <kernel/module/module.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <kernel/types.h>
#include <kernel/uaccess/user_ptr.h>
#include <lib/list.h>
#include <uapi/net/netfilter.h>

namespace kernel {

struct dst;
struct flow_key;
struct net_device;
struct net_namespace;
struct nf_hook;
struct nf_queue_entry;
struct sk_buff;
struct sock;

// What a hook point runs when the packet passes: the rest of the protocol's path.
using nf_okfn = int (*)(sk_buff *skb);
using nf_hookfn = u32 (*)(const nf_hook *reg, sk_buff *skb, net_device *in, net_device *out,
			  nf_okfn okfn);

// One registration, owned by its registrant, which must keep it until unregistration has
// returned. A packet of this hook waiting in a queue holds a reference on owner.
struct nf_hook {
	list_link list;
	nf_hookfn hook;
	module *owner;
	void *priv;
	u8 pf;
	unsigned hooknum;
	int priority;		// lower runs first; equal ones in the order they registered
};

// The 13 x 8 lists, each sorted by priority.
extern list_link nf_hooks[NFPROTO_NUMPROTO][NF_MAX_HOOKS];

// 0, or -EINVAL for a family or hook number outside the table. May sleep.
[[nodiscard]] int nf_register_hook(nf_hook *reg);
// Unlinks reg, waits until no traversal can still see it and has the queue backend drop
// the packets it queued. Sleeps; takes RTNL.
void nf_unregister_hook(nf_hook *reg) EXCLUDES(rtnl_mutex);
// 0, or the first error with the registrations made before it undone.
[[nodiscard]] int nf_register_hooks(nf_hook *regs, unsigned n);
// From the last to the first.
void nf_unregister_hooks(nf_hook *regs, unsigned n);

// What a traversal hands every hook besides the packet.
struct nf_hook_state {
	net_device *in;
	net_device *out;
	nf_okfn okfn;
	int thresh;		// hooks of a lower priority are skipped
};

// Runs the hooks of (pf, hook) with a priority of at least thresh. 1: the caller goes on
// with okfn itself; 0: the packet was taken, queued or dropped without an error; negative:
// it was dropped and freed, and that is the error. Softirq or process context, without
// sleeping: that is the RCU read section unregistration waits for.
[[nodiscard]] int nf_hook_slow(u8 pf, unsigned hook, sk_buff *skb, net_device *in,
			       net_device *out, nf_okfn okfn, int thresh);
// The rest of a traversal of the list head once the hook at pos gave verdict, anything but
// a plain NF_ACCEPT; the same results.
[[nodiscard]] int nf_hook_verdict(list_link *head, list_link *pos, sk_buff *skb,
				  const nf_hook_state *state, u32 verdict);

// The hook point of the protocol paths: 1 when nothing is registered or every hook let the
// packet pass, else what nf_hook_slow returns. The walk over accepting hooks is inline, so
// that a hook point costs an empty-list check while nothing is registered and little more
// than the hook calls when something is.
[[nodiscard]] inline int
nf_hook_thresh(u8 pf, unsigned hook, sk_buff *skb, net_device *in, net_device *out,
	       nf_okfn okfn, int thresh)
{
	list_link *head = &nf_hooks[pf][hook];
	for (list_link *pos = head->next; pos != head; pos = pos->next) {
		const nf_hook *reg = container_of(pos, nf_hook, list);
		if (reg->priority < thresh)
			continue;
		const u32 verdict = reg->hook(reg, skb, in, out, okfn);
		if (verdict != NF_ACCEPT) [[unlikely]] {
			const nf_hook_state state = {in, out, okfn, thresh};
			return nf_hook_verdict(head, pos, skb, &state, verdict);
		}
	}
	return 1;
}

// The hook point with the continuation called when the packet passes: okfn's result, or
// what the hooks made of the packet (0 or a negative error; the packet is gone then).
inline int
NF_HOOK(u8 pf, unsigned hook, sk_buff *skb, net_device *in, net_device *out, nf_okfn okfn)
{
	const int ret = nf_hook_thresh(pf, hook, skb, in, out, okfn, NF_IP_PRI_FIRST);
	return ret == 1 ? okfn(skb) : ret;
}

// NF_HOOK as a call, for hook points of hot paths: there the walk would want the registers
// of a whole traversal, and every packet would save them while nothing is registered.
int nf_hook_walk(u8 pf, unsigned hook, sk_buff *skb, net_device *in, net_device *out,
		 nf_okfn okfn);

// Whether nothing is registered at (pf, hook).
[[gnu::always_inline]] inline bool
nf_hooks_none(u8 pf, unsigned hook)
{
	return list_empty(&nf_hooks[pf][hook]);
}

// NF_HOOK's results with the walk out of line: with nothing registered, as usual, a test
// and okfn's call.
[[gnu::always_inline]] inline int
nf_hook_lean(u8 pf, unsigned hook, sk_buff *skb, net_device *in, net_device *out, nf_okfn okfn)
{
	if (nf_hooks_none(pf, hook))
		return okfn(skb);
	return nf_hook_walk(pf, hook, skb, in, out, okfn);
}

// ---- Family helpers (nf_afinfo.cpp) ----

// A family's helpers, installed by its protocol; the queue saves what routing needs into
// route_key_size bytes after its record and routes again with it on reinjection.
struct nf_afinfo {
	u16 family;
	u16 (*checksum)(sk_buff *skb, unsigned hook, unsigned dataoff, u8 protocol);
	u16 (*checksum_partial)(sk_buff *skb, unsigned hook, unsigned dataoff, unsigned len,
				u8 protocol);
	int (*route)(net_namespace *net, dst **route, flow_key *fl, bool strict);
	void (*saveroute)(const sk_buff *skb, nf_queue_entry *entry);
	int (*reroute)(sk_buff *skb, const nf_queue_entry *entry);
	int route_key_size;
};

// The table of family, or null.
[[nodiscard]] const nf_afinfo *nf_get_afinfo(u8 family);
// 0, or -EINVAL for a family outside the table.
[[nodiscard]] int nf_register_afinfo(const nf_afinfo *afinfo);
// Clears the slot and waits for a grace period. Sleeps.
void nf_unregister_afinfo(const nf_afinfo *afinfo);

// 1 when the first len bytes of the packet are linear and not shared with a clone (made so
// if needed), 0 when they cannot be.
[[nodiscard]] int skb_make_writable(sk_buff *skb, unsigned len);

// ---- Socket options (nf_sockopt.cpp) ----

// A component's range of options of one family: set options [set_optmin, set_optmax),
// get options [get_optmin, get_optmax). The functions run with owner held, without locks.
struct nf_sockopt_range {
	list_link list;
	u8 pf;
	int set_optmin;
	int set_optmax;
	int (*set)(sock *sk, int optval, user_ptr<void> user, unsigned len);
	int get_optmin;
	int get_optmax;
	int (*get)(sock *sk, int optval, user_ptr<void> user, int *len);
	module *owner;
};

// 0, or -EBUSY when a range of the same family overlaps in its set or get options.
[[nodiscard]] int nf_register_sockopt(nf_sockopt_range *reg);
void nf_unregister_sockopt(nf_sockopt_range *reg);
// The chosen function's result, or -ENOPROTOOPT when no range covers the option. Sleeps.
[[nodiscard]] int nf_setsockopt(sock *sk, u8 pf, int optval, user_ptr<void> user, unsigned len);
[[nodiscard]] int nf_getsockopt(sock *sk, u8 pf, int optval, user_ptr<void> user, int *len);

// ---- Connection tracking (nf_conntrack_hooks.cpp) ----

struct skb_counted;
// Installed by a connection-tracking component (none is built in).
extern void (*nf_ct_attach_hook)(sk_buff *nskb, const sk_buff *skb);
extern void (*nf_ct_destroy)(skb_counted *conntrack);
// Gives new the tracking of the packet it derives from, when that has one.
void nf_ct_attach(sk_buff *nskb, const sk_buff *skb);

// ---- Start-up (netfilter_init.cpp) ----

// Empties the hook lists and makes /proc/net/netfilter with its logging files and settings;
// the socket layer's start calls it. 0 or -ENOMEM.
[[nodiscard]] int netfilter_boot_setup();

} // namespace kernel
