// Building option sets: a new header replacing one of an old set's, copies charged to a
// socket, the per-message view without a stray destination-options header, and the first
// hop a routing header sends to.
#include <kernel/errno.h>
#include <kernel/mm/slab/slab.h>
#include "ipv6_options.h"
#include <kernel/net/core/sock_mem.h>
#include <kernel/uaccess/uaccess.h>
#include <lib/err.h>
#include <lib/string.h>

namespace kernel {

namespace {

// Header lengths are rounded up to the alignment of control messages.
constexpr int
header_align(int len)
{
	// 5 becomes 8, while 0 and 8 stay as they are.
	return (len + 3) & ~3;
}

// Where the new header comes from: user memory or kernel memory.
struct header_source {
	user_ptr<const void> user;
	const void *kernel;
	// Never negative, since both public entry points clamp it; 0 means the named header is
	// removed.
	int len;
};

int
fetch(void *to, const header_source &src)
{
	// A non-null kernel pointer wins over user. copy_from_user returns the bytes it could not
	// copy, so even a partial copy is -EFAULT.
	if (src.kernel) {
		memcpy(to, src.kernel, static_cast<size_t>(src.len));
		return 0;
	}
	return copy_from_user(to, src.user, static_cast<size_t>(src.len)) ? -EFAULT : 0;
}

// The index is the slot number of slot() and set_slot() and also the order in memory, so all three
// must change together.
constexpr int slot_options[4] = {IPV6_HOPOPTS, IPV6_RTHDRDSTOPTS, IPV6_RTHDR, IPV6_DSTOPTS};

ipv6_opt_hdr *
slot(const ipv6_option_set *opt, int i)
{
	switch (i) {
	case 0:
		return opt->hopopt;
	case 1:
		return opt->dst0opt;
	case 2:
		return reinterpret_cast<ipv6_opt_hdr *>(opt->srcrt);
	default:
		return opt->dst1opt;
	}
}

void
set_slot(ipv6_option_set *opt, int i, ipv6_opt_hdr *hdr)
{
	switch (i) {
	case 0:
		opt->hopopt = hdr;
		break;
	case 1:
		opt->dst0opt = hdr;
		break;
	case 2:
		opt->srcrt = reinterpret_cast<ipv6_rt_hdr *>(hdr);
		break;
	default:
		opt->dst1opt = hdr;
	}
}

int
slot_len(const ipv6_option_set *opt, int i)
{
	const ipv6_opt_hdr *hdr = slot(opt, i);
	// Taken from the header's own length byte: 4 there gives 40 bytes.
	return hdr ? static_cast<int>(ipv6_optlen(hdr)) : 0;
}

// The bytes the headers take that survive from old (all but optname's).
int
kept_length(const ipv6_option_set *old, int optname)
{
	int len = 0;
	for (int i = 0; old && i < 4; i++)
		if (slot_options[i] != optname)
			len += header_align(slot_len(old, i));
	return len;
}

// Fills the set's headers in their order; 0 or the error of the new header.
int
fill_headers(ipv6_option_set *opt, const ipv6_option_set *old, int optname,
	     const header_source &src)
{
	// Header bytes start right behind the record, in the space rebuild sized with kept_length and
	// src.len.
	u8 *p = reinterpret_cast<u8 *>(opt + 1);
	for (int i = 0; i < 4; i++) {
		const bool replaced = slot_options[i] == optname;
		if (replaced && src.len) {
			if (int err = fetch(p, src))
				return err;
			auto *hdr = reinterpret_cast<ipv6_opt_hdr *>(p);
			// A header claiming more than was supplied is refused before its slot is set: length
			// byte 1 claims 16, so 8 given bytes fail. Claiming less is allowed, and p then
			// advances by the claimed length only.
			if (static_cast<int>(ipv6_optlen(hdr)) > src.len)
				return -EINVAL;
			set_slot(opt, i, hdr);
			p += header_align(static_cast<int>(ipv6_optlen(hdr)));
		} else if (!replaced && old && slot(old, i)) {
			const int len = slot_len(old, i);
			memcpy(p, slot(old, i), static_cast<size_t>(len));
			set_slot(opt, i, reinterpret_cast<ipv6_opt_hdr *>(p));
			p += header_align(len);
		}
	}
	// Summed from the slots just filled, so a hop-by-hop header of 8 and a routing header of 40
	// give 48.
	opt->opt_nflen = static_cast<u16>(slot_len(opt, 0) + slot_len(opt, 1) + slot_len(opt, 2));
	opt->opt_flen = static_cast<u16>(slot_len(opt, 3));
	return 0;
}

ipv6_option_set *
rebuild(sock *sk, ipv6_option_set *old, int optname, const header_source &src)
{
	int tot_len = kept_length(old, optname);
	if (src.len > 0)
		tot_len += header_align(src.len);
	// Null means an empty set, not a failure; failures come back as ERR_PTR.
	if (!tot_len)
		return nullptr;
	tot_len += static_cast<int>(sizeof(ipv6_option_set));
	auto *opt = static_cast<ipv6_option_set *>(sock_kmalloc(sk, tot_len, GFP_ATOMIC));
	if (!opt)
		return static_cast<ipv6_option_set *>(ERR_PTR(-ENOBUFS));
	// Leaves empty slots null. It also makes a 1-byte header read a zero length byte, claim 8
	// bytes and be refused.
	memset(opt, 0, static_cast<size_t>(tot_len));
	atomic_set(&opt->refcnt, 1);
	opt->tot_len = tot_len;
	if (int err = fill_headers(opt, old, optname, src)) {
		// The size must equal the one allocated, so that sk's charge returns to its former value.
		// The old set is not touched on any path, and its reference stays with the caller.
		sock_kfree_s(sk, opt, tot_len);
		return static_cast<ipv6_option_set *>(ERR_PTR(err));
	}
	return opt;
}

} // namespace

ipv6_option_set *
ipv6_option_set_rebuild(sock *sk, ipv6_option_set *old, int optname, user_ptr<const void> newopt,
			int newoptlen)
{
	return rebuild(sk, old, optname, {newopt, nullptr, newoptlen > 0 ? newoptlen : 0});
}

ipv6_option_set *
ipv6_option_set_build(sock *sk, ipv6_option_set *old, int optname, const void *newopt,
		      int newoptlen)
{
	// A null newopt forces the length to 0, so fetch is never called with the empty user pointer.
	return rebuild(sk, old, optname,
		       {user_ptr<const void>(), newopt, newopt && newoptlen > 0 ? newoptlen : 0});
}

ipv6_option_set *
ipv6_dup_options(sock *sk, const ipv6_option_set *opt)
{
	auto *copy = static_cast<ipv6_option_set *>(sock_kmalloc(sk, opt->tot_len, GFP_ATOMIC));
	if (!copy)
		return nullptr;
	memcpy(copy, opt, static_cast<size_t>(opt->tot_len));
	// The copied pointers still aim into opt, so each is moved by the distance between the
	// records. With opt at 0x1000 and copy at 0x3000, a header at 0x1060 becomes 0x3060.
	const intptr_t shift = reinterpret_cast<u8 *>(copy) - reinterpret_cast<const u8 *>(opt);
	for (int i = 0; i < 4; i++)
		if (ipv6_opt_hdr *hdr = slot(copy, i))
			set_slot(copy, i, reinterpret_cast<ipv6_opt_hdr *>(
						  reinterpret_cast<u8 *>(hdr) + shift));
	// The memcpy brought along the original's count; the copy starts with one holder.
	atomic_set(&copy->refcnt, 1);
	return copy;
}

ipv6_option_set *
ipv6_fixup_options(ipv6_option_set *space, ipv6_option_set *opt)
{
	if (!opt || !opt->dst0opt || opt->srcrt)
		return opt;
	// Only the record is copied: its pointers still lead to opt's header bytes, so opt must
	// outlive space. tot_len still counts bytes that do not follow space.
	if (space != opt)
		memcpy(space, opt, sizeof(*space));
	// Must come before the slot is cleared, because space may be opt itself. With 8 bytes each of
	// hop-by-hop and destination options, 16 becomes 8.
	space->opt_nflen = static_cast<u16>(space->opt_nflen - ipv6_optlen(opt->dst0opt));
	space->dst0opt = nullptr;
	return space;
}

in6_addr *
fl6_update_dst(flow_key *fl, const ipv6_option_set *opt, in6_addr *orig)
{
	if (!opt || !opt->srcrt)
		return nullptr;
	// The final destination is saved before the next copy overwrites it, so the caller can put it
	// back or pass it on.
	memcpy(orig, fl->u.ip6.daddr, sizeof(*orig));
	const auto *rt0 = reinterpret_cast<const rt0_hdr *>(opt->srcrt);
	memcpy(fl->u.ip6.daddr, &rt0->addr[0], sizeof(in6_addr));
	return orig;
}

void
ipv6_option_set_put(ipv6_option_set *opt)
{
	// Null is accepted. Readers inside an RCU section may still use the set after the last put, so
	// the free waits for them.
	if (opt && atomic_dec_and_test(&opt->refcnt))
		call_rcu(&opt->rcu, [](rcu_head *head) {
			kfree(container_of(head, ipv6_option_set, rcu));
		});
}

} // namespace kernel
