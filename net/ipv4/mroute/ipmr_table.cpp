// Multicast routing tables: the namespace's list of them (253 made at start-up, others on
// MRT_TABLE), the 64-line hash of resolved entries, the lookups the packet path makes and
// the entry cache.
#include <kernel/errno.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/mm/slab/kmem_cache.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/netlink/rtnl_lock.h>
#include <kernel/printk/panic.h>
#include <lib/compiler.h>

#include "ipmr_internal.h"

namespace kernel {

// Holds the list of tables, creates them on demand and searches their hash lines. An exact lookup
// compares origin and group; the wildcard lookup tries entries with only the group set, then those
// with neither. Readers follow the lines with consume loads, and a freed entry returns to the
// cache only after an RCU grace period, so a reader may finish with it. Start-up creates that
// cache before anything else.
list_link ipmr_tables = {&ipmr_tables, &ipmr_tables};
constinit spinlock mfc_unres_lock = {};

namespace {

kmem_cache *mrt_cachep;

void
entry_rcu_free(rcu_head *head)
{
	kmem_cache_free(mrt_cachep, container_of(head, ipmr_entry, rcu));
}

u32
le_word(u32 address)
{
	const auto *b = reinterpret_cast<const u8 *>(&address);
	return u32{b[0]} | u32{b[1]} << 8 | u32{b[2]} << 16 | u32{b[3]} << 24;
}

ipmr_entry *
star_star_lookup(ipmr_table *t, int vif)
{
	for (ipmr_entry *c = __atomic_load_n(&t->lines[0], __ATOMIC_CONSUME); c;
	     c = __atomic_load_n(&c->next, __ATOMIC_CONSUME))
		if (!c->origin && !c->group && c->res.vif_ttls[vif] < 255)
			return c;
	return nullptr;
}

} // namespace

unsigned
mfc_line(u32 origin, u32 group)
{
	return (le_word(group) ^ (le_word(origin) >> 2)) & (MFC_LINES - 1);
}

ipmr_table *
ipmr_table_find(u32 id)
{
	ipmr_table *t;
	list_for_each_entry(t, &ipmr_tables, link)
		if (t->id == id)
			return t;
	return nullptr;
}

ipmr_table *
ipmr_default_table()
{
	return ipmr_table_find(MRT_DEFAULT_TABLE);
}

ipmr_table *
ipmr_table_lookup_or_create(u32 id)
{
	if (ipmr_table *t = ipmr_table_find(id))
		return t;
	auto *t = static_cast<ipmr_table *>(kzalloc(sizeof(ipmr_table), GFP_KERNEL));
	if (!t)
		return nullptr;
	t->id = id;
	setup_timer(&t->expiry_timer, ipmr_unresolved_expire, reinterpret_cast<unsigned long>(t));
	// The table is linked last, when its id and timer are set; zeroed memory already gives it
	// empty hash lines.
	list_add_tail(&t->link, &ipmr_tables);
	return t;
}

ipmr_entry *
ipmr_find_entry(ipmr_table *t, u32 origin, u32 group)
{
	for (ipmr_entry *c = __atomic_load_n(&t->lines[mfc_line(origin, group)], __ATOMIC_CONSUME);
	     c; c = __atomic_load_n(&c->next, __ATOMIC_CONSUME))
		if (c->origin == origin && c->group == group)
			return c;
	return nullptr;
}

ipmr_entry *
ipmr_find_wildcard_entry(ipmr_table *t, u32 group, int vif)
{
	if (group) {
		for (ipmr_entry *c = __atomic_load_n(&t->lines[mfc_line(0, group)], __ATOMIC_CONSUME);
		     c; c = __atomic_load_n(&c->next, __ATOMIC_CONSUME)) {
			if (c->origin || c->group != group)
				continue;
			// A group entry serves a packet that arrives on one of its own output vifs.
			if (c->res.vif_ttls[vif] < 255)
				return c;
			// It also serves one arriving elsewhere if an entry for all groups outputs to this
			// entry's parent and to the arriving vif as well.
			if (ipmr_entry *any = star_star_lookup(t, c->parent);
			    any && any->res.vif_ttls[vif] < 255)
				return c;
		}
	}
	return star_star_lookup(t, vif);
}

ipmr_entry *
ipmr_entry_alloc(gfp_t gfp)
{
	auto *c = static_cast<ipmr_entry *>(kmem_cache_alloc(mrt_cachep, gfp));
	// The cache does not hand out zeroed memory, and the lookups and lists rely on clear fields.
	if (c)
		__builtin_memset(c, 0, sizeof *c);
	return c;
}

void
ipmr_entry_free(ipmr_entry *c)
{
	call_rcu(&c->rcu, entry_rcu_free);
}

int
ipmr_vif_of(const ipmr_table *t, const net_device *dev)
{
	// An empty slot below vif_end holds a null device, so a null dev would match it; callers need
	// a real device.
	for (int v = t->vif_end - 1; v >= 0; v--)
		if (t->vifs[v].vif_dev == dev)
			return v;
	return -1;
}

__init int
ipmr_subsys_init()
{
	mrt_cachep = kmem_cache_create("ip_mrt_cache", sizeof(ipmr_entry), 0,
				       CACHE_FLAG_LINE_ALIGN | CACHE_FLAG_PANIC, nullptr);
	if (!ipmr_table_lookup_or_create(MRT_DEFAULT_TABLE))
		return -ENOMEM;
	if (int err = ipmr_proc_init())
		return err;
	ipmr_netlink_init();
	return ipmr_control_init();
}

} // namespace kernel
