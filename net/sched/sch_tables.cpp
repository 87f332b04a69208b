// The packet-length model disciplines share: rate tables (transmission time per size cell,
// with the link layer detected when the request leaves it open) and size tables (the
// scheduling length of a packet), each shared by every discipline that asks for the same
// one. RTNL; size tables are read by the transmit path and freed after a grace period.
#include <kernel/errno.h>
#include <kernel/locking/rcu_head.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/net/sched/pkt_sched.h>
#include <lib/err.h>
#include <lib/netlink.h>
#include <lib/string.h>

namespace kernel {

namespace {

qdisc_rate_table *rate_tables;		// newest first
list_link size_tables = {&size_tables, &size_tables};	// oldest first

constexpr u32 ethernet_rate_limit = 12500000;	// bytes per second: 100 Mbit/s
constexpr unsigned atm_cell = 48;

unsigned
round_up_to(unsigned n, unsigned m)
{
	return (n + m - 1) / m * m;
}

// Ethernet or ATM, from the shape of a table whose request did not say.
u8
detect_linklayer(const tc_ratespec *r, const u32 *data)
{
	const unsigned low = round_up_to(r->mpu, atm_cell);
	const unsigned high = round_up_to(low + 1, atm_cell);
	const unsigned cell_low = low >> r->cell_log;
	const unsigned cell_high = (high >> r->cell_log) - 1;
	if (r->rate > ethernet_rate_limit || data[0] == 0)
		return TC_LINKLAYER_ETHERNET;
	if (cell_high > cell_low && cell_high < 256 && data[cell_low] == data[cell_high])
		return TC_LINKLAYER_ATM;
	return TC_LINKLAYER_ETHERNET;
}

} // namespace

qdisc_rate_table *
qdisc_get_rtab(tc_ratespec *r, const netlink_attr *tab)
{
	if (!tab || r->rate == 0 || r->cell_log == 0 || nla_len(tab) != int(TC_RTAB_SIZE))
		return nullptr;
	for (qdisc_rate_table *rt = rate_tables; rt; rt = rt->next) {
		if (!memcmp(&rt->rate, r, sizeof(*r)) &&
		    !memcmp(rt->data, nla_data(tab), TC_RTAB_SIZE)) {
			rt->refcnt++;
			return rt;
		}
	}
	auto *rt = static_cast<qdisc_rate_table *>(kmalloc(sizeof(qdisc_rate_table), GFP_KERNEL));
	if (!rt)
		return nullptr;
	rt->rate = *r;
	memcpy(rt->data, nla_data(tab), TC_RTAB_SIZE);
	rt->refcnt = 1;
	if (r->linklayer == TC_LINKLAYER_UNAWARE)
		r->linklayer = detect_linklayer(r, rt->data);
	rt->next = rate_tables;
	rate_tables = rt;
	return rt;
}

void
qdisc_put_rtab(qdisc_rate_table *tab)
{
	if (!tab || --tab->refcnt)
		return;
	for (qdisc_rate_table **p = &rate_tables; *p; p = &(*p)->next) {
		if (*p == tab) {
			*p = tab->next;
			kfree(tab);
			return;
		}
	}
}

namespace {

const nla_policy stab_policy[TCA_STAB_DATA + 1] = {
	{},
	{.type = NLA_UNSPEC, .len = sizeof(tc_sizespec)},
	{.type = NLA_BINARY, .len = 0xFFFF},
};

void
stab_free_rcu(rcu_head *head)
{
	kfree(container_of(head, qdisc_size_table, rcu));
}

} // namespace

qdisc_size_table *
tc_size_table_get(const netlink_attr *opt)
{
	netlink_attr *tb[TCA_STAB_DATA + 1];
	int err = nla_parse(tb, TCA_STAB_DATA, static_cast<const netlink_attr *>(nla_data(opt)),
			    nla_len(opt), stab_policy);
	if (err < 0)
		return ERR_PTR<qdisc_size_table>(err);
	if (!tb[TCA_STAB_BASE] || nla_len(tb[TCA_STAB_BASE]) != int(sizeof(tc_sizespec)))
		return ERR_PTR<qdisc_size_table>(-EINVAL);
	const auto *s = static_cast<const tc_sizespec *>(nla_data(tb[TCA_STAB_BASE]));
	const size_t data_len = size_t(s->tsize) * sizeof(u16);
	if (s->tsize && (!tb[TCA_STAB_DATA] || size_t(nla_len(tb[TCA_STAB_DATA])) != data_len))
		return ERR_PTR<qdisc_size_table>(-EINVAL);
	const void *data = s->tsize ? nla_data(tb[TCA_STAB_DATA]) : nullptr;
	qdisc_size_table *stab;
	list_for_each_entry(stab, &size_tables, list) {
		if (!memcmp(&stab->szopts, s, sizeof(*s)) &&
		    (!data_len || !memcmp(stab->data, data, data_len))) {
			stab->refcnt++;
			return stab;
		}
	}
	stab = static_cast<qdisc_size_table *>(kmalloc(sizeof(*stab) + data_len, GFP_KERNEL));
	if (!stab)
		return ERR_PTR<qdisc_size_table>(-ENOMEM);
	stab->szopts = *s;
	stab->refcnt = 1;
	if (data_len)
		memcpy(stab->data, data, data_len);
	list_add_tail(&stab->list, &size_tables);
	return stab;
}

void
qdisc_put_stab(qdisc_size_table *tab)
{
	if (!tab || --tab->refcnt)
		return;
	list_del(&tab->list);
	call_rcu_bh(&tab->rcu, stab_free_rcu);
}

void
__qdisc_calculate_pkt_len(sk_buff *skb, const qdisc_size_table *stab)
{
	const tc_sizespec *s = &stab->szopts;
	int pkt_len = int(skb->len) + s->overhead;
	if (s->tsize) {
		int slot = pkt_len + s->cell_align;
		if (slot < 0)
			slot = 0;
		slot >>= s->cell_log;
		if (unsigned(slot) < s->tsize)
			pkt_len = stab->data[slot];
		else
			pkt_len = int(stab->data[s->tsize - 1]) * int(unsigned(slot) / s->tsize) +
				  stab->data[unsigned(slot) % s->tsize];
		pkt_len <<= s->size_log;
	}
	qdisc_skb_cb_of(skb)->pkt_len = pkt_len < 1 ? 1 : u32(pkt_len);
}

} // namespace kernel
