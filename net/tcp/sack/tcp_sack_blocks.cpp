// The SACK blocks of one ACK made ready for the walk: the first block read as a D-SACK when
// it reports data below the ACK or inside the second block (RFC 2883), blocks outside what
// was sent thrown out, the rest sorted by sequence.
#include "sack_internal.h"

namespace kernel {

namespace {

// The option's blocks, at most four whatever its length claims.
int
tcp_sack_blocks_read(const sk_buff *ack_skb, tcp_sack_block *out)
{
	const u8 *opt = reinterpret_cast<const u8 *>(tcp_hdr(ack_skb)) + tcp_cb(ack_skb)->sack_tags;
	int n = (opt[1] - 2) / 8;
	if (n > TCP_SACK_BLOCKS_MAX)
		n = TCP_SACK_BLOCKS_MAX;
	for (int i = 0; i < n; ++i) {
		out[i].start_seq = tcp_load_be32(opt + 2 + 8 * i);
		out[i].end_seq = tcp_load_be32(opt + 6 + 8 * i);
	}
	return n;
}

bool
tcp_sack_is_dsack(sock *sk, const tcp_sack_block *b, int n, u32 ack)
{
	if (before(b[0].start_seq, ack)) {
		tcp_count_ext(sk, NET_EXT_TCP_DSACK_RECV);
		return true;
	}
	if (n > 1 && !after(b[0].end_seq, b[1].end_seq) &&
	    !before(b[0].start_seq, b[1].start_seq)) {
		tcp_count_ext(sk, NET_EXT_TCP_DSACK_OFO_RECV);
		return true;
	}
	return false;
}

// A duplicate of data below snd_una: one retransmission fewer left to prove unnecessary.
void
tcp_dsack_undo_evidence(tcp_connection *tp, const tcp_sack_block &b, u32 prior_una)
{
	if (tp->undo_seq && tp->undo_count > 0 && !after(b.end_seq, prior_una) &&
	    after(b.end_seq, tp->undo_seq))
		tp->undo_count--;
}

bool
tcp_sack_block_valid(const tcp_connection *tp, bool is_dsack, u32 start, u32 end)
{
	if (after(end, tp->snd_nxt) || !before(start, end) || !before(start, tp->snd_nxt))
		return false;
	if (after(start, tp->snd_una))
		return true;
	// Below snd_una only a D-SACK of this recovery episode is believed.
	if (!is_dsack || !tp->undo_seq || after(end, tp->snd_una))
		return false;
	if (!before(start, tp->undo_seq))
		return true;
	if (!after(end, tp->undo_seq))
		return false;
	return !before(start, end - tp->peer_max_wnd);
}

void
tcp_sack_block_rejected(sock *sk, bool is_dsack, const tcp_sack_block &b, u32 ack)
{
	const tcp_connection *tp = tcp_sk(sk);
	if (is_dsack) {
		tcp_count_ext(sk, tp->undo_seq ? NET_EXT_TCP_DSACK_IGNORED_OLD
					       : NET_EXT_TCP_DSACK_IGNORED_NO_UNDO);
		return;
	}
	// An old ACK overtaken by a newer one legitimately reports blocks below snd_una.
	if (ack != tp->snd_una && !after(b.end_seq, tp->snd_una))
		return;
	tcp_count_ext(sk, NET_EXT_TCP_SACK_DISCARD);
}

void
tcp_sack_blocks_sort(sack_blocks *s)
{
	for (int i = s->used - 1; i > 0; --i) {
		for (int j = 0; j < i; ++j) {
			if (!after(s->block[j].start_seq, s->block[j + 1].start_seq))
				continue;
			const tcp_sack_block t = s->block[j];
			s->block[j] = s->block[j + 1];
			s->block[j + 1] = t;
			if (j == s->dsack_pos)
				s->dsack_pos = j + 1;
		}
	}
}

} // namespace

int
tcp_sack_blocks_prepare(sock *sk, const sk_buff *ack_skb, u32 prior_una, bool validate,
			sack_blocks *out)
{
	tcp_connection *tp = tcp_sk(sk);
	const u32 ack = tcp_cb(ack_skb)->ack_num;
	tcp_sack_block b[TCP_SACK_BLOCKS_MAX];
	const int n = tcp_sack_blocks_read(ack_skb, b);
	int flags = 0;

	out->used = 0;
	out->dsack_pos = -1;
	const bool dsack = n > 0 && tcp_sack_is_dsack(sk, b, n, ack);
	if (dsack) {
		tp->peer_opts.sack_on |= TCP_DSACK_SEEN;
		flags |= FLAG_DSACKING_ACK;
		tcp_dsack_undo_evidence(tp, b[0], prior_una);
	}
	if (!validate)
		return flags;
	for (int i = 0; i < n; ++i) {
		const bool is_dsack = dsack && i == 0;
		if (!tcp_sack_block_valid(tp, is_dsack, b[i].start_seq, b[i].end_seq)) {
			tcp_sack_block_rejected(sk, is_dsack, b[i], ack);
			continue;
		}
		// Already acknowledged: nothing left in the queue to tag.
		if (!after(b[i].end_seq, prior_una))
			continue;
		if (is_dsack)
			out->dsack_pos = 0;
		out->block[out->used++] = b[i];
	}
	tcp_sack_blocks_sort(out);
	return flags;
}

} // namespace kernel
