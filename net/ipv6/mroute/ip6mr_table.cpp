// The namespace's multicast-routing table (id 254, made at start-up), the 64-line hash of
// resolved entries, the lookups the packet path makes and the entry cache.
#include <kernel/errno.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/mm/slab/kmem_cache.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/net/ipv6/ipv6.h>
#include <kernel/net/dev/netdevice.h>
#include <lib/compiler.h>

#include "ip6mr_internal.h"

namespace kernel {

constinit spinlock mfc6_unres_lock = {};

namespace {

kmem_cache *mrt6_cachep;
ip6mr_table *init_table;

void
entry_rcu_free(rcu_head *head)
{
	kmem_cache_free(mrt6_cachep, container_of(head, ip6mr_entry, rcu));
}

ip6mr_entry *
first_of(ip6mr_entry *const *line)
{
	return __atomic_load_n(line, __ATOMIC_CONSUME);
}

ip6mr_entry *
next_of(const ip6mr_entry *c)
{
	return __atomic_load_n(&c->next, __ATOMIC_CONSUME);
}

} // namespace

ip6mr_table *
ip6mr_table_of_net()
{
	return init_table;
}

unsigned
mfc6_line(const in6_addr *origin, const in6_addr *group)
{
	u32 h = 0;
	for (unsigned i = 0; i < 4; i++)
		h ^= group->s6_addr32[i] ^ origin->s6_addr32[i];
	return h % MFC_LINES;
}

ip6mr_entry *
ip6mr_cache_lookup(ip6mr_table *t, const in6_addr *origin, const in6_addr *group)
{
	for (ip6mr_entry *c = first_of(&t->lines[mfc6_line(origin, group)]); c; c = next_of(c))
		if (ipv6_addr_equal(&c->origin, origin) && ipv6_addr_equal(&c->group, group))
			return c;
	return nullptr;
}

ip6mr_entry *
ip6mr_cache_lookup_any_parent(ip6mr_table *t, int mif)
{
	for (ip6mr_entry *c = first_of(&t->lines[0]); c; c = next_of(c))
		if (ipv6_addr_any(&c->origin) && ipv6_addr_any(&c->group) && c->res.ttls[mif] < 255)
			return c;
	return nullptr;
}

ip6mr_entry *
ip6mr_cache_lookup_any(ip6mr_table *t, const in6_addr *group, int mif)
{
	if (!ipv6_addr_any(group)) {
		const in6_addr any = {};
		for (ip6mr_entry *c = first_of(&t->lines[mfc6_line(&any, group)]); c;
		     c = next_of(c)) {
			if (!ipv6_addr_any(&c->origin) || !ipv6_addr_equal(&c->group, group))
				continue;
			if (c->res.ttls[mif] < 255)
				return c;
			if (c->parent < MAXMIFS)
				if (ip6mr_entry *p = ip6mr_cache_lookup_any_parent(t, c->parent);
				    p && p->res.ttls[mif] < 255)
					return c;
		}
	}
	return ip6mr_cache_lookup_any_parent(t, mif);
}

ip6mr_entry *
ip6mr_entry_alloc(gfp_t gfp)
{
	auto *c = static_cast<ip6mr_entry *>(kmem_cache_alloc(mrt6_cachep, gfp));
	if (c)
		__builtin_memset(c, 0, sizeof *c);
	return c;
}

void
ip6mr_entry_free(ip6mr_entry *c)
{
	call_rcu(&c->rcu, entry_rcu_free);
}

int
ip6mr_mif_of(const ip6mr_table *t, const net_device *dev)
{
	for (int v = t->maxvif - 1; v >= 0; v--)
		if (__atomic_load_n(&t->mifs[v].dev, __ATOMIC_RELAXED) == dev)
			return v;
	return -1;
}

void
ip6mr_set_thresholds(ip6mr_table *t, ip6mr_entry *c, const u8 *ttls)
{
	u32 in_use = 0;
	for (int v = 0; v < t->maxvif; v++)
		if (t->mifs[v].dev)
			in_use |= 1u << v;
	mr_set_thresholds(c->res.ttls, &c->res.min_vif, &c->res.end_vif, ttls, in_use);
}

__init int
ip6mr_subsys_init()
{
	mrt6_cachep = kmem_cache_create("ip6_mrt_cache", sizeof(ip6mr_entry), 0,
					CACHE_FLAG_LINE_ALIGN | CACHE_FLAG_PANIC, nullptr);
	init_table = static_cast<ip6mr_table *>(kzalloc(sizeof(ip6mr_table), GFP_KERNEL));
	if (!init_table)
		return -ENOMEM;
	init_table->id = IP6MR_TABLE_ID;
	setup_timer(&init_table->expiry_timer, ip6mr_expire_timer_fire,
		    reinterpret_cast<unsigned long>(init_table));
	if (int err = ip6mr_proc_init()) {
		kfree(init_table);
		init_table = nullptr;
		return err;
	}
	ip6mr_netlink_init();
	return ip6mr_control_init();
}

} // namespace kernel
