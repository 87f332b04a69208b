// What IPv4 and IPv6 multicast routing share: the shape and limits of the forwarding cache,
// the thresholds of a resolved entry and the expiry walk of the unresolved queue.
#pragma once

#include <kernel/types.h>
#include <kernel/uaccess/user_ptr.h>

namespace kernel {

constexpr unsigned MFC_LINES = 64;
constexpr u16 MFC_UNRESOLVED_PARENT = 0xffff;
constexpr unsigned MFC_UNRESOLVED_MAX = 10;
constexpr unsigned MFC_QUEUE_MAX = 4;
constexpr unsigned long MFC_UNRESOLVED_LIFE = 1000;	// jiffies
constexpr unsigned long MFC_ASSERT_INTERVAL = 300;
constexpr u32 MFC_STATIC = 1;
constexpr unsigned MR_MAX_IFACES = 32;

// The thresholds of a resolved entry from the daemon's vector: only interfaces in use
// (bit v of in_use) with 1 to 254 keep theirs, the rest get 255 (never); min and end bound
// the kept ones (MR_MAX_IFACES and 0 when none).
void mr_set_thresholds(u8 *out, u32 *min, u32 *end, const u8 *ttls, u32 in_use);

// The reply to a daemon's int option read: the caller's length, clamped to an int (a
// negative one refused), and that many bytes of value. 0 or -EINVAL, -EFAULT.
[[nodiscard]] int mr_put_int_option(int value, user_ptr<void> optval, user_ptr<int> optlen);

// An assert upcall for an entry whose last one was at *last is due at now: records now.
inline bool
mr_assert_due(u32 *last, u32 now)
{
	if (static_cast<s32>(now - (*last + u32(MFC_ASSERT_INTERVAL))) <= 0)
		return false;
	*last = now;
	return true;
}

// Walks an unresolved list (entries linked by next, with unres.expiry_time), unlinking
// each expired one and handing it to gone; the jiffies until the next expiry (at most the
// life of an entry).
template <typename Entry, typename Gone>
long
mr_expire_unresolved(Entry **head, u32 now, Gone gone)
{
	long bound = long(MFC_UNRESOLVED_LIFE);
	for (Entry **p = head; *p;) {
		Entry *u = *p;
		const long left = static_cast<s32>(u->unres.expiry_time - now);
		if (left > 0) {
			if (left < bound)
				bound = left;
			p = &u->next;
			continue;
		}
		*p = u->next;
		gone(u);
	}
	return bound;
}

} // namespace kernel
