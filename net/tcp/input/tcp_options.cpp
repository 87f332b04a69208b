// Reading the options of a received segment into the peer-options record, and the PAWS
// test (RFC 7323) that request, TIME-WAIT and connection processing share. A malformed
// option ends parsing; what was read before it stays.
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/core/net_utils.h>
#include <kernel/net/ipv4/netns_ipv4.h>
#include <kernel/net/tcp/tcp.h>
#include <kernel/net/tcp/tcp_ipv4.h>
#include <kernel/printk/printk.h>
#include <kernel/time/timekeeping.h>
#include <lib/byteorder.h>
#include <lib/string.h>

#include "tcp_input.h"

namespace kernel {

namespace {

constexpr u8 tcp_max_wscale = 14;

u32
read_be32(const u8 *p)
{
	// Each byte is widened before shifting, since a top byte of 0x80 or more would overflow a
	// signed int.
	return (u32(p[0]) << 24) | (u32(p[1]) << 16) | (u32(p[2]) << 8) | u32(p[3]);
}

u16
read_be16(const u8 *p)
{
	return u16((p[0] << 8) | p[1]);
}

// A zero MSS is ignored and leaves mss_cap as it was. The user's limit can only lower the value:
// 1460 from the peer with a limit of 1200 gives 1200.
void
parse_mss(const u8 *p, tcp_peer_opts *opts)
{
	u16 mss = read_be16(p);
	if (!mss)
		return;
	if (opts->mss_user_set && opts->mss_user_set < mss)
		mss = opts->mss_user_set;
	opts->mss_cap = mss;
}

void
parse_window_scale(const u8 *p, tcp_peer_opts *opts)
{
	u8 shift = *p;
	opts->wscale_on = 1;
	// Too large a shift is clamped, not refused: scaling stays on and 15 becomes 14.
	if (shift > tcp_max_wscale) {
		if (net_ratelimit())
			printk(KERN_INFO "TCP: %s: Illegal window scaling value %d >14 received\n",
			       "tcp_parse_options", int(shift));
		shift = tcp_max_wscale;
	}
	opts->snd_scale = shift & 0xf;
}

// Here p points at the two-byte magic, hence the copy from p + 2. An odd size leaves foc
// untouched, an option without a cookie gives length 0, and a cookie of unusable size gives -1.
void
parse_fastopen(const u8 *p, unsigned opsize, tcp_fastopen_cookie *foc)
{
	if (opsize % 2)
		return;
	const unsigned len = opsize - TCPOLEN_EXP_FASTOPEN_BASE;
	if (len >= 4 && len <= sizeof(foc->val)) {
		memcpy(foc->val, p + 2, len);
		foc->len = s8(len);
	} else if (len == 0) {
		foc->len = 0;
	} else {
		foc->len = -1;
	}
}

} // namespace

void
tcp_parse_options(const sk_buff *skb, tcp_peer_opts *opts, int estab, tcp_fastopen_cookie *foc)
{
	const tcphdr *th = tcp_hdr(skb);
	const u8 *p = reinterpret_cast<const u8 *>(th + 1);
	int length = int(tcp_hdr_len(th)) - int(sizeof(tcphdr));
	const bool syn = tcp_hdr_flags(th) & TCPHDR_SYN;
	const netns_ipv4 &cfg = init_net.ipv4;
	// Only this flag is cleared up front; other fields keep their earlier values unless an option
	// sets them.
	opts->ts_seen = 0;
	while (length > 0) {
		const u8 kind = *p++;
		if (kind == TCPOPT_EOL)
			return;
		if (kind == TCPOPT_NOP) {
			--length;
			continue;
		}
		if (length < 2)
			return;
		const unsigned opsize = *p++;
		// A size below 2 would not cover the kind and length bytes themselves, and one above
		// length would run past the header.
		if (opsize < 2 || int(opsize) > length)
			return;
		switch (kind) {
		case TCPOPT_MSS:
			// Like window scaling and SACK permission below, this counts only on a SYN before
			// establishment, so later segments cannot alter what was negotiated.
			if (opsize == TCPOLEN_MSS && syn && !estab)
				parse_mss(p, opts);
			break;
		case TCPOPT_WINDOW:
			if (opsize == TCPOLEN_WINDOW && syn && !estab && cfg.sysctl_tcp_window_scaling)
				parse_window_scale(p, opts);
			break;
		case TCPOPT_SACK_PERM:
			if (opsize == TCPOLEN_SACK_PERM && syn && !estab && cfg.sysctl_tcp_sack) {
				opts->sack_on = TCP_SACK_SEEN;
				opts->sack_blocks = 0;
				opts->dsack_due = 0;
			}
			break;
		case TCPOPT_SACK:
			// The blocks are not decoded here; only the option's offset from the TCP header is
			// kept, and only for a whole number of blocks.
			if (opsize >= TCPOLEN_SACK_BASE + TCPOLEN_SACK_PERBLOCK &&
			    (opsize - TCPOLEN_SACK_BASE) % TCPOLEN_SACK_PERBLOCK == 0 && opts->sack_on)
				TCP_SKB_CB(skb)->sack_tags =
					u8(p - 2 - reinterpret_cast<const u8 *>(th));
			break;
		case TCPOPT_TIMESTAMP:
			// An established connection follows what it negotiated; before that the system setting
			// decides.
			if (opsize == TCPOLEN_TIMESTAMP &&
			    ((estab && opts->ts_on) || (!estab && cfg.sysctl_tcp_timestamps))) {
				opts->ts_seen = 1;
				opts->ts_val_in = read_be32(p);
				opts->ts_ecr_in = read_be32(p + 4);
			}
			break;
		case TCPOPT_EXP:
			if (opsize >= TCPOLEN_EXP_FASTOPEN_BASE &&
			    read_be16(p) == TCPOPT_FASTOPEN_MAGIC && foc && syn)
				parse_fastopen(p, opsize, foc);
			break;
		default:
			break;
		}
		p += opsize - 2;
		length -= int(opsize);
	}
}

bool
tcp_paws_reject(const tcp_peer_opts *opts, u32 stored_echo, long stored_at, bool rst)
{
	const long now = long(get_seconds());
	// The signed difference survives wrap-around: stored 0xfffffff0 against incoming 0x10 gives
	// -32, so the newer stamp passes.
	if (s32(stored_echo - opts->ts_val_in) <= 0)
		return false;
	// A stamp kept this long no longer orders reliably against new ones, and zero counts as no
	// stamp at all.
	if (now >= stored_at + TCP_PAWS_24DAYS || stored_echo == 0)
		return false;
	// A reset is believed once the kept stamp is old enough to be a forgotten peer's.
	return !(rst && now >= stored_at + TCP_PAWS_MSL);
}

} // namespace kernel
