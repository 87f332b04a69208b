// The cost of a TCP stream over IPv6 on the board: a scripted peer at 2001:db8::1 feeds
// 1428-byte segments (timestamps on, 1500-byte packets) to IPv6 receive as the link would,
// and the measured part covers everything from the packet to the bytes in the reader's
// buffer, with the ACKs the connection sends on the way (taken at post-routing). The
// handshake is made before, the teardown after.
#include <kernel/checksum.h>
#include <kernel/irq/bottom_half.h>
#include <kernel/kbench.h>
#include <kernel/mm/slab/slab_state.h>
#include <kernel/net/core/sock.h>
#include <kernel/net/core/socket.h>
#include <kernel/net/tcp/tcp.h>
#include <lib/byteorder.h>
#include <lib/string.h>
#include <uapi/fs/fcntl.h>
#include <uapi/net/sockaddr.h>
#include <uapi/net/socket.h>
#include <uapi/net/tcp.h>

#include "tcp6_test_peer.h"

namespace kernel {

namespace {

using namespace tcp6_test;

constexpr u32 segments = 192;
constexpr u32 peer_isn = 1000;
constexpr u16 peer_port = 40000, board_port = 5001;

sk_buff *
peer_segment(icmp6_fixture *f, u32 seq, u32 ack, u8 flags, unsigned len, u32 tsval, u32 tsecr)
{
	return tcp6_test::peer_segment(f, peer_port, board_port, seq, ack, flags, len, tsval, tsecr);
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
