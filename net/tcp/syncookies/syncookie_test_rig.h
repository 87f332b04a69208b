// A listener on a device of its own for the SYN-cookie cases and benchmark: a scripted peer
// at 192.0.2.1 sends hand-made segments into the receive core as a driver would, and the
// device's driver notes what the board answered (the last SYN-ACK and its options, resets)
// before freeing it.
#pragma once

#include <kernel/net/core/skbuff.h>
#include <kernel/types.h>

namespace kernel {

struct net_device;
struct socket;

// The options of the peer's segment: each present when nonzero (wscale: shift + 1).
struct syncookie_peer_opts {
	u16 mss = 0;
	u8 wscale_plus1 = 0;
	bool sack_perm = false;
	bool ts = false;
	u32 tsval = 0;
	u32 tsecr = 0;
};

// What the board's last segments said.
struct syncookie_seen {
	int synacks;
	int resets;
	u32 seq, ack;		// of the last SYN-ACK
	u16 mss;		// its options; wscale -1 when absent
	int wscale;
	bool sack_perm;
	bool ts;
	u32 tsval;
};
extern syncookie_seen syncookie_sent;

struct syncookie_rig {
	net_device *dev = nullptr;
	socket *ls = nullptr;
	u16 port = 0;

	// The device, its address and the peer's neighbour entry, and a listener on port with
	// this backlog: false when any of it failed. Closed connections keep their port for a
	// while, so each user takes a port of its own.
	bool start(u16 port, int backlog);
	// Everything down again, connections accepted or not.
	void finish();
	// A segment from the peer's port sport, checksummed, ready for deliver().
	sk_buff *segment(u16 sport, u32 seq, u32 ack, u8 flags, const syncookie_peer_opts &o,
			 unsigned payload = 0);
	// Hands skb to the receive core with bottom halves off, as a driver's poll would.
	static void deliver(sk_buff *skb);
	// The next accepted connection, or null.
	socket *accept();
};

} // namespace kernel
