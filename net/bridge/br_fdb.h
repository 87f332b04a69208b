// The forwarding database's frame path, inline: every bridged frame hashes two addresses,
// refreshes its source's entry and looks up its destination, so these stay free of calls.
// What is rare (a new station, one that moved, the bridge's own address as a source) goes
// out of line to br_fdb.cpp.
//
// RCU read side (softirq): buckets are walked without the hash lock.
#pragma once

#include <kernel/net/dev/etherdevice.h>
#include <kernel/time/jiffies.h>

#include "br_private.h"

namespace kernel {

static_assert(BR_HASH_SIZE == 256, "the hash takes the top eight bits of its product");

// Drawn once at start-up, so that the buckets of given addresses cannot be foreseen.
extern u32 br_fdb_salt;

// A station address read once as two overlapping words, bytes 0-3 and bytes 2-5: the frame
// path tests, hashes and compares each of its two addresses from these.
struct br_addr_words {
	u32 head;
	u32 tail;
};

[[gnu::always_inline]] inline br_addr_words
br_addr_words_of(const u8 *addr)
{
	br_addr_words w;
	__builtin_memcpy(&w.head, addr, 4);
	__builtin_memcpy(&w.tail, addr + 2, 4);
	return w;
}

// The bucket of (address, VLAN): the last four address bytes (where stations differ) and the
// VLAN id, keyed with the salt, mixed by one multiplication whose top byte is the bucket.
inline hlist_head *
bridge_fdb_bucket_of(bridge_device *br, const br_addr_words &w, u16 vid)
{
	const u32 mixed = ((w.tail ^ br_fdb_salt) + vid) * 0x9E3779B1u;
	return &br->hash[mixed >> 24];
}

inline hlist_head *
bridge_fdb_bucket(bridge_device *br, const u8 *addr, u16 vid)
{
	return bridge_fdb_bucket_of(br, br_addr_words_of(addr), vid);
}

// An entry's address is word-aligned: its first four bytes are one load, its last two one
// more, compared with the frame's words.
[[gnu::always_inline]] inline bool
bridge_fdb_addr_is(const bridge_fdb *f, const br_addr_words &w)
{
	const u32 head = *reinterpret_cast<const u32 *>(f->addr);
	const u16 last = *reinterpret_cast<const u16 *>(f->addr + 4);
	u16 frame_last;
	__builtin_memcpy(&frame_last, reinterpret_cast<const u8 *>(&w.tail) + 2, 2);
	return head == w.head && last == frame_last;
}

[[gnu::always_inline]] inline bridge_fdb *
bridge_fdb_find_words(bridge_device *br, const br_addr_words &w, u16 vid)
{
	bridge_fdb *f;
	hlist_for_each_entry(f, bridge_fdb_bucket_of(br, w, vid), hlist)
		if (bridge_fdb_addr_is(f, w) && f->vlan_id == vid)
			return f;
	return nullptr;
}

[[gnu::always_inline]] inline bridge_fdb *
bridge_fdb_find_rcu(bridge_device *br, const u8 *addr, u16 vid)
{
	return bridge_fdb_find_words(br, br_addr_words_of(addr), vid);
}

// The forward delay during a topology change, else the ageing time.
inline unsigned long
bridge_hold_time(const bridge_device *br)
{
	// The spanning tree changes both under the bridge lock; the frame path takes them as
	// they are.
	return read_unlocked(&br->topology_change) ? read_unlocked(&br->forward_delay)
						   : br->ageing_time;
}

// Whether a learned entry has outlived the hold time at now (in jiffies).
inline bool
bridge_fdb_expired_at(const bridge_fdb *f, unsigned long hold, unsigned long now)
{
	return !f->is_static && time_before_eq(f->updated + hold, now);
}

inline bool
bridge_fdb_expired_after(const bridge_fdb *f, unsigned long hold)
{
	return bridge_fdb_expired_at(f, hold, jiffies);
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
// still behind the same port only has its entry refreshed (at now, in jiffies).
[[gnu::always_inline]] inline void
bridge_fdb_learn_words(bridge_device *br, bridge_port *p, const u8 *addr,
		       const br_addr_words &w, unsigned long now)
{
	bridge_fdb *f = bridge_fdb_find_words(br, w, 0);
	if (f && f->dst == p && !f->is_local) {
		f->updated = now;
		return;
	}
	bridge_fdb_learn_changed(br, p, f, addr, 0, false);
}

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
