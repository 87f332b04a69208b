// IPv4 routes over routing netlink (RTM_NEWROUTE, RTM_DELROUTE and the RTM_GETROUTE dump)
// and the FIB-lookup netlink protocol, which answers one table lookup per message.
//
// The routing handlers run under RTNL (the dispatcher takes it and checks CAP_NET_ADMIN
// for changes); the lookup protocol's input runs in the sender's context under RTNL too.
#include <kernel/errno.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/net/core/flow.h>
#include <kernel/net/netlink/netlink.h>
#include <kernel/net/netlink/rtnetlink.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <kernel/net/core/skbuff.h>
#include <lib/compiler.h>
#include <lib/netlink.h>
#include <lib/string.h>
#include <uapi/netlink/netlink.h>
#include <uapi/net/sockaddr.h>

#include "fib_internal.h"

namespace kernel {

// Decodes route messages into a route_config and hands them to the routing tables, dumps the
// tables, and answers single lookups on a separate netlink socket. The policy is applied when
// fib_rtm_to_config parses a message, so the 32-bit reads after it find attributes of sufficient
// length. Adding creates a missing table, while deleting only searches for one. A dump spans
// several calls and keeps its position in cb->args; a lookup is answered by filling in the result
// fields of the sender's own message and sending it back.
const nla_policy_table<RTA_MAX + 1> rtm_ipv4_policy = nla_policy_rows<RTA_MAX + 1>({
	{RTA_DST, {NLA_U32, 0}},
	{RTA_SRC, {NLA_U32, 0}},
	{RTA_IIF, {NLA_U32, 0}},
	{RTA_OIF, {NLA_U32, 0}},
	{RTA_GATEWAY, {NLA_U32, 0}},
	{RTA_PRIORITY, {NLA_U32, 0}},
	{RTA_PREFSRC, {NLA_U32, 0}},
	{RTA_METRICS, {NLA_NESTED, 0}},
	{RTA_MULTIPATH, {NLA_UNSPEC, sizeof(rtnexthop)}},
	{RTA_FLOW, {NLA_U32, 0}},
	{RTA_TABLE, {NLA_U32, 0}},
	{RTA_MARK, {NLA_U32, 0}},
});

namespace {

// The metrics and multipath pointers lead into the message itself, so cfg must not outlive skb.
// Attributes that are absent leave their fields at zero.
int
fib_rtm_to_config(sk_buff *skb, nlmsghdr *nlh, route_config *cfg)
{
	if (nlmsg_len(nlh) < int(sizeof(rtmsg)))
		return -EINVAL;
	netlink_attr *tb[RTA_MAX + 1];
	if (int err = nlmsg_parse(nlh, sizeof(rtmsg), tb, RTA_MAX, rtm_ipv4_policy))
		return err;
	const auto *rtm = static_cast<const rtmsg *>(nlmsg_data(nlh));
	*cfg = {};
	cfg->dst_len = rtm->rtm_dst_len;
	cfg->tos = rtm->rtm_tos;
	cfg->table = rtm->rtm_table;
	cfg->protocol = rtm->rtm_protocol;
	cfg->scope = rtm->rtm_scope;
	cfg->type = rtm->rtm_type;
	cfg->flags = rtm->rtm_flags;
	cfg->nlflags = nlh->nlmsg_flags;
	cfg->nlh = nlh;
	cfg->net = &init_net;
	cfg->portid = NETLINK_CB(skb)->portid;
	// Rejected here for deletions as well, which do not go through fib_info_create.
	if (cfg->type > RTN_MAX)
		return -EINVAL;
	if (tb[RTA_DST])
		cfg->dst = nla_get_u32(tb[RTA_DST]);
	if (tb[RTA_OIF])
		cfg->oif = int(nla_get_u32(tb[RTA_OIF]));
	if (tb[RTA_GATEWAY])
		cfg->gateway = nla_get_u32(tb[RTA_GATEWAY]);
	if (tb[RTA_PRIORITY])
		cfg->priority = nla_get_u32(tb[RTA_PRIORITY]);
	if (tb[RTA_PREFSRC])
		cfg->prefsrc = nla_get_u32(tb[RTA_PREFSRC]);
	if (tb[RTA_METRICS]) {
		cfg->metrics = nla_data(tb[RTA_METRICS]);
		cfg->metrics_len = nla_len(tb[RTA_METRICS]);
	}
	if (tb[RTA_MULTIPATH]) {
		cfg->multipath = nla_data(tb[RTA_MULTIPATH]);
		cfg->multipath_len = nla_len(tb[RTA_MULTIPATH]);
	}
	if (tb[RTA_FLOW])
		cfg->flow = nla_get_u32(tb[RTA_FLOW]);
	// Overrides rtm_table, which has only 8 bits and cannot hold table numbers above 255.
	if (tb[RTA_TABLE])
		cfg->table = nla_get_u32(tb[RTA_TABLE]);
	return 0;
}

int
fib_rtm_newroute(sk_buff *skb, nlmsghdr *nlh) REQUIRES(rtnl_mutex)
{
	route_config cfg;
	if (int err = fib_rtm_to_config(skb, nlh, &cfg))
		return err;
	fib_table *table = fib_table_create(cfg.net, cfg.table);
	if (!table)
		return -ENOBUFS;
	return fib_table_add_route(table, &cfg);
}

int
fib_rtm_delroute(sk_buff *skb, nlmsghdr *nlh) REQUIRES(rtnl_mutex)
{
	route_config cfg;
	if (int err = fib_rtm_to_config(skb, nlh, &cfg))
		return err;
	fib_table *table = fib_table_find(cfg.net, cfg.table);
	if (!table)
		return -ESRCH;
	return fib_table_remove_route(table, &cfg);
}

// cb->args[0] and [1]: the chain and the table's place in it where the dump stands.
int
fib_rtm_dump(sk_buff *skb, netlink_callback *cb)
{
	const nlmsghdr *nlh = cb->nlh;
	// A request for cloned routes gets nothing from this dump.
	if (nlmsg_len(nlh) >= int(sizeof(rtmsg)) &&
	    (static_cast<const rtmsg *>(nlmsg_data(nlh))->rtm_flags & RTM_F_CLONED))
		return int(skb->len);
	fib_netns *fn = fib_net(&init_net);
	long chain = cb->args[0];
	long place = 0;
	const long start_place = cb->args[1];
	for (; chain < 256; chain++, place = 0) {
		fib_table *table;
		hlist_for_each_entry(table, &fn->table_hash[chain], hash_link) {
			// Passes over the tables that earlier calls finished in the chain where the dump
			// resumes.
			if (chain == cb->args[0] && place < start_place) {
				place++;
				continue;
			}
			// The remaining args hold the position inside one table, so they are kept only for the
			// table being resumed. With chain 5 and place 1 saved, the first table of chain 5 is
			// skipped, the second continues from its saved position, and the third starts with
			// cleared args.
			if (chain != cb->args[0] || place > start_place)
				memset(&cb->args[2], 0, sizeof(cb->args) - 2 * sizeof(cb->args[0]));
			// A negative result leaves chain and place at this table, so the next call resumes in
			// it.
			if (fib_table_dump_routes(table, skb, cb) < 0)
				goto out;
			place++;
		}
	}
out:
	// After a complete pass chain is 256, so the next call skips the loop, adds nothing to the
	// message and thereby ends the dump.
	cb->args[0] = chain;
	cb->args[1] = place;
	return int(skb->len);
}

// The FIB-lookup message after the netlink header.
struct fib_lookup_nl_message {
	u32 address;		// network order
	u32 mark;
	u8 tos;
	u8 scope;
	u8 table_id;		// 0: main
	u8 table_found;		// answers from here on
	u8 prefix_len;
	u8 nexthop_index;
	u8 type;
	u8 route_scope;
	int error;
};
// The structure travels as raw bytes between kernel and user space, so its layout must not shift:
// two u32 fields, eight single bytes from offset 8 to 15, then error at 16.
static_assert(sizeof(fib_lookup_nl_message) == 20);
static_assert(__builtin_offsetof(fib_lookup_nl_message, table_found) == 11);
static_assert(__builtin_offsetof(fib_lookup_nl_message, error) == 16);

// Fills in the answer in place. When the table is missing or the lookup fails, only error, and
// table_found if there is a table, are written; the other answer fields keep what the sender put
// there.
void
fib_lookup_nl_answer(net_namespace *net, fib_lookup_nl_message *m)
{
	fib_table *table = fib_table_find(net, m->table_id);
	if (!table) {
		m->error = -ENOENT;
		return;
	}
	flow_key fl = {};
	fl.u.ip4.daddr = m->address;
	fl.common.mark = m->mark;
	fl.common.tos = m->tos;
	fl.common.scope = m->scope;
	fib_lookup_result res = {};
	m->table_found = u8(table->id);
	// The lookup is told to take no reference on the route record, so the result is used only
	// inside this read section.
	rcu_read_lock();
	m->error = fib_table_lookup(table, &fl, &res, FIB_LOOKUP_NO_REFERENCE);
	if (!m->error) {
		m->prefix_len = res.prefix_len;
		m->nexthop_index = res.nexthop_index;
		m->type = res.type;
		m->route_scope = res.scope;
	}
	rcu_read_unlock();
}

void
fib_lookup_nl_input(sk_buff *skb)
{
	if (skb->len < NLMSG_HDRLEN)
		return;
	const auto *nlh = reinterpret_cast<const nlmsghdr *>(skb->data);
	// The length in the header is checked against the buffer and against the smallest valid
	// message before the payload is read. Messages that fail are dropped without a reply.
	if (skb->len < nlh->nlmsg_len || nlh->nlmsg_len < NLMSG_HDRLEN ||
	    nlmsg_len(nlh) < int(sizeof(fib_lookup_nl_message)))
		return;
	sk_buff *reply = skb_clone(skb, GFP_KERNEL);
	if (!reply)
		return;
	net_namespace *net = &init_net;
	// Saved first, because the port is set to 0, the kernel's own, before the reply goes out to
	// the sender.
	const u32 portid = NETLINK_CB(reply)->portid;
	nlmsghdr *rnlh = reinterpret_cast<nlmsghdr *>(reply->data);
	fib_lookup_nl_message m;
	memcpy(&m, nlmsg_data(rnlh), sizeof(m));
	fib_lookup_nl_answer(net, &m);
	memcpy(nlmsg_data(rnlh), &m, sizeof(m));
	NETLINK_CB(reply)->portid = 0;
	NETLINK_CB(reply)->dst_group = 0;
	// Consumes the reply whether or not it is delivered, and MSG_DONTWAIT keeps a full receiver
	// from blocking the kernel here.
	netlink_unicast(fib_net(net)->lookup_sock, reply, portid, MSG_DONTWAIT);
}

} // namespace

// Opens the lookup socket and stores it where fib_lookup_nl_input finds it for replies; on failure
// lookup_sock is left as it was.
int
fib_lookup_nl_init(net_namespace *net)
{
	netlink_kernel_config cfg = {};
	cfg.input = fib_lookup_nl_input;
	sock *sk = netlink_kernel_create(net, NETLINK_FIB_LOOKUP, &cfg);
	if (!sk)
		return -EAFNOSUPPORT;
	fib_net(net)->lookup_sock = sk;
	return 0;
}

void
fib_lookup_nl_exit(net_namespace *net)
{
	netlink_kernel_release(fib_net(net)->lookup_sock);
	fib_net(net)->lookup_sock = nullptr;
}

__init void
fib_netlink_register()
{
	rtnl_register(AF_INET, RTM_NEWROUTE, fib_rtm_newroute, nullptr, nullptr);
	rtnl_register(AF_INET, RTM_DELROUTE, fib_rtm_delroute, nullptr, nullptr);
	// Only the dump callback is given, so this registration provides no handler for fetching a
	// single route.
	rtnl_register(AF_INET, RTM_GETROUTE, nullptr, fib_rtm_dump, nullptr);
}

} // namespace kernel
