// The cost of a TCP stream over IPv6 on the board: a scripted peer at 2001:db8::1 feeds
// 1428-byte segments (timestamps on, 1500-byte packets) to IPv6 receive as the link would,
// and the measured part covers everything from the packet to the bytes in the reader's
// buffer, with the ACKs the connection sends on the way (taken at post-routing). The
// handshake is made before, the teardown after.
#include <kernel/checksum.h>
#include <kernel/irq/bottom_half.h>
#include <kernel/kbench.h>
#include <kernel/mm/slab_state.h>
#include <kernel/net/sock.h>
#include <kernel/net/socket.h>
#include <kernel/net/tcp.h>
#include <lib/byteorder.h>
#include <lib/string.h>
#include <uapi/fcntl.h>
#include <uapi/sockaddr.h>
#include <uapi/socket.h>
#include <uapi/tcp.h>

#include "../icmp/icmp6_test_fixture.h"

namespace kernel {

namespace {

using namespace icmp6_test;

constexpr unsigned mss = 1428;
constexpr u32 segments = 192;
constexpr u32 peer_isn = 1000;
constexpr u16 peer_port = 40000, board_port = 5001;

u32
get_be32(const u8 *p)
{
	return u32(p[0]) << 24 | u32(p[1]) << 16 | u32(p[2]) << 8 | p[3];
}

void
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

last_sent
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
sk_buff *
peer_segment(icmp6_fixture *f, u32 seq, u32 ack, u8 flags, unsigned len, u32 tsval, u32 tsecr)
{
	static u8 tcp[60 + mss];
	const bool syn = flags & TCPHDR_SYN;
	const unsigned hlen = syn ? 40 : 32;
	memset(tcp, 0, hlen);
	put_be16(peer_port, tcp);
	put_be16(board_port, tcp + 2);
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

int
read_some(socket *s, u8 *buf, size_t len)
{
	msghdr msg = {};
	kvec v = {buf, len};
	return kernel_recvmsg(s, &msg, &v, 1, len, MSG_DONTWAIT);
}

// A connection accepted from the peer; finish() takes it down.
struct stream6_rig {
	socket *ls = nullptr, *conn = nullptr;
	u32 board_isn = 0, ts = 100, board_ts = 0;

	bool start(icmp6_fixture *f)
	{
		if (sock_create_kern(AF_INET6, SOCK_STREAM, IPPROTO_TCP, &ls))
			return false;
		sockaddr_in6 a = {};
		a.sin6_family = AF_INET6;
		a.sin6_port = cpu_to_be16(board_port);
		if (kernel_bind(ls, reinterpret_cast<sockaddr *>(&a), sizeof a) || kernel_listen(ls, 4))
			return false;
		out = {};
		f->receive(peer_segment(f, peer_isn, 0, TCPHDR_SYN, 0, ts++, 0));
		const last_sent synack = sent_now();
		// Only a SYN-ACK of this SYN lets the measured part run on an established
		// connection rather than on resets.
		if (synack.flags != (TCPHDR_SYN | TCPHDR_ACK) || synack.ack != peer_isn + 1)
			return false;
		board_isn = synack.seq;
		board_ts = synack.tsval;
		f->receive(peer_segment(f, peer_isn + 1, board_isn + 1, TCPHDR_ACK, 0, ts++, board_ts));
		return kernel_accept(ls, &conn, O_NONBLOCK) == 0 &&
		       conn->sk->common.state == TCP_ESTABLISHED;
	}

	void finish()
	{
		if (conn) {
			const linger abort = {1, 0};
			(void)kernel_setsockopt(conn, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
			sock_release(conn);
		}
		if (ls)
			sock_release(ls);
		synchronize_rcu();
	}
};

} // namespace

KBENCH(tcp6_receive_1428_byte_segments_to_reader, "byte")
{
	if (!slab_allocator_ready())
		return 0;
	icmp6_fixture f;
	if (!f.ok)
		return 0;
	stream6_rig r;
	u32 bytes = 0;
	if (r.start(&f)) {
		static sk_buff *skbs[segments];
		u32 made = 0;
		for (; made < segments; made++) {
			skbs[made] = peer_segment(&f, peer_isn + 1 + made * mss, r.board_isn + 1,
						  TCPHDR_ACK | TCPHDR_PSH, mss, r.ts + made / 4,
						  r.board_ts);
			if (!skbs[made])
				break;
		}
		static u8 reader[4 * mss];
		kbench_setup_done();
		for (u32 i = 0; i < made; i++) {
			f.receive(skbs[i]);
			if (i % 4 == 3 || i == made - 1) {
				const int got = read_some(r.conn, reader, sizeof reader);
				if (got > 0)
					bytes += u32(got);
			}
		}
		kbench_teardown_begins();
		// A stream that lost bytes on the way measured something else.
		if (bytes != made * mss)
			bytes = 0;
	}
	r.finish();
	return bytes;
}

} // namespace kernel
