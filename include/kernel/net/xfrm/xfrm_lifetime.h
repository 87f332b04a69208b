// The lifetimes of states and policies: the per-packet limit check and the ticks of their
// timers.
#pragma once

#include <kernel/net/xfrm/xfrm.h>
#include <kernel/types.h>

namespace kernel {

// Lifetimes, in wall-clock seconds. The state fields used: dying and the soft-add-pending
// bit of xflags with the saved soft time-out.
constexpr u32 XFRM_SOFT_EXPIRE = 2;
constexpr s32 xfrm_lifetime_none = 2147483647;
// The first use and the limits reached, for xfrm_state_check_expire.
int xfrm_state_check_expire_limits(xfrm_state *x, u64 now) REQUIRES(x->lock);
inline u32
xfrm_high_word(u64 v)
{
	return static_cast<u32>(v >> 32);
}

// The usual state, used before, with counts a whole high word below every limit (which
// are mostly unset, all ones), passes on the high words alone. Anything closer takes the
// exact test, which passes it too while no limit is reached.
inline bool
xfrm_state_far_from_limits(const xfrm_state *x) REQUIRES(x->lock)
{
	const u32 bytes = xfrm_high_word(x->curlft.bytes);
	const u32 packets = xfrm_high_word(x->curlft.packets);
	const u64 used = x->curlft.use_time;
	const u32 far = static_cast<u32>(bytes < xfrm_high_word(x->lft.hard_byte_limit)) &
			static_cast<u32>(bytes < xfrm_high_word(x->lft.soft_byte_limit)) &
			static_cast<u32>(packets < xfrm_high_word(x->lft.hard_packet_limit)) &
			static_cast<u32>(packets < xfrm_high_word(x->lft.soft_packet_limit)) &
			static_cast<u32>((static_cast<u32>(used) | xfrm_high_word(used)) != 0);
	return __builtin_expect(far, 1);
}

// On every packet, under the state's lock: 0, or -22 once a hard byte or packet limit is
// reached (the state is then expired and its tick due at once). Inline for the usual packet
// of a state used before and far from its limits.
inline int
xfrm_state_check_expire(xfrm_state *x, u64 now) REQUIRES(x->lock)
{
	return xfrm_state_far_from_limits(x) ? 0 : xfrm_state_check_expire_limits(x, now);
}
// xfrm_state_check_expire at the current wall-clock second, read only when the counts come
// within a high word of a limit or the state is used for the first time.
int xfrm_state_check_expire_limits_now(xfrm_state *x) REQUIRES(x->lock);
inline int
xfrm_state_check_expire(xfrm_state *x) REQUIRES(x->lock)
{
	return xfrm_state_far_from_limits(x) ? 0 : xfrm_state_check_expire_limits_now(x);
}
// The state's lifetime tick at now: seconds until the next one, or xfrm_lifetime_none.
s32 xfrm_state_lifetime_tick(xfrm_state *x, u64 now);
// The policy's lifetime tick at now in direction dir: seconds until the next one, or
// xfrm_lifetime_none (also once the policy expired).
s32 xfrm_policy_lifetime_tick(xfrm_net *net, xfrm_policy *pol, int dir, u64 now);

} // namespace kernel
