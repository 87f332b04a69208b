// A scripted TCP peer at 2001:db8::1 for the in-kernel TCP-over-IPv6 cases: its segments
// as received on the ICMPv6 cases' link (whose post-routing capture takes what the board
// sends), and what the board's last segment said.
#pragma once

#include <kernel/checksum.h>
#include <kernel/net/tcp/tcp.h>
#include <lib/byteorder.h>
#include <lib/string.h>
#include <uapi/net/tcp.h>

#include "../icmp/icmp6_test_fixture.h"

namespace kernel::tcp6_test {

using namespace icmp6_test;

inline constexpr unsigned mss = 1428;

inline u32
get_be32(const u8 *p)
{
	return u32(p[0]) << 24 | u32(p[1]) << 16 | u32(p[2]) << 8 | p[3];
}

inline void
put_be32(u32 v, u8 *p)
{
	put_be16(u16(v >> 16), p);
	put_be16(u16(v), p + 2);
}

// What the last segment the board sent said.
struct last_sent {
	u32 seq, ack, tsval;
	u8 flags;
};

inline last_sent
sent_now()
{
	last_sent s = {};
	if (out.len < 60 || out.bytes[6] != IPPROTO_TCP)
		return s;
	const u8 *t = out.bytes + 40;
	s.seq = get_be32(t + 4);
	s.ack = get_be32(t + 8);
	s.flags = t[13];
	const unsigned hlen = (t[12] >> 4) * 4u;
	for (unsigned at = 20; at + 10 <= hlen;) {
		if (t[at] == TCPOPT_NOP) {
			at++;
			continue;
		}
		if (t[at] == TCPOPT_TIMESTAMP)
			s.tsval = get_be32(t + at + 2);
		if (t[at] < 2 || t[at + 1] < 2)
			break;
		at += t[at + 1];
	}
	return s;
}

// A segment from the peer with its checksum: a SYN with the usual options, or an ACK with
// timestamps and len payload bytes.
inline sk_buff *
peer_segment(icmp6_fixture *f, u16 sport, u16 dport, u32 seq, u32 ack, u8 flags, unsigned len,
	     u32 tsval, u32 tsecr)
{
	static u8 tcp[60 + mss];
	const bool syn = flags & TCPHDR_SYN;
	const unsigned hlen = syn ? 40 : 32;
	memset(tcp, 0, hlen);
	put_be16(sport, tcp);
	put_be16(dport, tcp + 2);
	put_be32(seq, tcp + 4);
	put_be32(ack, tcp + 8);
	tcp[12] = u8(hlen / 4 << 4);
	tcp[13] = flags;
	put_be16(65535, tcp + 14);
	u8 *o = tcp + 20;
	if (syn) {
		const u8 opts[] = {2, 4, 0x05, 0x94, 4, 2, 8, 10};
		memcpy(o, opts, sizeof opts);
		o += sizeof opts;
	} else {
		const u8 opts[] = {1, 1, 8, 10};
		memcpy(o, opts, sizeof opts);
		o += sizeof opts;
	}
	put_be32(tsval, o);
	put_be32(tsecr, o + 4);
	o += 8;
	if (syn) {
		const u8 ws[] = {1, 3, 3, 7};
		memcpy(o, ws, sizeof ws);
	}
	for (unsigned i = 0; i < len; i++)
		tcp[hlen + i] = u8(seq + i);
	const u16 check = csum_ipv6_magic(&peer_addr, &own_addr, hlen + len, IPPROTO_TCP,
					  csum_partial(tcp, hlen + len, 0));
	memcpy(tcp + 16, &check, sizeof check);
	packet_spec spec;
	spec.nexthdr = IPPROTO_TCP;
	spec.fill_checksum = false;
	return packet(f->link.dev, f->local, spec, tcp, hlen + len);
}

} // namespace kernel::tcp6_test
