// The generic netlink family "tcp_metrics": one entry or a dump of them all (anybody), and
// the removal of a destination's entries or of the whole table (CAP_NET_ADMIN).
//
// Requests run under genl_mutex; readers walk the chains under RCU, removal takes
// tcp_metrics_lock and frees after a grace period.
#include <kernel/errno.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/net/netlink/genetlink.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/netlink/netlink.h>
#include <kernel/time/jiffies.h>
#include <kernel/time/time.h>
#include <kernel/time/timekeeping.h>
#include <lib/compiler.h>
#include <lib/string.h>
#include <uapi/net/socket.h>
#include <uapi/netlink/tcp_metrics.h>

#include "tcp_metrics_internal.h"

namespace kernel {

namespace {

// Addresses are the only attributes a request carries; sources are checked like
// destinations so that a short one is never read past its end.
constexpr nla_policy tcp_metrics_nl_policy[TCP_METRICS_ATTR_MAX + 1] = {
	{}, {NLA_U32, 0}, {NLA_BINARY, 16}, {}, {}, {}, {}, {}, {}, {}, {},
	{NLA_U32, 0}, {NLA_BINARY, 16},
};
// The policy table above is filled by position, so its checks reach the address attributes only
// while these keep the numbers 1, 2, 11 and 12. Renumbering one without moving its slot stops the
// build here.
static_assert(TCP_METRICS_ATTR_ADDR_IPV4 == 1 && TCP_METRICS_ATTR_ADDR_IPV6 == 2 &&
	      TCP_METRICS_ATTR_SADDR_IPV4 == 11 && TCP_METRICS_ATTR_SADDR_IPV6 == 12);

int tcp_metrics_nl_get(sk_buff *skb, genl_request_info *info);
int tcp_metrics_nl_dump_all(sk_buff *skb, netlink_dump_state *cb);
int tcp_metrics_nl_del(sk_buff *skb, genl_request_info *info);

// A GET goes to doit for a single entry or to dumpit when the request asks for a dump. Neither
// operation needs a done hook, because a dump keeps nothing between calls but the position in
// cb->args.
constinit const genl_operation tcp_metrics_nl_ops[] = {
	{
		.policy = tcp_metrics_nl_policy,
		.doit = tcp_metrics_nl_get,
		.dumpit = tcp_metrics_nl_dump_all,
		.done = nullptr,
		.cmd = TCP_METRICS_CMD_GET,
		.internal_flags = 0,
		.flags = 0,
	},
	{
		.policy = tcp_metrics_nl_policy,
		.doit = tcp_metrics_nl_del,
		.dumpit = nullptr,
		.done = nullptr,
		.cmd = TCP_METRICS_CMD_DEL,
		.internal_flags = 0,
		.flags = GENL_ADMIN_PERM,
	},
};

} // namespace

// The numeric id is handed out at registration, so user space finds the family by its name. With
// hdrsize 0 the attributes follow the generic netlink header directly.
genl_family tcp_metrics_nl_family = {
	.id = GENL_ID_GENERATE,
	.hdrsize = 0,
	.name = "tcp_metrics",
	.version = TCP_METRICS_GENL_VERSION,
	.maxattr = TCP_METRICS_ATTR_MAX,
	.netnsok = true,
	.ops = tcp_metrics_nl_ops,
	.n_ops = sizeof(tcp_metrics_nl_ops) / sizeof(tcp_metrics_nl_ops[0]),
};

namespace {

// The requester's namespace: there is only the initial one.
tcp_metrics_table *
request_table()
{
	return tcp_metrics_table_of(&init_net);
}

// The subtraction is done in 32 bits, so it survives a wrap of the tick counter: then = 0xFFFFFFF0
// and a current value of 0x10 give 32 ticks.
u64
msecs_since(u32 then)
{
	return jiffies_to_msecs(u32(jiffies) - then);
}

// Only the destination's family is tested, since both addresses of a pair are built with the same
// one. An IPv4 address sits in the first word alone, while IPv6 sends all 16 bytes.
int
put_addrs(sk_buff *msg, const tcp_metrics_entry *tm)
{
	switch (tm->dst_addr.family) {
	case AF_INET:
		if (nla_put_u32(msg, TCP_METRICS_ATTR_ADDR_IPV4, tm->dst_addr.words[0]) ||
		    nla_put_u32(msg, TCP_METRICS_ATTR_SADDR_IPV4, tm->src_addr.words[0]))
			return -EMSGSIZE;
		return 0;
	case AF_INET6:
		if (nla_put(msg, TCP_METRICS_ATTR_ADDR_IPV6, 16, tm->dst_addr.words) ||
		    nla_put(msg, TCP_METRICS_ATTR_SADDR_IPV6, 16, tm->src_addr.words))
			return -EMSGSIZE;
		return 0;
	default:
		return -EAFNOSUPPORT;
	}
}

// The non-zero values; RTT and variation both as kept and in ms (at least 1).
int
put_values(sk_buff *msg, const tcp_metrics_entry *tm)
{
	netlink_attr *nest = nla_nest_start(msg, TCP_METRICS_ATTR_VALS);
	if (!nest)
		return -EMSGSIZE;
	int n = 0;
	for (unsigned i = 0; i < TCP_METRIC_COUNT; i++) {
		u32 value = tm->values[i];
		if (!value)
			continue;
		// Stays 0 for the metrics that are sent in one unit only.
		int kept_as = 0;
		if (i == TCP_METRIC_INDEX_RTT)
			kept_as = TCP_METRIC_RTT_US;
		else if (i == TCP_METRIC_INDEX_RTTVAR)
			kept_as = TCP_METRIC_RTTVAR_US;
		if (kept_as) {
			if (nla_put_u32(msg, kept_as, value))
				goto cancel;
			n++;
			// Only the unit changes, the fixed-point scale stays: an RTT of 10 ms is kept as 80000
			// and leaves here as 80, still times 8. A kept 500 would divide to 0, which reads as
			// no value, so it is sent as 1.
			value = value / 1000 ? value / 1000 : 1;
		}
		// Attribute types start at 1 while the indices start at 0, so the threshold at index 2
		// travels as type 3.
		if (nla_put_u32(msg, int(i + 1), value))
			goto cancel;
		n++;
	}
	// An entry without values gets no nest at all rather than an empty one, and that still counts
	// as success.
	if (n)
		nla_nest_end(msg, nest);
	else
		nla_nest_cancel(msg, nest);
	return 0;
cancel:
	nla_nest_cancel(msg, nest);
	return -EMSGSIZE;
}

int
put_fastopen(sk_buff *msg, const tcp_metrics_entry *tm)
{
	u16 mss, losses;
	u32 last_loss;
	tcp_fastopen_cookie cookie;
	unsigned start;
	// Everything is copied to locals and the attributes are added after the loop. Adding them
	// inside would append them a second time whenever a writer forces a retry.
	do {
		start = seqcount_read_begin(&fastopen_seq);
		mss = tm->fo_mss;
		losses = tm->fo_syn_losses;
		last_loss = tm->fo_last_loss;
		cookie = tm->fo_cookie;
	} while (seqcount_read_retry(&fastopen_seq, start));
	if (mss && nla_put_u16(msg, TCP_METRICS_ATTR_FOPEN_MSS, mss))
		return -EMSGSIZE;
	// The time of the last loss means something only while losses are counted, so the two are sent
	// together or not at all.
	if (losses && (nla_put_u16(msg, TCP_METRICS_ATTR_FOPEN_SYN_DROPS, losses) ||
		       nla_put_u64(msg, TCP_METRICS_ATTR_FOPEN_SYN_DROP_TS, msecs_since(last_loss))))
		return -EMSGSIZE;
	if (cookie.len > 0 &&
	    nla_put(msg, TCP_METRICS_ATTR_FOPEN_COOKIE, cookie.len, cookie.val))
		return -EMSGSIZE;
	return 0;
}

// A failure leaves the attributes added so far in msg. The callers must therefore discard the
// message: tcp_metrics_nl_get frees it, put_entry_message cancels it.
int
tcp_metrics_nl_put_entry(sk_buff *msg, const tcp_metrics_entry *tm)
{
	int err = put_addrs(msg, tm);
	if (err)
		return err;
	if (nla_put_u64(msg, TCP_METRICS_ATTR_AGE, msecs_since(tm->last_update)))
		return -EMSGSIZE;
	// A zero peer_ts_time marks an entry without a timestamp. Otherwise the age in seconds is
	// sent, not the time itself.
	if (tm->peer_ts_time &&
	    (nla_put_u32(msg, TCP_METRICS_ATTR_TW_TS_STAMP, u32(get_seconds()) - tm->peer_ts_time) ||
	     nla_put_u32(msg, TCP_METRICS_ATTR_TW_TSVAL, tm->peer_ts)))
		return -EMSGSIZE;
	err = put_values(msg, tm);
	if (err)
		return err;
	return put_fastopen(msg, tm);
}

// One entry as a message of its own; the message is taken back when it does not fit.
int
put_entry_message(sk_buff *skb, u32 portid, u32 seq, int flags, u8 cmd,
		  const tcp_metrics_entry *tm)
{
	void *hdr = genlmsg_put(skb, portid, seq, &tcp_metrics_nl_family, flags, cmd);
	if (!hdr)
		return -EMSGSIZE;
	const int err = tcp_metrics_nl_put_entry(skb, tm);
	if (err) {
		// Takes back the header and any attributes already added, so that a dump buffer ends after
		// its last complete entry.
		genlmsg_cancel(skb, hdr);
		return err;
	}
	(void)genlmsg_end(skb, hdr);
	return 0;
}

// An address from the IPv4 attribute, else the IPv6 one: -EAFNOSUPPORT with neither,
// -EINVAL for an IPv6 address that is not 16 bytes.
int
tcp_metrics_nl_addr_read(genl_request_info *info, u16 v4, u16 v6, tcp_metrics_addr *addr)
{
	*addr = {};
	// IPv4 wins when a request carries both forms.
	if (const netlink_attr *a = info->attrs[v4]) {
		addr->family = AF_INET;
		addr->words[0] = nla_get_u32(a);
		return 0;
	}
	if (const netlink_attr *a = info->attrs[v6]) {
		// The policy only limits a binary attribute to at most 16 bytes, so a shorter one gets
		// this far and must be refused before the fixed copy of 16.
		if (nla_len(a) != 16)
			return -EINVAL;
		addr->family = AF_INET6;
		memcpy(addr->words, nla_data(a), 16);
		return 0;
	}
	return -EAFNOSUPPORT;
}

// Destination and optional source of a request; *with_src tells whether one was given.
int
read_request_addrs(genl_request_info *info, tcp_metrics_addr *daddr, tcp_metrics_addr *saddr,
		   bool *with_src)
{
	int err = tcp_metrics_nl_addr_read(info, TCP_METRICS_ATTR_ADDR_IPV4, TCP_METRICS_ATTR_ADDR_IPV6, daddr);
	if (err)
		return err;
	// A missing source is no error and leaves *with_src false, while a malformed one fails the
	// request instead of widening it to every source.
	err = tcp_metrics_nl_addr_read(info, TCP_METRICS_ATTR_SADDR_IPV4, TCP_METRICS_ATTR_SADDR_IPV6, saddr);
	*with_src = !err;
	return err == -EAFNOSUPPORT ? 0 : err;
}

// Without a source, any entry of the destination matches, so a GET answers with the first one in
// the chain.
bool
entry_matches(const tcp_metrics_entry *tm, const tcp_metrics_addr *daddr,
	      const tcp_metrics_addr *saddr, bool with_src)
{
	return tcp_metrics_addr_equal(&tm->dst_addr, daddr) &&
	       (!with_src || tcp_metrics_addr_equal(&tm->src_addr, saddr));
}

int
tcp_metrics_nl_get(sk_buff *, genl_request_info *info)
{
	tcp_metrics_addr daddr, saddr;
	bool with_src;
	int err = read_request_addrs(info, &daddr, &saddr, &with_src);
	if (err)
		return err;
	tcp_metrics_table *table = request_table();
	if (!table)
		return -ESRCH;
	// Allocated before the RCU section because GFP_KERNEL may sleep, which is not allowed inside
	// it.
	sk_buff *msg = nlmsg_new(NLMSG_DEFAULT_SIZE, GFP_KERNEL);
	if (!msg)
		return -ENOMEM;
	void *hdr = genlmsg_put(msg, info->snd_portid, info->snd_seq, &tcp_metrics_nl_family, 0,
				info->genlhdr->cmd);
	if (!hdr) {
		kfree_skb(msg);
		return -EMSGSIZE;
	}
	// Stands if the walk ends without a match; a match replaces it with the result of filling the
	// message.
	err = -ESRCH;
	rcu_read_lock();
	for (const tcp_metrics_entry *tm = rcu_dereference(*tcp_metrics_bucket(table, &daddr));
	     tm; tm = rcu_dereference(tm->next)) {
		if (entry_matches(tm, &daddr, &saddr, with_src)) {
			err = tcp_metrics_nl_put_entry(msg, tm);
			break;
		}
	}
	rcu_read_unlock();
	if (err) {
		kfree_skb(msg);
		return err;
	}
	(void)genlmsg_end(msg, hdr);
	// The message is handed over here, so no path below frees it.
	err = genlmsg_unicast(&init_net, msg, info->snd_portid);
	return err < 0 ? err : 0;
}

int
tcp_metrics_nl_dump_all(sk_buff *skb, netlink_dump_state *cb)
{
	tcp_metrics_table *table = request_table();
	// Returning 0 ends the dump, so the requester sees an empty table rather than an error.
	if (!table)
		return 0;
	return tcp_metrics_dump_table(skb, NETLINK_CB(cb->skb)->portid, cb->nlh->nlmsg_seq,
				      cb->args, table);
}

void
free_chain(tcp_metrics_entry *tm)
{
	while (tm) {
		// Read before the entry is handed over, since it may be freed at any time after that.
		tcp_metrics_entry *next = tm->next;
		tcp_metrics_entry_free_rcu(tm);
		tm = next;
	}
}

// The lock is taken per chain, not across the whole table, which keeps each hold short. An entry
// created in a chain already passed survives the flush.
void
flush_all(tcp_metrics_table *table)
{
	for (unsigned i = 0; i < (1u << table->metrics_bucket_log); i++) {
		tcp_metrics_entry *chain;
		{
			// The whole chain is cut off by clearing its head. The next pointers stay intact, so a
			// reader already inside can finish its walk, and freeing happens after the lock is
			// dropped.
			spin_bh_guard guard(&tcp_metrics_lock);
			chain = table->metrics_buckets[i];
			if (chain)
				rcu_assign_pointer(table->metrics_buckets[i],
						   static_cast<tcp_metrics_entry *>(nullptr));
		}
		free_chain(chain);
	}
}

int
tcp_metrics_nl_del(sk_buff *, genl_request_info *info)
{
	tcp_metrics_addr daddr, saddr;
	bool with_src;
	const int err = read_request_addrs(info, &daddr, &saddr, &with_src);
	tcp_metrics_table *table = request_table();
	// A request without a destination means the whole table. It succeeds even when there is no
	// table, as nothing is left to remove.
	if (err == -EAFNOSUPPORT) {
		if (table)
			flush_all(table);
		return 0;
	}
	if (err)
		return err;
	if (!table || !tcp_metrics_remove(table, &daddr, with_src ? &saddr : nullptr))
		return -ESRCH;
	return 0;
}

} // namespace

// Each call resumes where the last one stopped: from position {3, 2} it skips places 0 and 1 of
// chain 3, then takes chain 4 from its start. Chains may change between calls, and since new
// entries go in at the head, an entry already sent can move back and be sent again.
int
tcp_metrics_dump_table(sk_buff *skb, u32 portid, u32 seq, long *position,
		       tcp_metrics_table *table)
{
	unsigned row = unsigned(position[0]);
	long col = 0;
	const long first_col = position[1];
	rcu_read_lock();
	for (; row < (1u << table->metrics_bucket_log); row++) {
		col = 0;
		for (const tcp_metrics_entry *tm = rcu_dereference(table->metrics_buckets[row]); tm;
		     tm = rcu_dereference(tm->next), col++) {
			if (row == unsigned(position[0]) && col < first_col)
				continue;
			if (put_entry_message(skb, portid, seq, NLM_F_MULTI, TCP_METRICS_CMD_GET,
					      tm) < 0)
				goto full;
		}
	}
	// After the last chain, row equals the number of chains. The next call then adds nothing and
	// returns a length of 0, which ends the dump.
	col = 0;
// Reached by the jump, row and col name the entry that did not fit, so the next call begins with
// it.
full:
	rcu_read_unlock();
	position[0] = long(row);
	position[1] = col;
	return int(skb->len);
}

// Requests can arrive as soon as this succeeds, so the tables must be in place before the call.
__init int
tcp_metrics_netlink_init()
{
	return genl_register_family(&tcp_metrics_nl_family);
}

} // namespace kernel
