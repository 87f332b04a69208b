// The routing-netlink core: the handler table (family, type) -> do, dump and size
// callbacks, the dispatcher that checks the capability and tells one-shot requests from
// dumps, the registries of link kinds and per-family link extensions, the send helpers,
// the device-event listener that announces link changes, and start-up.
//
// Locks: the routing socket's input runs each buffer under RTNL, and RTNL is the socket's
// callback mutex, so every handler and every dump step holds it. The dispatcher releases it
// plainly around the start of a dump, whose first step takes it again.
#include <kernel/cred/capability.h>
#include <kernel/errno.h>
#include <kernel/init/initcall.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/net/core/dst.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/netlink/netlink.h>
#include <kernel/net/netlink/rtnetlink.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <kernel/notifier.h>
#include <kernel/printk/panic.h>
#include <kernel/time/jiffies.h>
#include <kernel/time/time.h>
#include <lib/compiler.h>
#include <lib/string.h>
#include <uapi/capability.h>
#include <uapi/netlink/rtnetlink.h>
#include <uapi/net/socket.h>

#include "rtnetlink_internal.h"

namespace kernel {

namespace {

constexpr int RTNL_NFAMILIES = 130;	// families 0 to 129

// One message type's callbacks for one family. Any of them may be null, and callback_of then looks
// under AF_UNSPEC.
struct rtnl_msg_handler {
	rtnl_doit_func doit;
	rtnl_dumpit_func dumpit;
	rtnl_calcit_func calcit;
};

// Indexed by family, then by message type less RTM_BASE. A family's array is allocated at its
// first registration, so null means that nothing is registered for it.
rtnl_msg_handler *rtnl_msg_handlers[RTNL_NFAMILIES];
list_link link_kinds GUARDED_BY(rtnl_mutex) = {&link_kinds, &link_kinds};
list_link family_exts GUARDED_BY(rtnl_mutex) = {&family_exts, &family_exts};
// The routing socket of the one namespace.
sock *rtnl_sk;

// The family comes from a request byte and can be as high as 255, so it is checked here. The type
// is not: callers must already have it between RTM_BASE and RTM_MAX.
const rtnl_msg_handler *
handler_of(int family, int type)
{
	if (family < 0 || family >= RTNL_NFAMILIES || !rtnl_msg_handlers[family])
		return nullptr;
	return &rtnl_msg_handlers[family][type - RTM_BASE];
}

// The fallback to AF_UNSPEC works per callback, not per family: a family that registered only doit
// still gets the AF_UNSPEC dumpit. The result is null if neither has one.
template <typename F>
F
callback_of(int family, int type, F rtnl_msg_handler::*field)
{
	if (const rtnl_msg_handler *h = handler_of(family, type); h && h->*field)
		return h->*field;
	const rtnl_msg_handler *h = handler_of(AF_UNSPEC, type);
	return h ? h->*field : nullptr;
}

int
rtnetlink_dispatch(sk_buff *skb, nlmsghdr *nlh) REQUIRES(rtnl_mutex)
{
	const int type = nlh->nlmsg_type;
	if (type > RTM_MAX)
		return -EOPNOTSUPP;
	// Types below RTM_BASE are netlink control messages; they and empty messages are accepted
	// without effect.
	if (type < RTM_BASE)
		return 0;
	// At least one payload byte is needed, because the family is read from it.
	if (nlmsg_len(nlh) <= 0)
		return 0;
	const int family = *static_cast<const u8 *>(nlmsg_data(nlh));
	// Types come in groups of four: new, delete, get, set. RTM_GETROUTE is 26, and (26 - 16) % 4 =
	// 2, a get. Only gets pass without CAP_NET_ADMIN.
	const int kind = (type - RTM_BASE) % 4;
	constexpr int RTNL_KIND_GET = 2;
	if (kind != RTNL_KIND_GET && !netlink_net_capable(skb, CAP_NET_ADMIN))
		return -EPERM;

	if (kind == RTNL_KIND_GET && (nlh->nlmsg_flags & NLM_F_DUMP)) {
		const rtnl_dumpit_func dumpit = callback_of(family, type, &rtnl_msg_handler::dumpit);
		if (!dumpit)
			return -EOPNOTSUPP;
		// calcit is looked up separately from dumpit and runs while RTNL is still held; without
		// one the minimum dump size is 0.
		const rtnl_calcit_func calcit = callback_of(family, type, &rtnl_msg_handler::calcit);
		u16 min_dump_alloc = calcit ? calcit(skb, nlh) : 0;
		// Holding RTNL across netlink_dump_start would deadlock, as it takes the same mutex for
		// the first step. It is locked again before returning because the guard in rtnetlink_rcv
		// will release it.
		__rtnl_unlock();
		netlink_dump_control c = {.dump = dumpit, .min_dump_alloc = min_dump_alloc};
		const int err = netlink_dump_start(rtnl_sk, skb, nlh, &c);
		rtnl_lock();
		return err;
	}
	const rtnl_doit_func doit = callback_of(family, type, &rtnl_msg_handler::doit);
	return doit ? doit(skb, nlh) : -EOPNOTSUPP;
}

void
rtnetlink_rcv(sk_buff *skb)
{
	rtnl_guard guard;
	netlink_rcv_skb(skb, rtnetlink_dispatch);
}

// Dumps every family with a dump callback for the request's type, in ascending order.
int
rtnl_dump_every_family(sk_buff *skb, netlink_callback *cb)
{
	const int type = cb->nlh->nlmsg_type;
	// cb->family is 0 on the first call. The walk starts at 1 because family 0 is AF_UNSPEC, whose
	// dump callback is this function.
	int family = cb->family ? cb->family : 1;
	for (; family < RTNL_NFAMILIES; family++) {
		if (family == AF_PACKET || !rtnl_msg_handlers[family])
			continue;
		const rtnl_dumpit_func dumpit = rtnl_msg_handlers[family][type - RTM_BASE].dumpit;
		if (!dumpit)
			continue;
		// A family above the saved one starts afresh and must not inherit another's position. An
		// equal one is being resumed and keeps its args: after stopping in family 2, the next call
		// continues 2 as it was, then clears the state for 10.
		if (family > cb->family) {
			memset(cb->args, 0, sizeof(cb->args));
			cb->prev_seq = 0;
			cb->seq = 0;
		}
		// Non-zero means the family may have more to give, so the walk stops and the same family
		// is called again next time; zero moves on to the next one.
		if (dumpit(skb, cb))
			break;
	}
	// After the last family this stores RTNL_NFAMILIES, so a further call skips the loop and adds
	// nothing.
	cb->family = static_cast<u16>(family);
	return static_cast<int>(skb->len);
}

// The listed events are passed over and every other one is announced as RTM_NEWLINK, so a newly
// introduced event is announced unless it is added to the list.
int
rtnetlink_netdev_event(notifier_block *, unsigned long event, void *ptr)
{
	switch (event) {
	case NETDEV_UP:
	case NETDEV_DOWN:
	case NETDEV_CHANGE:
	case NETDEV_REGISTER:
	case NETDEV_UNREGISTER:
	case NETDEV_GOING_DOWN:
	case NETDEV_PRE_UP:
	case 14:	// pre-type-change: nothing to announce yet
	case NETDEV_POST_INIT:
	case NETDEV_UNREGISTER_FINAL:
	case 18:	// release
	case NETDEV_JOIN:
		break;
	default:
		rtmsg_ifinfo(RTM_NEWLINK, netdev_notifier_info_to_dev(ptr), 0, GFP_KERNEL);
		break;
	}
	return NOTIFY_DONE;
}

notifier_block rtnetlink_dev_notifier = {.notifier_call = rtnetlink_netdev_event};

int
rtnetlink_net_init(net_namespace *net)
{
	// The flag lets unprivileged sockets join the multicast groups. Passing RTNL as cb_mutex is
	// what makes later dump steps run under it.
	const netlink_kernel_config cfg = {
		.groups = RTNLGRP_MAX,
		.flags = NL_CFG_F_NONROOT_RECV,
		.input = rtnetlink_rcv,
		.cb_mutex = rtnl_mutex_get(),
	};
	rtnl_sk = netlink_kernel_create(net, NETLINK_ROUTE, &cfg);
	return rtnl_sk ? 0 : -ENOMEM;
}

void
rtnetlink_net_exit(net_namespace *)
{
	netlink_kernel_release(rtnl_sk);
	rtnl_sk = nullptr;
}

pernet_ops rtnetlink_net_ops = {
	.init = rtnetlink_net_init,
	.exit = rtnetlink_net_exit,
};

} // namespace

// ---- The handler table ----

int
__rtnl_register(int family, int msgtype, rtnl_doit_func doit, rtnl_dumpit_func dumpit,
		rtnl_calcit_func calcit)
{
	// Neither index is checked: family must be below RTNL_NFAMILIES and msgtype within the RTM
	// range. The array is zeroed, so unregistered types read as null.
	if (!rtnl_msg_handlers[family]) {
		rtnl_msg_handlers[family] = static_cast<rtnl_msg_handler *>(
			kzalloc(RTM_NR_MSGTYPES * sizeof(rtnl_msg_handler), GFP_KERNEL));
		if (!rtnl_msg_handlers[family])
			return -ENOBUFS;
	}
	rtnl_msg_handler &h = rtnl_msg_handlers[family][msgtype - RTM_BASE];
	// A null argument leaves the present callback alone, so do and dump callbacks can be
	// registered by separate calls.
	if (doit)
		h.doit = doit;
	if (dumpit)
		h.dumpit = dumpit;
	if (calcit)
		h.calcit = calcit;
	return 0;
}

__init void
rtnl_register(int family, int msgtype, rtnl_doit_func doit, rtnl_dumpit_func dumpit,
	      rtnl_calcit_func calcit)
{
	if (__rtnl_register(family, msgtype, doit, dumpit, calcit) < 0)
		panic("Unable to register rtnetlink message handler, protocol = %d, message type = %d\n",
		      family, msgtype);
}

// Clears the do and dump callbacks but keeps the family's array; later requests of this type fall
// back to AF_UNSPEC.
int
rtnl_unregister(int family, int msgtype)
{
	if (!rtnl_msg_handlers[family])
		return -ENOENT;
	rtnl_msg_handler &h = rtnl_msg_handlers[family][msgtype - RTM_BASE];
	h.doit = nullptr;
	h.dumpit = nullptr;
	return 0;
}

// Also fine for a family that never registered, since kfree accepts null. A later registration
// allocates a new array.
void
rtnl_unregister_all(int family)
{
	kfree(rtnl_msg_handlers[family]);
	rtnl_msg_handlers[family] = nullptr;
}

// ---- Link kinds and family extensions ----

const rtnl_link_kind *
rtnl_link_kind_find(const char *kind)
{
	const rtnl_link_kind *ops;
	list_for_each_entry(ops, &link_kinds, list) {
		if (!strcmp(ops->kind, kind))
			return ops;
	}
	return nullptr;
}

namespace {

void
unregister_and_queue(net_device *dev, list_link *head)
{
	unregister_netdevice_queue(dev, head);
}

} // namespace

__init int
__rtnl_link_register(rtnl_link_kind *ops)
{
	if (rtnl_link_kind_find(ops->kind))
		return -EEXIST;
	// A kind with setup can create devices and so needs a way to delete them;
	// __rtnl_link_unregister calls dellink for each device of the kind.
	if (ops->setup && !ops->dellink)
		ops->dellink = unregister_and_queue;
	list_add_tail(&ops->list, &link_kinds);
	return 0;
}

__init int
rtnl_link_register(rtnl_link_kind *ops)
{
	rtnl_guard guard;
	const int err = __rtnl_link_register(ops);
	return err;
}

void
__rtnl_link_unregister(rtnl_link_kind *ops)
{
	// dellink only has to queue its device on the batch; all of them are then unregistered
	// together. The kind leaves the list last, after its devices are gone. The _safe walk fetches
	// the next device first, so the current one may be unlinked.
	list_link batch;
	list_init(&batch);
	net_device *dev, *tmp;
	list_for_each_entry_safe(dev, tmp, &init_net.dev_base_head, dev_list) {
		if (dev->rtnl_link_ops == ops)
			ops->dellink(dev, &batch);
	}
	unregister_netdevice_many(&batch);
	list_del(&ops->list);
}

// One namespace, and unregistrations complete at every rtnl_unlock: nothing is pending
// once the lock is taken.
void
rtnl_link_unregister(rtnl_link_kind *ops)
{
	rtnl_guard guard;
	__rtnl_link_unregister(ops);
}

void
rtnl_af_register(rtnl_family_ops *ops)
{
	rtnl_guard guard;
	list_add_tail(&ops->list, &family_exts);
}

void
__rtnl_af_unregister(rtnl_family_ops *ops)
{
	list_del(&ops->list);
}

void
rtnl_af_unregister(rtnl_family_ops *ops)
{
	rtnl_guard guard;
	__rtnl_af_unregister(ops);
}

// Hands out the list itself, not a copy, so the caller must hold RTNL while walking it.
list_link *
rtnl_family_ext_list()
{
	return &family_exts;
}

// ---- Sending ----

int
rtnl_unicast(sk_buff *skb, net_namespace *, u32 pid)
{
	return nlmsg_unicast(rtnl_sk, skb, pid);
}

void
rtnl_notify(sk_buff *skb, net_namespace *, u32 pid, u32 group, const nlmsghdr *nlh,
	    gfp_t flags)
{
	// Echo to the sender happens only if its request asked for it; a null nlh, as netconf_send
	// passes, means no echo.
	const int report = nlh && (nlh->nlmsg_flags & NLM_F_ECHO);
	(void)nlmsg_notify(rtnl_sk, skb, pid, group, report, flags);
}

bool
rtnl_has_listeners(net_namespace *, u32 group)
{
	return netlink_has_listeners(rtnl_sk, group);
}

void
rtnl_set_sk_err(net_namespace *, u32 group, int error)
{
	(void)netlink_set_err(rtnl_sk, 0, group, error);
}

int
rtnl_send_to_group(sk_buff *skb, net_namespace *, u32 pid, unsigned group, int echo)
{
	NETLINK_CB(skb)->dst_group = group;
	// The broadcast and the unicast each consume a reference, so the second is taken before the
	// broadcast can drop the first. The broadcast's result is ignored: without echo the return
	// value is 0.
	if (echo)
		skb_get(skb);
	(void)netlink_broadcast(rtnl_sk, skb, pid, group, GFP_KERNEL);
	return echo ? netlink_unicast(rtnl_sk, skb, pid, MSG_DONTWAIT) : 0;
}

// Writes the non-zero metrics as a nest, where metrics[i] has attribute type i + 1. If none is set
// the empty nest is removed and 0 returned; if one does not fit, the nest is removed as well,
// leaving no partial list behind.
int
rtnetlink_put_metrics(sk_buff *skb, const u32 *metrics)
{
	netlink_attr *mx = nla_nest_start(skb, RTA_METRICS);
	if (!mx)
		return -ENOBUFS;
	bool any = false;
	for (unsigned i = 0; i < RTAX_MAX; i++) {
		if (!metrics[i])
			continue;
		any = true;
		if (nla_put_u32(skb, u16(i + 1), metrics[i])) {
			nla_nest_cancel(skb, mx);
			return -EMSGSIZE;
		}
	}
	if (!any) {
		nla_nest_cancel(skb, mx);
		return 0;
	}
	return nla_nest_end(skb, mx);
}

int
rtnl_put_cacheinfo(sk_buff *skb, const dst *entry, u32 id, long expires, u32 error)
{
	rta_cacheinfo ci{};
	// The time since last use, not a time stamp, converted from jiffies to the clock ticks user
	// space counts in.
	ci.rta_lastuse = jiffies_to_clock_t(jiffies - entry->last_use);
	ci.rta_used = entry->use_count;
	ci.rta_clntref = atomic_read(&entry->refs);
	ci.rta_error = error;
	ci.rta_id = id;
	// The conversion takes an unsigned value, so the magnitude is converted and the sign put back.
	// With 1000 jiffies and 100 clock ticks a second, -500 becomes 50 and then -50. Zero leaves
	// rta_expires at 0.
	if (expires) {
		const long clock = static_cast<long>(
			jiffies_to_clock_t(static_cast<unsigned long>(expires > 0 ? expires : -expires)));
		ci.rta_expires = static_cast<int>(expires > 0 ? clock : -clock);
	}
	return nla_put(skb, RTA_CACHEINFO, sizeof ci, &ci);
}

// ---- Start-up ----

__init void
rtnetlink_boot_setup()
{
	// The socket comes first, because the notifier's announcements are sent through it.
	if (register_pernet_subsys(&rtnetlink_net_ops))
		panic("rtnetlink_init: cannot initialize rtnetlink\n");
	(void)register_netdevice_notifier(&rtnetlink_dev_notifier);
	rtnl_link_handlers_register();
	rtnl_bridge_handlers_register();
	// These serve dumps for families without a dump callback of their own, AF_UNSPEC included.
	// There is no do callback, so a one-shot get that the family does not handle ends in
	// -EOPNOTSUPP.
	rtnl_register(AF_UNSPEC, RTM_GETADDR, nullptr, rtnl_dump_every_family, nullptr);
	rtnl_register(AF_UNSPEC, RTM_GETROUTE, nullptr, rtnl_dump_every_family, nullptr);
}

namespace {

__init int
rtnetlink_init()
{
	rtnetlink_boot_setup();
	return 0;
}

} // namespace

postcore_initcall(rtnetlink_init);

} // namespace kernel
