// The neighbour entries of one run: up to four, each keyed by its table's key bytes, the
// table holding one reference on each. An update takes the state, the address (read in
// full, as a sender would read it) and the router flag when it is told to.
#include <cstring>

#include <kernel/errno.h>
#include <kernel/net/core/neighbour.h>
#include <kernel/net/dev/netdevice.h>
#include <lib/err.h>

#include "fuzz.h"

namespace fuzz {

kernel::neigh_parms neighbour_parms;

namespace {

constexpr int slots = 4;
constexpr int key_room = 16;

alignas(kernel::neighbour) kernel::u8 room[slots][sizeof(kernel::neighbour) + key_room];
int used;

kernel::neighbour *
slot(int i)
{
	return reinterpret_cast<kernel::neighbour *>(room[i]);
}

size_t
key_bytes(const kernel::neigh_table *table)
{
	return size_t(table->key_bytes);
}

} // namespace

void
neighbours_reset()
{
	used = 0;
}

kernel::neighbour *
neighbour_find(kernel::neigh_table *table, const void *key)
{
	for (int i = 0; i < used; i++)
		if (slot(i)->table == table && !std::memcmp(slot(i)->key, key, key_bytes(table))) {
			kernel::atomic_inc(&slot(i)->refs);
			return slot(i);
		}
	return nullptr;
}

kernel::neighbour *
neighbour_make(kernel::neigh_table *table, const void *key, kernel::net_device *dev)
{
	if (kernel::neighbour *n = neighbour_find(table, key))
		return n;
	if (used == slots)
		return nullptr;
	std::memset(room[used], 0, sizeof(room[0]));
	kernel::neighbour *n = slot(used++);
	std::memcpy(n->key, key, key_bytes(table));
	n->table = table;
	n->parms = &neighbour_parms;
	n->dev = dev;
	kernel::atomic_set(&n->refs, 2);	// the table's and the caller's
	return n;
}

void
read_link_addr(const kernel::u8 *addr, const kernel::net_device *dev)
{
	volatile kernel::u8 sink = 0;
	for (unsigned i = 0; i < dev->addr_len; i++)
		sink = sink + addr[i];
	(void)sink;
}

bool
neighbour_references_given_back()
{
	for (int i = 0; i < used; i++)
		if (kernel::atomic_read(&slot(i)->refs) != 1)
			return false;
	return true;
}

} // namespace fuzz

namespace kernel {

neighbour *
neigh_lookup(neigh_table *table, const void *key, const net_device *)
{
	return fuzz::neighbour_find(table, key);
}

neighbour *
__neigh_create(neigh_table *table, const void *key, net_device *dev, bool)
{
	neighbour *n = fuzz::neighbour_make(table, key, dev);
	return n ? n : ERR_PTR<neighbour>(-ENOBUFS);
}

int
neigh_update(neighbour *n, const u8 *link_addr, u8 state, u32 flags)
{
	if (atomic_read(&n->refs) < 2)
		fuzz::fail("an entry updated without a reference");
	if (link_addr) {
		fuzz::read_link_addr(link_addr, n->dev);
		std::memcpy(n->link_addr, link_addr, n->dev->addr_len);
	}
	n->state = state;
	if (flags & NEIGH_UPDATE_F_OVERRIDE_ISROUTER)
		n->flags = u8((n->flags & ~NTF_ROUTER) |
			      (flags & NEIGH_UPDATE_F_ISROUTER ? NTF_ROUTER : 0));
	return 0;
}

void
neigh_destroy(neighbour *)
{
	fuzz::fail("the table's reference on an entry was dropped");
}

} // namespace kernel
