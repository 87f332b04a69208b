// The option bytes TCP writes into an outgoing header, in their fixed order (MSS, SACK
// permitted merged into the time stamps, window scale, SACK blocks, Fast Open cookie), each
// block padded with no-operation bytes to a multiple of four.
#include <kernel/net/tcp/tcp.h>
#include <lib/byteorder.h>
#include <uapi/net/tcp.h>

#include "tcp_output_local.h"

namespace kernel {

namespace {

// Each word goes out as one unaligned store pair: the area follows the header, which may lie
// anywhere in the buffer.
u8 *
put_be32_at(u8 *p, u32 v)
{
	const u32 be = cpu_to_be32(v);
	__builtin_memcpy(p, &be, 4);
	return p + 4;
}

u8 *
put4(u8 *p, u8 a, u8 b, u8 c, u8 d)
{
	const u8 bytes[4] = {a, b, c, d};
	__builtin_memcpy(p, bytes, 4);
	return p + 4;
}

u8 *
emit_sack_blocks(u8 *p, tcp_connection *tp, unsigned count)
{
	p = put4(p, TCPOPT_NOP, TCPOPT_NOP, TCPOPT_SACK,
		 static_cast<u8>(TCPOLEN_SACK_BASE + TCPOLEN_SACK_PERBLOCK * count));
	// A D-SACK block due goes first, in front of the ordinary blocks.
	const tcp_sack_block *first = tp->peer_opts.dsack_due ? &tp->dsack_out[0] : &tp->sack_out[0];
	for (unsigned i = 0; i < count; ++i) {
		const tcp_sack_block &b = (tp->peer_opts.dsack_due && i > 0) ? tp->sack_out[i - 1]
									     : first[i];
		p = put_be32_at(p, b.start_seq);
		p = put_be32_at(p, b.end_seq);
	}
	tp->peer_opts.dsack_due = 0;
	return p;
}

} // namespace

void
tcp_emit_options(u32 *area, tcp_connection *tp, const tcp_out_opts *opts)
{
	u8 *p = reinterpret_cast<u8 *>(area);
	const u16 bits = opts->options;

	if (opts->mss) {
		p[0] = TCPOPT_MSS;
		p[1] = TCPOLEN_MSS;
		put_be16(opts->mss, p + 2);
		p += 4;
	}
	if (bits & OPTION_TS) {
		if (bits & OPTION_SACK_ADVERTISE)
			p = put4(p, TCPOPT_SACK_PERM, TCPOLEN_SACK_PERM, TCPOPT_TIMESTAMP,
				 TCPOLEN_TIMESTAMP);
		else
			p = put4(p, TCPOPT_NOP, TCPOPT_NOP, TCPOPT_TIMESTAMP, TCPOLEN_TIMESTAMP);
		p = put_be32_at(p, opts->tsval);
		p = put_be32_at(p, opts->tsecr);
	}
	if ((bits & OPTION_SACK_ADVERTISE) && !(bits & OPTION_TS))
		p = put4(p, TCPOPT_NOP, TCPOPT_NOP, TCPOPT_SACK_PERM, TCPOLEN_SACK_PERM);
	if (bits & OPTION_WSCALE)
		p = put4(p, TCPOPT_NOP, TCPOPT_WINDOW, TCPOLEN_WINDOW, opts->ws);
	if (opts->num_sack_blocks && tp)
		p = emit_sack_blocks(p, tp, opts->num_sack_blocks);
	if ((bits & OPTION_FAST_OPEN_COOKIE) && opts->fastopen_cookie) {
		const tcp_fastopen_cookie *c = opts->fastopen_cookie;
		const unsigned len = static_cast<unsigned>(c->len);
		p[0] = TCPOPT_EXP;
		p[1] = static_cast<u8>(TCPOLEN_EXP_FASTOPEN_BASE + len);
		put_be16(TCPOPT_FASTOPEN_MAGIC, p + 2);
		p += 4;
		for (unsigned i = 0; i < len; ++i)
			*p++ = c->val[i];
		if (len % 4 == 2) {
			*p++ = TCPOPT_NOP;
			*p++ = TCPOPT_NOP;
		}
	}
}

} // namespace kernel
