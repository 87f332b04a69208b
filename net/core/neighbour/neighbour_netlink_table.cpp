// Neighbour-table messages: the dump of every table with its configuration, statistics and
// parameter blocks, and the request that changes a table's thresholds and one block's
// values. Runs under the configuration lock; changes take the table lock as well.
#include <kernel/errno.h>
#include <kernel/irq/bottom_half.h>
#include <kernel/net/core/neighbour.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/netlink/netlink.h>
#include <kernel/net/netlink/rtnetlink.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/time/jiffies.h>
#include <kernel/time/time.h>
#include <lib/string.h>

namespace kernel {

namespace {

// The validation rules by attribute type; types without a rule are not checked.
template <int max>
struct policy_table {
	nla_policy rules[max + 1];
};

constexpr policy_table<NDTA_MAX>
make_table_policy()
{
	policy_table<NDTA_MAX> t{};
	t.rules[NDTA_NAME] = {NLA_STRING, 0};
	t.rules[NDTA_THRESH1] = {NLA_U32, 0};
	t.rules[NDTA_THRESH2] = {NLA_U32, 0};
	t.rules[NDTA_THRESH3] = {NLA_U32, 0};
	t.rules[NDTA_PARMS] = {NLA_NESTED, 0};
	t.rules[NDTA_GC_INTERVAL] = {NLA_U64, 0};
	return t;
}

constexpr policy_table<NDTPA_MAX>
make_parms_policy()
{
	policy_table<NDTPA_MAX> t{};
	constexpr u16 counts[] = {NDTPA_IFINDEX,      NDTPA_QUEUE_LEN,  NDTPA_APP_PROBES,
				  NDTPA_UCAST_PROBES, NDTPA_MCAST_PROBES, NDTPA_PROXY_QLEN,
				  NDTPA_QUEUE_LENBYTES};
	constexpr u16 times[] = {NDTPA_BASE_REACHABLE_TIME, NDTPA_RETRANS_TIME,
				 NDTPA_GC_STALETIME,	    NDTPA_DELAY_PROBE_TIME,
				 NDTPA_ANYCAST_DELAY,	    NDTPA_PROXY_DELAY, NDTPA_LOCKTIME};
	for (const u16 type : counts)
		t.rules[type] = {NLA_U32, 0};
	for (const u16 type : times)
		t.rules[type] = {NLA_U64, 0};
	return t;
}

constexpr policy_table<NDTA_MAX> table_policy = make_table_policy();
constexpr policy_table<NDTPA_MAX> parms_policy = make_parms_policy();

// Counts above what an int holds would turn negative, and a negative queue limit would
// let the resolution queue grow without bound: they are held to the sysctl files' ranges.
constexpr u32 max_count = 2147483647;
constexpr u32 max_queue_packets = max_count / NEIGH_QUEUE_PACKET_BYTES;

constexpr u32
held_to(u32 value, u32 most)
{
	return value < most ? value : most;
}

u64
ms_of(unsigned long j)
{
	return jiffies_to_msecs(j);
}

int
put_ms(sk_buff *skb, int type, int j)
{
	return nla_put_u64(skb, type, ms_of(static_cast<unsigned long>(j)));
}

// Which value of a block a nested count or time attribute sets.
struct parms_attr {
	u16 type;
	int neigh_parms::*value;
	bool time;
};
constexpr parms_attr parms_attrs[] = {
	{NDTPA_QUEUE_LENBYTES, &neigh_parms::unres_qlen_bytes, false},
	{NDTPA_PROXY_QLEN, &neigh_parms::proxy_qlen, false},
	{NDTPA_APP_PROBES, &neigh_parms::app_solicit, false},
	{NDTPA_UCAST_PROBES, &neigh_parms::ucast_solicit, false},
	{NDTPA_MCAST_PROBES, &neigh_parms::mcast_solicit, false},
	{NDTPA_BASE_REACHABLE_TIME, &neigh_parms::base_reachable_time, true},
	{NDTPA_GC_STALETIME, &neigh_parms::gc_stale_time, true},
	{NDTPA_DELAY_PROBE_TIME, &neigh_parms::delay_first_probe_time, true},
	{NDTPA_RETRANS_TIME, &neigh_parms::retrans_time, true},
	{NDTPA_ANYCAST_DELAY, &neigh_parms::anycast_delay, true},
	{NDTPA_PROXY_DELAY, &neigh_parms::proxy_delay, true},
	{NDTPA_LOCKTIME, &neigh_parms::locktime, true},
};

void
mark_explicit(neigh_parms *p, int neigh_parms::*value)
{
	const auto index = (&(p->*value) - &p->mcast_solicit);
	p->explicit_set |= 1u << index;
}

int
fill_parms(sk_buff *skb, const neigh_parms *p)
{
	netlink_attr *nest = nla_nest_start(skb, NDTA_PARMS);
	if (!nest)
		return -ENOBUFS;
	if ((p->dev && nla_put_u32(skb, NDTPA_IFINDEX, static_cast<u32>(p->dev->ifindex))) ||
	    nla_put_u32(skb, NDTPA_REFCNT, static_cast<u32>(atomic_read(&p->refs))) ||
	    nla_put_u32(skb, NDTPA_QUEUE_LENBYTES, static_cast<u32>(p->unres_qlen_bytes)) ||
	    nla_put_u32(skb, NDTPA_QUEUE_LEN,
			static_cast<u32>(p->unres_qlen_bytes / NEIGH_QUEUE_PACKET_BYTES)) ||
	    nla_put_u32(skb, NDTPA_PROXY_QLEN, static_cast<u32>(p->proxy_qlen)) ||
	    nla_put_u32(skb, NDTPA_APP_PROBES, static_cast<u32>(p->app_solicit)) ||
	    nla_put_u32(skb, NDTPA_UCAST_PROBES, static_cast<u32>(p->ucast_solicit)) ||
	    nla_put_u32(skb, NDTPA_MCAST_PROBES, static_cast<u32>(p->mcast_solicit)) ||
	    put_ms(skb, NDTPA_REACHABLE_TIME, p->reachable_time) ||
	    put_ms(skb, NDTPA_BASE_REACHABLE_TIME, p->base_reachable_time) ||
	    put_ms(skb, NDTPA_GC_STALETIME, p->gc_stale_time) ||
	    put_ms(skb, NDTPA_DELAY_PROBE_TIME, p->delay_first_probe_time) ||
	    put_ms(skb, NDTPA_RETRANS_TIME, p->retrans_time) ||
	    put_ms(skb, NDTPA_ANYCAST_DELAY, p->anycast_delay) ||
	    put_ms(skb, NDTPA_PROXY_DELAY, p->proxy_delay) ||
	    put_ms(skb, NDTPA_LOCKTIME, p->locktime)) {
		nla_nest_cancel(skb, nest);
		return -EMSGSIZE;
	}
	return nla_nest_end(skb, nest);
}

void
table_config(const neigh_table *table, ndt_config *c)
{
	const unsigned long now = jiffies;
	memset(c, 0, sizeof(*c));
	c->ndtc_key_len = static_cast<u16>(table->key_bytes);
	c->ndtc_entry_size = static_cast<u16>(table->entry_bytes);
	c->ndtc_entries = static_cast<u32>(atomic_read(&table->entries));
	c->ndtc_last_flush = jiffies_to_msecs(now - table->last_forced_gc);
	c->ndtc_last_rand = jiffies_to_msecs(now - table->last_reach_draw);
	const neigh_buckets *buckets = rcu_dereference_at(&table->buckets);
	c->ndtc_hash_rnd = buckets->random[0];
	c->ndtc_hash_mask = (1u << buckets->shift) - 1;
	c->ndtc_proxy_qlen = skb_queue_len(&table->proxy_pending);
}

void
table_stats(const neigh_table *table, ndt_stats *s)
{
	const neigh_stats &st = table->stats;
	*s = {st.allocs, st.destroys, st.hash_grows, st.res_failed, st.lookups, st.hits,
	      st.rcv_probes_mcast, st.rcv_probes_ucast, st.periodic_gc_runs, st.forced_gc_runs};
}

nlmsghdr *
put_ndtmsg(sk_buff *skb, const netlink_callback *cb, const neigh_table *table)
{
	nlmsghdr *nlh = nlmsg_put(skb, NETLINK_CB(cb->skb)->portid, cb->nlh->nlmsg_seq,
				  RTM_NEWNEIGHTBL, sizeof(ndtmsg), NLM_F_MULTI);
	if (!nlh)
		return nullptr;
	auto *m = static_cast<ndtmsg *>(nlmsg_data(nlh));
	memset(m, 0, sizeof(*m));
	m->ndtm_family = static_cast<u8>(table->family);
	return nlh;
}

// The table's message (its defaults come with its thresholds, configuration and statistics)
// or a device block's.
int
fill_block(sk_buff *skb, const netlink_callback *cb, neigh_table *table, const neigh_parms *p)
{
	nlmsghdr *nlh = put_ndtmsg(skb, cb, table);
	if (!nlh)
		return -EMSGSIZE;
	local_bh_disable();
	bool failed = nla_put_string(skb, NDTA_NAME, table->name);
	if (!p->dev && !failed) {
		ndt_config config;
		ndt_stats stats;
		table_config(table, &config);
		table_stats(table, &stats);
		failed = put_ms(skb, NDTA_GC_INTERVAL, table->gc_interval) ||
			 nla_put_u32(skb, NDTA_THRESH1, static_cast<u32>(table->gc_thresh1)) ||
			 nla_put_u32(skb, NDTA_THRESH2, static_cast<u32>(table->gc_thresh2)) ||
			 nla_put_u32(skb, NDTA_THRESH3, static_cast<u32>(table->gc_thresh3)) ||
			 nla_put(skb, NDTA_CONFIG, sizeof(config), &config) ||
			 nla_put(skb, NDTA_STATS, sizeof(stats), &stats);
	}
	failed = failed || fill_parms(skb, p) < 0;
	local_bh_enable();
	if (failed) {
		nlmsg_cancel(skb, nlh);
		return -EMSGSIZE;
	}
	return nlmsg_end(skb, nlh);
}

// Block index 0 is the table's own message, n the n-th device block.
int
dump_table(sk_buff *skb, netlink_callback *cb, neigh_table *table)
{
	long index = 0;
	for (const neigh_parms *p = &table->default_parms; p; p = p->next, index++) {
		if (index < cb->args[1])
			continue;
		const int err = fill_block(skb, cb, table, p);
		if (err < 0) {
			cb->args[1] = index;
			return err;
		}
	}
	cb->args[1] = index;
	return 0;
}

void
set_block(neigh_parms *p, netlink_attr *const *tbp)
{
	for (const parms_attr &a : parms_attrs) {
		const netlink_attr *attr = tbp[a.type];
		if (!attr)
			continue;
		p->*a.value = a.time ? static_cast<int>(msecs_to_jiffies(
					       static_cast<unsigned>(nla_get_u64(attr))))
				     : static_cast<int>(held_to(nla_get_u32(attr), max_count));
		mark_explicit(p, a.value);
	}
	if (const netlink_attr *attr = tbp[NDTPA_QUEUE_LEN]) {
		p->unres_qlen_bytes = static_cast<int>(held_to(nla_get_u32(attr), max_queue_packets)) *
				      NEIGH_QUEUE_PACKET_BYTES;
		mark_explicit(p, &neigh_parms::unres_qlen_bytes);
	}
}

neigh_table *
table_named(const netlink_attr *name, int family)
{
	for (neigh_table *table = neigh_tables_first(); table; table = table->next) {
		if ((!family || table->family == family) && !nla_strcmp(name, table->name))
			return table;
	}
	return nullptr;
}

void
set_thresholds(neigh_table *table, netlink_attr *const *tb)
{
	if (tb[NDTA_THRESH1])
		table->gc_thresh1 = static_cast<int>(nla_get_u32(tb[NDTA_THRESH1]));
	if (tb[NDTA_THRESH2])
		table->gc_thresh2 = static_cast<int>(nla_get_u32(tb[NDTA_THRESH2]));
	if (tb[NDTA_THRESH3])
		table->gc_thresh3 = static_cast<int>(nla_get_u32(tb[NDTA_THRESH3]));
	if (tb[NDTA_GC_INTERVAL])
		table->gc_interval = static_cast<int>(
			msecs_to_jiffies(static_cast<unsigned>(nla_get_u64(tb[NDTA_GC_INTERVAL]))));
}

} // namespace

int
neigh_table_netlink_dump(sk_buff *skb, netlink_callback *cb)
{
	const int family = *static_cast<const u8 *>(nlmsg_data(cb->nlh));
	long t = 0;
	for (neigh_table *table = neigh_tables_first(); table; table = table->next, t++) {
		if (t < cb->args[0] || (family && table->family != family))
			continue;
		if (t > cb->args[0])
			cb->args[1] = 0;
		cb->args[0] = t;
		if (dump_table(skb, cb, table) < 0)
			break;
	}
	cb->args[0] = t;
	return static_cast<int>(skb->len);
}

int
neigh_table_netlink_set(sk_buff *, nlmsghdr *nlh)
{
	netlink_attr *tb[NDTA_MAX + 1];
	if (const int err = nlmsg_parse(nlh, sizeof(ndtmsg), tb, NDTA_MAX, table_policy.rules); err < 0)
		return err;
	if (!tb[NDTA_NAME])
		return -EINVAL;
	const auto *m = static_cast<const ndtmsg *>(nlmsg_data(nlh));
	neigh_table *table = table_named(tb[NDTA_NAME], m->ndtm_family);
	if (!table)
		return -ENOENT;
	netlink_attr *tbp[NDTPA_MAX + 1];
	neigh_parms *p = nullptr;
	if (const netlink_attr *nest = tb[NDTA_PARMS]) {
		const int err = nla_parse(tbp, NDTPA_MAX,
					  static_cast<const netlink_attr *>(nla_data(nest)),
					  nla_len(nest), parms_policy.rules);
		if (err < 0)
			return err;
		const int ifindex =
			tbp[NDTPA_IFINDEX] ? static_cast<int>(nla_get_u32(tbp[NDTPA_IFINDEX])) : 0;
		p = neigh_parms_of_index(table, ifindex);
		if (!p)
			return -ENOENT;
	}
	// Parsing and the block's lookup come first, so a refused request changes nothing.
	local_bh_disable();
	if (p)
		set_block(p, tbp);
	set_thresholds(table, tb);
	local_bh_enable();
	return 0;
}

} // namespace kernel
