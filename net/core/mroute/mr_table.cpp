// Multicast-routing tables of either family: making and finding them, the lookups of the
// packet path over the 64-line hash, the entry cache and the thresholds of an entry.
#include <kernel/locking/rcupdate.h>
#include <kernel/mm/slab/kmem_cache.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/net/mroute/mr_table.h>

namespace kernel {

// Creates and finds a family's tables and looks entries up on their hash lines, leaving hashing
// and address comparison to the mr_family that the table points to. Lookups follow the chains
// through first_of and next_of, and mr_entry_free defers the freeing through call_rcu, so callers
// must be inside an RCU read section or otherwise keep entries alive. A threshold of 255 means the
// entry does not forward to that vif, which the wildcard lookups test. This one lock covers the
// unresolved lists of all tables.
constinit spinlock mr_unres_lock = {};

namespace {

mr_entry *
first_of(mr_entry *const *line)
{
	return __atomic_load_n(line, __ATOMIC_CONSUME);
}

mr_entry *
next_of(const mr_entry *c)
{
	return __atomic_load_n(&c->next, __ATOMIC_CONSUME);
}

} // namespace

mr_table *
mr_table_create(const mr_family *f, u32 id)
{
	auto *t = static_cast<mr_table *>(kzalloc(sizeof(mr_table), GFP_KERNEL));
	if (!t)
		return nullptr;
	t->family = f;
	t->id = id;
	// The timer is only prepared here; new_unresolved arms it when the first flow is queued.
	setup_timer(&t->expiry_timer, mr_unresolved_expire, reinterpret_cast<unsigned long>(t));
	list_add_tail(&t->link, f->tables);
	return t;
}

mr_table *
mr_table_find(const mr_family *f, u32 id)
{
	mr_table *t;
	list_for_each_entry(t, f->tables, link)
		if (t->id == id)
			return t;
	return nullptr;
}

mr_entry *
mr_find_on_line(mr_table *t, unsigned line, const mr_addr *origin, const mr_addr *group)
{
	const mr_family *f = t->family;
	// The first words of the addresses tell most entries apart, and are all of IPv4's.
	for (mr_entry *c = first_of(&t->lines[line]); c; c = next_of(c))
		if (c->origin.a4 == origin->a4 && c->group.a4 == group->a4 &&
		    (f->addr_len == 4 ||
		     (mr_addr_equal(f, &c->origin, origin) && mr_addr_equal(f, &c->group, group))))
			return c;
	return nullptr;
}

mr_entry *
mr_find_entry(mr_table *t, const mr_addr *origin, const mr_addr *group)
{
	return mr_find_on_line(t, t->family->line(origin, group), origin, group);
}

mr_entry *
mr_find_any_any(mr_table *t, int vif)
{
	const mr_family *f = t->family;
	for (mr_entry *c = first_of(&t->lines[0]); c; c = next_of(c))
		if (mr_addr_any(f, &c->origin) && mr_addr_any(f, &c->group) &&
		    c->res.ttls[vif] < 255)
			return c;
	return nullptr;
}

mr_entry *
mr_find_wildcard(mr_table *t, const mr_addr *group, int vif)
{
	const mr_family *f = t->family;
	if (!mr_addr_any(f, group)) {
		const mr_addr any = {};
		for (mr_entry *c = first_of(&t->lines[f->line(&any, group)]); c; c = next_of(c)) {
			if (!mr_addr_any(f, &c->origin) || !mr_addr_equal(f, &c->group, group))
				continue;
			if (c->res.ttls[vif] < 255)
				return c;
			// The entry does not forward to vif itself, but its parent may be served by an (any,
			// any) entry that does. With parent 3 and vif 5, c is accepted if an (any, any) entry
			// has both ttls[3] and ttls[5] below 255.
			if (c->parent < MR_MAX_IFACES)
				if (mr_entry *p = mr_find_any_any(t, c->parent);
				    p && p->res.ttls[vif] < 255)
					return c;
		}
	}
	return mr_find_any_any(t, vif);
}

mr_entry *
mr_entry_alloc(const mr_family *f, gfp_t gfp)
{
	auto *c = static_cast<mr_entry *>(kmem_cache_alloc(*f->entry_cache, gfp));
	if (c)
		__builtin_memset(c, 0, sizeof *c);
	return c;
}

void
mr_entry_free(const mr_family *f, mr_entry *c)
{
	call_rcu(&c->rcu, f->entry_rcu_free);
}

int
mr_vif_of(const mr_table *t, const net_device *dev)
{
	for (int v = t->vif_end - 1; v >= 0; v--)
		if (__atomic_load_n(&t->vifs[v].dev, __ATOMIC_RELAXED) == dev)
			return v;
	return -1;
}

// Rebuilds the thresholds and the range that bounds them. With vifs 0 to 3 present, thresholds 0,
// 1, 255, 5 give min_vif 1 and end_vif 4, and vif 2 stays at 255 inside the range. If no vif
// qualifies, min_vif is MR_MAX_IFACES and end_vif 0, so loops over the range do nothing.
void
mr_set_ttls(mr_table *t, mr_entry *c, const u8 *ttls)
{
	c->res.min_vif = MR_MAX_IFACES;
	c->res.end_vif = 0;
	for (u32 v = 0; v < MR_MAX_IFACES; v++) {
		c->res.ttls[v] = 255;
		if (int(v) >= t->vif_end || !t->vifs[v].dev || !ttls[v] || ttls[v] == 255)
			continue;
		c->res.ttls[v] = ttls[v];
		if (v < c->res.min_vif)
			c->res.min_vif = v;
		c->res.end_vif = v + 1;
	}
}

} // namespace kernel
