// The frame side of the SYN-cookie rig: the noting driver, the peer's segments and the
// listener's set-up and tear-down.
#include <kernel/checksum.h>
#include <kernel/irq/bottom_half.h>
#include <kernel/net/dev/dev_rx.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/sched/sch_generic.h>
#include <kernel/net/core/socket.h>
#include <ktest/inet_test_link.h>
#include <uapi/fs/fcntl.h>
#include <uapi/net/sockaddr.h>
#include <uapi/net/socket.h>
#include <uapi/net/tcp.h>

#include "../../ipv4/icmp/icmp_test_frames.h"
#include "syncookie_test_rig.h"

namespace kernel {

// Plays a TCP peer at frame level: hand-built segments enter the stack as received frames, and
// what the stack sends back ends in a transmit hook that notes it and frees it. Each SYN-ACK
// overwrites the noted sequence numbers and options, so a test reads them after a delivery and
// builds its next segment from them. The record is one global that start() clears, while its
// counters add up until then.
syncookie_seen syncookie_sent;

namespace {

// Header words at any alignment.
u32
word_at(const u8 *p)
{
	u32 v;
	memcpy(&v, p, sizeof v);
	return be32_to_cpu(v);
}

void
word_put(u32 host, u8 *p)
{
	const u32 v = cpu_to_be32(host);
	memcpy(p, &v, sizeof v);
}

// Resets first, so an absent option reads as mss 0 or wscale -1, since 0 is a valid shift. tsval
// is not reset and means something only while ts is true.
void
note_synack_options(const u8 *t, unsigned hlen)
{
	syncookie_seen &s = syncookie_sent;
	s.mss = 0;
	s.wscale = -1;
	s.sack_perm = s.ts = false;
	for (unsigned at = 20; at < hlen;) {
		const u8 kind = t[at];
		if (kind == TCPOPT_EOL)
			break;
		if (kind == TCPOPT_NOP) {
			at++;
			continue;
		}
		// A length below 2 must end the walk: with 0, at would never advance.
		if (at + 1 >= hlen || t[at + 1] < 2)
			break;
		if (kind == TCPOPT_MSS)
			s.mss = u16(t[at + 2] << 8 | t[at + 3]);
		else if (kind == TCPOPT_WINDOW)
			s.wscale = t[at + 2];
		else if (kind == TCPOPT_SACK_PERM)
			s.sack_perm = true;
		else if (kind == TCPOPT_TIMESTAMP) {
			s.ts = true;
			s.tsval = word_at(t + at + 2);
		}
		at += t[at + 1];
	}
}

int
noting_xmit(sk_buff *skb, net_device *)
{
	const u8 *ip = skb->data + ETH_HLEN;
	// The low nibble counts 32-bit words: 0x45 gives 5 * 4 = 20 bytes.
	const u8 *t = ip + (ip[0] & 15) * 4;
	if (ip[9] == IPPROTO_TCP) {
		const u8 flags = t[13];
		if (flags & TCPHDR_RST)
			syncookie_sent.resets++;
		if ((flags & (TCPHDR_SYN | TCPHDR_ACK)) == (TCPHDR_SYN | TCPHDR_ACK)) {
			syncookie_sent.synacks++;
			syncookie_sent.seq = word_at(t + 4);
			syncookie_sent.ack = word_at(t + 8);
			note_synack_options(t, (t[12] >> 4) * 4u);
		}
	}
	consume_skb(skb);
	return NETDEV_TX_OK;
}

constinit const netdev_operations noting_ops = {.start_xmit = noting_xmit};

// NOPs pad each option to a multiple of four bytes, keeping the header length exact in words. All
// four take 4 + 4 + 4 + 12 = 24 bytes.
unsigned
options_write(u8 *o, const syncookie_peer_opts &p)
{
	u8 *start = o;
	if (p.mss) {
		const u8 b[] = {TCPOPT_MSS, 4, u8(p.mss >> 8), u8(p.mss)};
		memcpy(o, b, sizeof b);
		o += sizeof b;
	}
	// Zero means no option, so 1 offers a shift of 0.
	if (p.wscale_plus1) {
		const u8 b[] = {TCPOPT_NOP, TCPOPT_WINDOW, 3, u8(p.wscale_plus1 - 1)};
		memcpy(o, b, sizeof b);
		o += sizeof b;
	}
	if (p.sack_perm) {
		const u8 b[] = {TCPOPT_NOP, TCPOPT_NOP, TCPOPT_SACK_PERM, 2};
		memcpy(o, b, sizeof b);
		o += sizeof b;
	}
	if (p.ts) {
		const u8 b[] = {TCPOPT_NOP, TCPOPT_NOP, TCPOPT_TIMESTAMP, 10};
		memcpy(o, b, sizeof b);
		word_put(p.tsval, o + 4);
		word_put(p.tsecr, o + 8);
		o += 12;
	}
	return unsigned(o - start);
}

} // namespace

// On false, whatever was already set up stays in dev and ls for finish() to release.
bool
syncookie_rig::start(u16 listen_port, int backlog)
{
	port = listen_port;
	syncookie_sent = {};
	dev = inet_test_link_up("kbsyn%d", ether_test_link_setup<&noting_ops>, test_v4(192, 0, 2, 2), 24);
	if (!dev || !inet_test_neigh_permanent(dev, test_v4(192, 0, 2, 1), icmp_test_peer_mac))
		return false;
	if (sock_create_kern(AF_INET, SOCK_STREAM, IPPROTO_TCP, &ls))
		return false;
	sockaddr_in a = {};
	a.sin_family = AF_INET;
	a.sin_port = cpu_to_be16(port);
	return !kernel_bind(ls, reinterpret_cast<sockaddr *>(&a), sizeof a) &&
	       !kernel_listen(ls, backlog);
}

void
syncookie_rig::finish()
{
	// Drains unaccepted connections while the listener still exists; the device goes last.
	while (socket *c = accept())
		sock_release(c);
	if (ls)
		sock_release(ls);
	if (dev)
		inet_test_link_free(dev);
}

sk_buff *
syncookie_rig::segment(u16 sport, u32 seq, u32 ack, u8 flags, const syncookie_peer_opts &o,
		       unsigned payload)
{
	// Static, so calls must not overlap; payload may be at most 1460 bytes.
	alignas(4) static u8 tcp[60 + 1460];
	memset(tcp, 0, sizeof tcp);
	put_be16(sport, tcp);
	put_be16(port, tcp + 2);
	word_put(seq, tcp + 4);
	word_put(ack, tcp + 8);
	const unsigned hlen = 20 + options_write(tcp + 20, o);
	tcp[12] = u8(hlen / 4 << 4);
	tcp[13] = flags;
	put_be16(65535, tcp + 14);
	// Bytes follow their sequence number: at seq 1000 the first is 232.
	for (unsigned i = 0; i < payload; i++)
		tcp[hlen + i] = u8(seq + i);
	const unsigned len = hlen + payload;
	const u8 pseudo[12] = {192, 0, 2, 1, 192, 0, 2, 2, 0, IPPROTO_TCP, u8(len >> 8), u8(len)};
	// The checksum field is still zero here, as the sum requires.
	const u32 sum = csum_partial(tcp, len, csum_partial(pseudo, sizeof pseudo, 0));
	// The folded sum is in memory order, as the header holds it.
	const u16 check = csum_fold(sum);
	memcpy(tcp + 16, &check, sizeof check);
	return ip_frame_build(dev, {.protocol = IPPROTO_TCP, .payload = len, .head = tcp,
				    .head_len = len});
}

void
syncookie_rig::deliver(sk_buff *skb)
{
	if (!skb)
		return;
	local_bh_disable();
	(void)netif_receive_skb(skb);
	local_bh_enable();
}

socket *
syncookie_rig::accept()
{
	socket *c = nullptr;
	if (!ls || kernel_accept(ls, &c, O_NONBLOCK))
		return nullptr;
	return c;
}

} // namespace kernel
