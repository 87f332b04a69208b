// Neighbour messages of routing netlink: the notifications of changed and removed entries,
// the resolver request, and the requests that add, remove and list entries and proxy
// entries. Every request runs under the configuration lock; the dispatcher has already
// refused changes from senders without the network-administration right.
#include <kernel/errno.h>
#include <kernel/init/initcall.h>
#include <kernel/irq/bottom_half.h>
#include <kernel/net/core/neighbour.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/netlink/netlink.h>
#include <kernel/net/netlink/rtnetlink.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/printk/bug.h>
#include <kernel/time/jiffies.h>
#include <kernel/time/time.h>
#include <lib/compiler.h>
#include <lib/err.h>
#include <lib/string.h>
#include <uapi/netlink/rtnetlink.h>
#include <uapi/net/socket.h>

namespace kernel {

namespace {

constexpr unsigned notify_buffer_bytes = 128;

int
family_of(const neighbour *n)
{
	return n->ops ? n->ops->family : n->table->family;
}

u32
ticks_since(unsigned long when)
{
	return static_cast<u32>(jiffies_to_clock_t(jiffies - when));
}

ndmsg *
put_ndmsg(sk_buff *skb, u32 portid, u32 seq, int type, u16 flags, nlmsghdr **nlh)
{
	*nlh = nlmsg_put(skb, portid, seq, type, sizeof(ndmsg), flags);
	if (!*nlh)
		return nullptr;
	auto *ndm = static_cast<ndmsg *>(nlmsg_data(*nlh));
	memset(ndm, 0, sizeof(*ndm));
	return ndm;
}

// What the message shows of the locked entry: state, address, ages and holders.
struct entry_view {
	u8 state;
	u8 link_addr[MAX_LINK_ADDR_LEN];
	nda_cacheinfo ci;
	u32 probes;
};

void
read_entry(const neighbour *n, entry_view *v)
{
	local_bh_disable();
	v->state = n->state;
	if (n->state & NUD_VALID) {
		unsigned seq;
		do {
			seq = seqcount_read_begin(&n->link_addr_seq);
			memcpy(v->link_addr, n->link_addr, n->dev->addr_len);
		} while (seqcount_read_retry(&n->link_addr_seq, seq));
	}
	v->ci.ndm_confirmed = ticks_since(n->confirmed);
	v->ci.ndm_used = ticks_since(n->used);
	v->ci.ndm_updated = ticks_since(n->updated);
	v->ci.ndm_refcnt = static_cast<u32>(atomic_read(&n->refs) - 1);
	v->probes = static_cast<u32>(atomic_read(&n->probes));
	local_bh_enable();
}

int
neigh_fill_message(sk_buff *skb, const neighbour *n, u32 portid, u32 seq, int type, u16 flags)
{
	nlmsghdr *nlh;
	ndmsg *ndm = put_ndmsg(skb, portid, seq, type, flags, &nlh);
	if (!ndm)
		return -EMSGSIZE;
	entry_view v;
	read_entry(n, &v);
	ndm->ndm_family = static_cast<u8>(family_of(n));
	ndm->ndm_flags = n->flags;
	ndm->ndm_type = n->type;
	ndm->ndm_ifindex = n->dev->ifindex;
	ndm->ndm_state = v.state;
	if (nla_put(skb, NDA_DST, n->table->key_bytes, n->key) ||
	    ((v.state & NUD_VALID) && nla_put(skb, NDA_LLADDR, n->dev->addr_len, v.link_addr)) ||
	    nla_put_u32(skb, NDA_PROBES, v.probes) ||
	    nla_put(skb, NDA_CACHEINFO, sizeof(v.ci), &v.ci)) {
		nlmsg_cancel(skb, nlh);
		return -EMSGSIZE;
	}
	nlmsg_end(skb, nlh);
	return static_cast<int>(skb->len);
}

int
pneigh_fill_message(sk_buff *skb, const proxy_neighbour *pn, const neigh_table *table,
		    u32 portid, u32 seq, int type, u16 flags)
{
	nlmsghdr *nlh;
	ndmsg *ndm = put_ndmsg(skb, portid, seq, type, flags, &nlh);
	if (!ndm)
		return -EMSGSIZE;
	ndm->ndm_family = static_cast<u8>(table->family);
	ndm->ndm_flags = pn->flags | NTF_PROXY;
	ndm->ndm_type = RTN_UNICAST;
	ndm->ndm_ifindex = pn->dev ? pn->dev->ifindex : 0;
	if (nla_put(skb, NDA_DST, table->key_bytes, pn->key)) {
		nlmsg_cancel(skb, nlh);
		return -EMSGSIZE;
	}
	nlmsg_end(skb, nlh);
	return static_cast<int>(skb->len);
}

void
send_entry_message(neighbour *n, int type, u16 flags)
{
	sk_buff *skb = alloc_skb(notify_buffer_bytes, GFP_ATOMIC);
	int err = -ENOBUFS;
	if (skb) {
		err = neigh_fill_message(skb, n, 0, 0, type, flags);
		if (err >= 0) {
			rtnl_notify(skb, &init_net, 0, RTNLGRP_NEIGH, nullptr, GFP_ATOMIC);
			return;
		}
		if (err == -EMSGSIZE)
			warn_slowpath_null("net/core/neighbour", __LINE__);
		kfree_skb(skb);
	}
	rtnl_set_sk_err(&init_net, RTNLGRP_NEIGH, err);
}

// What new and delete requests share: the header, the device, the table and the key.
struct neigh_request {
	const ndmsg *ndm;
	netlink_attr *tb[NDA_MAX + 1];
	net_device *dev;
	neigh_table *table;
};

int
parse_request(nlmsghdr *nlh, neigh_request *req)
{
	if (const int err = nlmsg_parse(nlh, sizeof(ndmsg), req->tb, NDA_MAX, nullptr); err < 0)
		return err;
	req->ndm = static_cast<const ndmsg *>(nlmsg_data(nlh));
	const netlink_attr *dst = req->tb[NDA_DST];
	if (!dst)
		return -EINVAL;
	req->dev = nullptr;
	if (req->ndm->ndm_ifindex) {
		req->dev = __dev_get_by_index(&init_net, req->ndm->ndm_ifindex);
		if (!req->dev)
			return -ENODEV;
		const netlink_attr *lladdr = req->tb[NDA_LLADDR];
		if (lladdr && nla_len(lladdr) < req->dev->addr_len)
			return -EINVAL;
	}
	req->table = neigh_table_of_family(req->ndm->ndm_family);
	if (!req->table)
		return -EAFNOSUPPORT;
	if (nla_len(dst) < req->table->key_bytes)
		return -EINVAL;
	return 0;
}

int
neigh_netlink_new(sk_buff *, nlmsghdr *nlh)
{
	ASSERT_RTNL();
	neigh_request req;
	if (const int err = parse_request(nlh, &req); err < 0)
		return err;
	const void *key = nla_data(req.tb[NDA_DST]);
	if (req.ndm->ndm_flags & NTF_PROXY) {
		proxy_neighbour *pn = pneigh_lookup(req.table, key, req.dev, 1);
		if (!pn)
			return -ENOBUFS;
		pn->flags = req.ndm->ndm_flags;
		return 0;
	}
	if (!req.dev)
		return -EINVAL;
	u32 flags = NEIGH_UPDATE_F_OVERRIDE | NEIGH_UPDATE_F_ADMIN;
	neighbour *n = neigh_lookup(req.table, key, req.dev);
	if (!n) {
		if (!(nlh->nlmsg_flags & NLM_F_CREATE))
			return -ENOENT;
		n = __neigh_create(req.table, key, req.dev, true);
		if (IS_ERR(n))
			return static_cast<int>(PTR_ERR(n));
	} else {
		if (nlh->nlmsg_flags & NLM_F_EXCL) {
			neigh_put(n);
			return -EEXIST;
		}
		if (!(nlh->nlmsg_flags & NLM_F_REPLACE))
			flags &= ~NEIGH_UPDATE_F_OVERRIDE;
	}
	int err = 0;
	if (req.ndm->ndm_flags & NTF_USE) {
		(void)neigh_event_check(n, nullptr);
	} else {
		const netlink_attr *lladdr = req.tb[NDA_LLADDR];
		err = neigh_update(n, lladdr ? static_cast<const u8 *>(nla_data(lladdr)) : nullptr,
				   static_cast<u8>(req.ndm->ndm_state), flags);
	}
	neigh_put(n);
	return err;
}

int
neigh_netlink_del(sk_buff *, nlmsghdr *nlh)
{
	ASSERT_RTNL();
	neigh_request req;
	if (const int err = parse_request(nlh, &req); err < 0)
		return err;
	const void *key = nla_data(req.tb[NDA_DST]);
	if (req.ndm->ndm_flags & NTF_PROXY)
		return pneigh_remove(req.table, key, req.dev);
	if (!req.dev)
		return -EINVAL;
	neighbour *n = neigh_lookup(req.table, key, req.dev);
	if (!n)
		return -ENOENT;
	const int err = neigh_update(n, nullptr, NUD_FAILED,
				     NEIGH_UPDATE_F_OVERRIDE | NEIGH_UPDATE_F_ADMIN);
	neigh_put(n);
	return err;
}

// Dump positions: args[0] the table, [1]-[2] bucket and index of entries, [3]-[4] of proxy
// entries.
int
dump_entries(sk_buff *skb, netlink_callback *cb, neigh_table *table)
{
	const u32 portid = NETLINK_CB(cb->skb)->portid;
	const u32 seq = cb->nlh->nlmsg_seq;
	int err = 0;
	local_bh_disable();
	neigh_buckets *b = table->buckets;
	long h = cb->args[1];
	long idx = cb->args[2];
	for (; h < (1l << b->shift); h++, idx = 0) {
		long i = 0;
		for (neighbour *n = b->heads[h]; n; n = n->next, i++) {
			if (i < idx)
				continue;
			err = neigh_fill_message(skb, n, portid, seq, RTM_NEWNEIGH, NLM_F_MULTI);
			if (err < 0) {
				idx = i;
				goto out;
			}
		}
	}
out:
	local_bh_enable();
	cb->args[1] = h;
	cb->args[2] = idx;
	return err < 0 ? err : 0;
}

int
dump_proxies(sk_buff *skb, netlink_callback *cb, neigh_table *table)
{
	const u32 portid = NETLINK_CB(cb->skb)->portid;
	const u32 seq = cb->nlh->nlmsg_seq;
	int err = 0;
	local_bh_disable();
	long h = cb->args[3];
	long idx = cb->args[4];
	for (; h < static_cast<long>(PNEIGH_HASH_BUCKETS); h++, idx = 0) {
		long i = 0;
		for (proxy_neighbour *pn = table->proxy_buckets[h]; pn; pn = pn->next, i++) {
			if (i < idx)
				continue;
			err = pneigh_fill_message(skb, pn, table, portid, seq, RTM_NEWNEIGH,
						  NLM_F_MULTI);
			if (err < 0) {
				idx = i;
				goto out;
			}
		}
	}
out:
	local_bh_enable();
	cb->args[3] = h;
	cb->args[4] = idx;
	return err < 0 ? err : 0;
}

bool
wants_proxies(const nlmsghdr *nlh)
{
	if (nlmsg_len(nlh) < static_cast<int>(sizeof(ndmsg)))
		return false;
	return static_cast<const ndmsg *>(nlmsg_data(nlh))->ndm_flags == NTF_PROXY;
}

int
neigh_netlink_dump(sk_buff *skb, netlink_callback *cb)
{
	const int family = *static_cast<const u8 *>(nlmsg_data(cb->nlh));
	const bool proxies = wants_proxies(cb->nlh);
	long t = 0;
	for (neigh_table *table = neigh_tables_first(); table; table = table->next, t++) {
		if (t < cb->args[0] || (family && table->family != family))
			continue;
		if (t > cb->args[0])
			memset(&cb->args[1], 0, sizeof(cb->args) - sizeof(cb->args[0]));
		cb->args[0] = t;
		const int err = proxies ? dump_proxies(skb, cb, table) : dump_entries(skb, cb, table);
		if (err < 0)
			break;
	}
	cb->args[0] = t;
	return static_cast<int>(skb->len);
}

__init int
neigh_boot_setup_call()
{
	neigh_boot_setup();
	return 0;
}

subsys_initcall(neigh_boot_setup_call);

} // namespace

void
neigh_netlink_notify(neighbour *n, int type, u16 flags)
{
	send_entry_message(n, type, flags);
}

void
neigh_app_ns(neighbour *n)
{
	send_entry_message(n, RTM_GETNEIGH, NLM_F_REQUEST);
}

__init void
neigh_boot_setup()
{
	rtnl_register(AF_UNSPEC, RTM_NEWNEIGH, neigh_netlink_new, nullptr, nullptr);
	rtnl_register(AF_UNSPEC, RTM_DELNEIGH, neigh_netlink_del, nullptr, nullptr);
	rtnl_register(AF_UNSPEC, RTM_GETNEIGH, nullptr, neigh_netlink_dump, nullptr);
	rtnl_register(AF_UNSPEC, RTM_GETNEIGHTBL, nullptr, neigh_table_netlink_dump, nullptr);
	rtnl_register(AF_UNSPEC, RTM_SETNEIGHTBL, neigh_table_netlink_set, nullptr, nullptr);
}

} // namespace kernel
