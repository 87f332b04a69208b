// Replay protection: the 32-packet window of the basic record, a bitmap window of any size
// and the same with 64-bit extended sequence numbers; and the outbound counters.
#include <kernel/errno.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/time/jiffies.h>
#include <lib/byteorder.h>
#include <lib/string.h>

#include <kernel/net/xfrm/xfrm.h>
#include <kernel/net/xfrm/xfrm_km.h>

namespace kernel {

namespace {

// Decides whether a received sequence number is new and hands out the outbound ones.
// xfrm_init_replay picks one of three operation tables for a state; from then on callers go
// through x->repl. Inbound, check only judges a number and advance records it, so a packet that
// fails in between leaves the window untouched. Outbound, overflow assigns the next number or
// refuses once they run out. The window and counters belong to the state and are used under its
// lock.
constexpr int XFRM_REPLAY_UPDATE = 16;
constexpr int XFRM_REPLAY_TIMEOUT = 32;

// The numbers travel with the packet in its control block, so they have to fit there.
static_assert(sizeof(xfrm_skb_seq) <= sizeof(sk_buff::control_block));

// No asynchronous-event listener exists here, so the managers never notify on their own.
bool
aevents_on(const xfrm_state *)
{
	return false;
}

// Number b lives in word b / 32 at bit b % 32: 37 is bit 5 of word 1.
bool
bit_test(const u32 *bmp, u32 b)
{
	return bmp[b / 32] >> (b % 32) & 1;
}

void
bit_set(u32 *bmp, u32 b)
{
	bmp[b / 32] |= 1u << (b % 32);
}

void
bit_clear(u32 *bmp, u32 b)
{
	bmp[b / 32] &= ~(1u << (b % 32));
}

// The bitmap position of the number d below the highest accepted one.
u32
bmp_pos(u32 pos, u32 d, u32 window)
{
	// The bitmap is a ring. With a window of 64 and the top at position 3, the number 5 below it
	// is at 64 - 2 = 62.
	return pos >= d ? pos - d : window - (d - pos);
}

int
count_outside(xfrm_state *x) REQUIRES(x->lock)
{
	x->stats.replay_window++;
	return -EINVAL;
}

int
count_replay(xfrm_state *x) REQUIRES(x->lock)
{
	x->stats.replay++;
	return -EINVAL;
}

// Reports the counters when either has moved replay_maxdiff since the last report. A smaller move
// is reported only if an earlier timeout found nothing new and left XFRM_TIME_DEFER set. The
// differences are unsigned, so they hold across a counter wrap.
void
notify_common(xfrm_state *x, int event, void *cur, void *prev, size_t len, u32 in, u32 pin,
	      u32 out, u32 pout) REQUIRES(x->lock)
{
	if (event == XFRM_REPLAY_UPDATE) {
		if (!x->replay_maxdiff ||
		    (in - pin < x->replay_maxdiff && out - pout < x->replay_maxdiff)) {
			if (!(x->xflags & XFRM_TIME_DEFER))
				return;
			event = XFRM_REPLAY_TIMEOUT;
		}
	}
	if (event == XFRM_REPLAY_TIMEOUT && !memcmp(cur, prev, len)) {
		x->xflags |= XFRM_TIME_DEFER;
		return;
	}
	memcpy(prev, cur, len);
	const km_event c = {static_cast<u32>(event), 0, 0, XFRM_MSG_NEWAE, x->net};
	km_state_notify(x, &c);
	// mod_timer returns 0 when the timer was idle; the deferral ends once it is running again.
	if (x->replay_maxage && !mod_timer(&x->rtimer, jiffies + x->replay_maxage))
		x->xflags &= ~XFRM_TIME_DEFER;
}

void
basic_notify(xfrm_state *x, int event) REQUIRES(x->lock)
{
	notify_common(x, event, &x->replay, &x->preplay, sizeof(x->replay), x->replay.seq,
		      x->preplay.seq, x->replay.oseq, x->preplay.oseq);
}

void
esn_notify(xfrm_state *x, int event) REQUIRES(x->lock)
{
	xfrm_replay_esn_window *r = x->replay_esn, *p = x->preplay_esn;
	notify_common(x, event, r, p, sizeof(*r) + 4 * r->bmp_len, r->seq, p->seq, r->oseq,
		      p->oseq);
}

int
basic_check(xfrm_state *x, sk_buff *, u32 net_seq) REQUIRES(x->lock)
{
	const u32 s = be32_to_cpu(net_seq);
	if (!x->replay_window)
		return 0;
	// Senders start at 1, so zero is never valid here; it is refused without being counted.
	if (!s)
		return -EINVAL;
	if (s > x->replay.seq)
		return 0;
	const u32 d = x->replay.seq - s;
	// Bit d stands for the number d below the top: with seq 100, packet 97 is bit 3. The limit of
	// 32 also keeps the shift below defined.
	if (d >= x->replay_window || d >= 32)
		return count_outside(x);
	if (x->replay.bitmap & (1u << d))
		return count_replay(x);
	return 0;
}

void
basic_advance(xfrm_state *x, u32 net_seq) REQUIRES(x->lock)
{
	const u32 s = be32_to_cpu(net_seq);
	if (!x->replay_window)
		return;
	if (s > x->replay.seq) {
		const u32 d = s - x->replay.seq;
		// Going from 100 to 103 shifts by 3 and sets bit 0 for 103. A jump past the window forgets
		// all older numbers.
		x->replay.bitmap = d < x->replay_window && d < 32 ? (x->replay.bitmap << d) | 1 : 1;
		x->replay.seq = s;
	} else {
		const u32 d = x->replay.seq - s;
		if (d < 32)
			x->replay.bitmap |= 1u << d;
	}
	if (aevents_on(x))
		basic_notify(x, XFRM_REPLAY_UPDATE);
}

bool
uses_seq(const xfrm_state *x)
{
	return x->type_flags & XFRM_TYPE_REPLAY_PROT;
}

int
basic_overflow(xfrm_state *x, sk_buff *skb) REQUIRES(x->lock)
{
	if (!uses_seq(x))
		return 0;
	xfrm_skb_seq *seq = xfrm_skb_output_seq(skb);
	seq->low = ++x->replay.oseq;
	seq->hi = 0;
	if (x->replay.oseq == 0) {
		// Steps back to the maximum, so every later packet fails too instead of restarting at 1
		// and reusing numbers.
		x->replay.oseq--;
		return -EOVERFLOW;
	}
	if (aevents_on(x))
		basic_notify(x, XFRM_REPLAY_UPDATE);
	return 0;
}

int
bmp_check(xfrm_state *x, sk_buff *, u32 net_seq) REQUIRES(x->lock)
{
	const xfrm_replay_esn_window *r = x->replay_esn;
	const u32 s = be32_to_cpu(net_seq), w = r->replay_window;
	if (!w)
		return 0;
	if (!s)
		return -EINVAL;
	if (s > r->seq)
		return 0;
	const u32 d = r->seq - s;
	if (d >= w)
		return count_outside(x);
	if (bit_test(r->bmp, bmp_pos((r->seq - 1) % w, d, w) % w))
		return count_replay(x);
	return 0;
}

// Moves the window's top forward by d, from the top position pos.
void
bmp_shift(xfrm_replay_esn_window *r, u32 pos, u32 d)
{
	// Must not be zero, as it is a divisor below; callers return early for an empty window.
	const u32 w = r->replay_window;
	if (d < w) {
		// Clears the slots of skipped numbers, which still hold marks from one lap earlier. With w
		// 64, pos 62 and d 4, it clears 63, 0 and 1, then sets 2.
		for (u32 i = 1; i < d; i++)
			bit_clear(r->bmp, (pos + i) % w);
	} else {
		for (u32 i = 0; i <= (w - 1) / 32; i++)
			r->bmp[i] = 0;
	}
	bit_set(r->bmp, (pos + d) % w);
}

void
bmp_advance(xfrm_state *x, u32 net_seq) REQUIRES(x->lock)
{
	xfrm_replay_esn_window *r = x->replay_esn;
	const u32 s = be32_to_cpu(net_seq), w = r->replay_window;
	if (!w)
		return;
	const u32 pos = (r->seq - 1) % w;
	if (s > r->seq) {
		bmp_shift(r, pos, s - r->seq);
		r->seq = s;
	} else {
		bit_set(r->bmp, bmp_pos(pos, r->seq - s, w) % w);
	}
	if (aevents_on(x))
		esn_notify(x, XFRM_REPLAY_UPDATE);
}

int
bmp_overflow(xfrm_state *x, sk_buff *skb) REQUIRES(x->lock)
{
	if (!uses_seq(x))
		return 0;
	xfrm_replay_esn_window *r = x->replay_esn;
	xfrm_skb_seq *seq = xfrm_skb_output_seq(skb);
	seq->low = ++r->oseq;
	seq->hi = 0;
	if (r->oseq == 0) {
		r->oseq--;
		return -EOVERFLOW;
	}
	if (aevents_on(x))
		esn_notify(x, XFRM_REPLAY_UPDATE);
	return 0;
}

int
esn_check(xfrm_state *x, sk_buff *, u32 net_seq) REQUIRES(x->lock)
{
	const xfrm_replay_esn_window *r = x->replay_esn;
	const u32 s = be32_to_cpu(net_seq), w = r->replay_window;
	if (!w)
		return 0;
	// bottom may wrap below zero: with top 10 and w 64 it is 2^32 - 53, so the window's lower part
	// lies in the previous high half.
	const u32 top = r->seq, bottom = top - w + 1;
	// Zero is refused only near the start of the first 2^32 numbers; after a wrap it is an
	// ordinary number.
	if (!s && !r->seq_hi && top < w - 1)
		return -EINVAL;
	u32 d = top - s;
	if (top >= w - 1) {
		// A number under bottom is taken as belonging to the next high half, hence new, not as too
		// old.
		if (s > top || s < bottom)
			return 0;
	} else {
		if (s > top && s < bottom)
			return 0;
	}
	if (d >= w)
		return count_outside(x);
	if (bit_test(r->bmp, bmp_pos((top - 1) % w, d, w) % w))
		return count_replay(x);
	return 0;
}

int
esn_recheck(xfrm_state *x, sk_buff *skb, u32 net_seq) REQUIRES(x->lock)
{
	// The high half stored in the packet must match what the window implies now; if the window has
	// moved on since, the guess no longer holds. The stored value is in network order on this
	// path.
	if (xfrm_skb_output_seq(skb)->hi != cpu_to_be32(xfrm_replay_high_bits(x, net_seq)))
		return count_outside(x);
	return esn_check(x, skb, net_seq);
}

void
esn_advance(xfrm_state *x, u32 net_seq) REQUIRES(x->lock)
{
	xfrm_replay_esn_window *r = x->replay_esn;
	const u32 s = be32_to_cpu(net_seq), w = r->replay_window;
	if (!w)
		return;
	const u32 pos = (r->seq - 1) % w;
	const u32 high = xfrm_replay_high_bits(x, net_seq);
	// 0 for the same high half, 1 for the next, and -1 for a late packet from the previous one,
	// which only marks its bit.
	const u32 wrap = high - r->seq_hi;
	if ((!wrap && s > r->seq) || (wrap && static_cast<int>(wrap) > 0)) {
		// The unsigned difference spans a wrap: from 0xfffffffe to 3 is 5.
		bmp_shift(r, pos, s - r->seq);
		r->seq = s;
		if (wrap)
			r->seq_hi++;
	} else {
		bit_set(r->bmp, bmp_pos(pos, r->seq - s, w) % w);
	}
	if (aevents_on(x))
		esn_notify(x, XFRM_REPLAY_UPDATE);
}

int
esn_overflow(xfrm_state *x, sk_buff *skb) REQUIRES(x->lock)
{
	if (!uses_seq(x))
		return 0;
	xfrm_replay_esn_window *r = x->replay_esn;
	xfrm_skb_seq *seq = xfrm_skb_output_seq(skb);
	seq->low = ++r->oseq;
	seq->hi = r->oseq_hi;
	if (r->oseq == 0) {
		// The low half wrapped, so the packet takes the raised high half. If that wraps as well,
		// both halves step back to their maximum and sending stays refused.
		seq->hi = ++r->oseq_hi;
		if (r->oseq_hi == 0) {
			r->oseq--;
			r->oseq_hi--;
			return -EOVERFLOW;
		}
	}
	if (aevents_on(x))
		esn_notify(x, XFRM_REPLAY_UPDATE);
	return 0;
}

constexpr xfrm_replay_ops replay_basic = {basic_advance, basic_check, basic_check,
					  basic_notify, basic_overflow};
constexpr xfrm_replay_ops replay_bmp = {bmp_advance, bmp_check, bmp_check, esn_notify,
					bmp_overflow};
constexpr xfrm_replay_ops replay_esn = {esn_advance, esn_check, esn_recheck, esn_notify,
					esn_overflow};

} // namespace

int
xfrm_init_replay(xfrm_state *x)
{
	const xfrm_replay_esn_window *r = x->replay_esn;
	if (!r) {
		x->repl = &replay_basic;
		return 0;
	}
	// The bitmap must hold a bit per number: a window of 64 needs bmp_len of at least 2.
	if (r->replay_window > r->bmp_len * 32)
		return -EINVAL;
	if (x->flags & XFRM_STATE_ESN) {
		// Extended numbers need a window because the unsent high half is inferred from it; the
		// plain bitmap accepts zero as checking turned off.
		if (!r->replay_window)
			return -EINVAL;
		x->repl = &replay_esn;
	} else {
		x->repl = &replay_bmp;
	}
	return 0;
}

// Infers the high half the sender left out, in host order. With top 100 and w 64, bottom is 37: 36
// or less means the next high half. With top 10, numbers from 2^32 - 53 up belong to the previous
// one.
u32
xfrm_replay_high_bits(const xfrm_state *x, u32 net_seq)
{
	if (!(x->flags & XFRM_STATE_ESN) || !x->replay_esn)
		return 0;
	const xfrm_replay_esn_window *r = x->replay_esn;
	const u32 s = be32_to_cpu(net_seq), w = r->replay_window;
	const u32 top = r->seq, bottom = top - w + 1;
	u32 high = r->seq_hi;
	if (top >= w - 1) {
		if (s < bottom)
			high++;
	} else if (s >= bottom) {
		high--;
	}
	return high;
}

void
xfrm_replay_timer_fire(xfrm_state *x)
{
	spin_guard own(&x->lock);
	// The timer may fire after the state has stopped being valid; then nothing is touched.
	if (x->km_state != XFRM_STATE_VALID)
		return;
	if (aevents_on(x))
		x->repl->notify(x, XFRM_REPLAY_TIMEOUT);
	else
		x->xflags |= XFRM_TIME_DEFER;
}

} // namespace kernel
