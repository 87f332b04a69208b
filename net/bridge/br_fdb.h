// The forwarding database's frame path, inline: every bridged frame hashes two addresses,
// refreshes its source's entry and looks up its destination, so these stay free of calls.
// What is rare (a new station, one that moved, the bridge's own address as a source) goes
// out of line to br_fdb.cpp.
//
// RCU read side (softirq): buckets are walked without the hash lock.
#pragma once

#include <kernel/net/etherdevice.h>
#include <kernel/time/jiffies.h>

#include "br_private.h"

namespace kernel {

static_assert(BR_HASH_SIZE == 256, "the hash takes the top eight bits of its product");

// Drawn once at start-up, so that the buckets of given addresses cannot be foreseen.
extern u32 br_fdb_salt;

// The bucket of (address, VLAN): the last four address bytes (where stations differ) and the
// VLAN id, keyed with the salt, mixed by one multiplication whose top byte is the bucket.
inline hlist_head *
bridge_fdb_bucket(bridge_device *br, const u8 *addr, u16 vid)
{
	u32 low;
	memcpy(&low, addr + 2, 4);
	const u32 mixed = ((low ^ br_fdb_salt) + vid) * 0x9E3779B1u;
	return &br->hash[mixed >> 24];
}

[[gnu::always_inline]] inline bridge_fdb *
bridge_fdb_find_rcu(bridge_device *br, const u8 *addr, u16 vid)
{
	bridge_fdb *f;
	hlist_for_each_entry(f, bridge_fdb_bucket(br, addr, vid), hlist)
		if (ether_addr_equal(f->addr, addr) && f->vlan_id == vid)
			return f;
	return nullptr;
}

// The forward delay during a topology change, else the ageing time.
inline unsigned long
bridge_hold_time(const bridge_device *br)
{
	return br->topology_change ? br->forward_delay : br->ageing_time;
}

// Whether a learned entry has outlived the hold time.
inline bool
bridge_fdb_expired_after(const bridge_fdb *f, unsigned long hold)
{
	return !f->is_static && time_before_eq(f->updated + hold, jiffies);
}

inline bool
bridge_fdb_expired(const bridge_device *br, const bridge_fdb *f)
{
	return bridge_fdb_expired_after(f, bridge_hold_time(br));
}

// The entry for a destination, or null when there is none or it has expired.
[[gnu::always_inline]] inline bridge_fdb *
bridge_fdb_lookup(bridge_device *br, const u8 *addr, u16 vid)
{
	bridge_fdb *f = bridge_fdb_find_rcu(br, addr, vid);
	return f && !bridge_fdb_expired(br, f) ? f : nullptr;
}

// Learning of a station seen with entry f (or none): a new entry, a move with its
// notification, the own-address warning, or a refresh on the user's behalf.
void bridge_fdb_learn_changed(bridge_device *br, bridge_port *p, bridge_fdb *f, const u8 *addr,
			      u16 vid, bool by_user);

// Learning on a port that learns or forwards, while entries are kept at all: a station
// still behind the same port only has its entry refreshed.
[[gnu::always_inline]] inline void
bridge_fdb_learn_on(bridge_device *br, bridge_port *p, const u8 *addr, u16 vid, bool by_user)
{
	bridge_fdb *f = bridge_fdb_find_rcu(br, addr, vid);
	if (f && f->dst == p && !f->is_local && !by_user) {
		f->updated = jiffies;
		return;
	}
	bridge_fdb_learn_changed(br, p, f, addr, vid, by_user);
}

// Learning from a received frame's source address (or on the user's behalf).
[[gnu::always_inline]] inline void
bridge_fdb_learn(bridge_device *br, bridge_port *p, const u8 *addr, u16 vid, bool by_user)
{
	if (!bridge_hold_time(br))
		return;
	if (p->state != BR_STATE_LEARNING && p->state != BR_STATE_FORWARDING)
		return;
	bridge_fdb_learn_on(br, p, addr, vid, by_user);
}

} // namespace kernel
