// IPv4 options (RFC 791): compiling received and user options into ip_option_info,
// answering a received source route, writing options into an outgoing header, the options
// of a reply, forwarding updates, stripping for fragments and restoring a user's record.
//
// Received options are handled in softirq context on the packet's own header; socket
// options are replaced under the socket lock and freed after a grace period.
#include <kernel/cred/capability.h>
#include <kernel/errno.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/net/core/dst.h>
#include <kernel/net/ipv4/icmp.h>
#include <kernel/net/ipv4/ip.h>
#include <kernel/net/ipv4/ip_fib.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/core/net_utils.h>
#include <kernel/net/dev/netdevice.h>
#include <kernel/net/ipv4/route.h>
#include <kernel/printk/printk.h>
#include <kernel/time/timekeeping.h>
#include <kernel/uaccess/uaccess.h>
#include <lib/div64.h>
#include <lib/string.h>
#include <uapi/capability.h>
#include <uapi/net/if_packet.h>

namespace kernel {

namespace {

// The Parameter Problem pointer sits in the first byte of the ICMP information word.
void
send_parameter_problem(sk_buff *skb, unsigned offset)
{
	// An offset of 22 becomes 0x16000000 here, so after the byte-order conversion 22 is the first
	// byte on the wire.
	icmp_send(skb, ICMP_PARAMETERPROB, 0, cpu_to_be32(offset << 24));
}

// Gates the parts of a user record that need privilege: CIPSO, option types without a case of
// their own and unknown timestamp flags. Each caller tests for a null skb first, so received
// packets are not held to it.
bool
user_may_set(net_namespace *net)
{
	return ns_capable(net->user_ns, CAP_NET_RAW);
}

// Options start at any byte, so an address in them may be unaligned and is copied out rather than
// read through a u32 pointer. The value stays in network byte order.
u32
load_addr(const u8 *p)
{
	u32 addr;
	memcpy(&addr, p, 4);
	return addr;
}

// What one walk over the options knows besides the record.
struct compile_walk {
	net_namespace *net;
	sk_buff *skb;		// null for a user record
	u8 *iph;		// the header, or 20 bytes before a user record's bytes
	// False for a user record and for a packet not yet routed. Address slots are then passed over
	// by the pointer and left for a later writer.
	bool has_route;
	bool have_spec_dst;
	u32 spec_dst;
	u8 *error;		// the byte the error points at
};

// This host's address for answering the packet, computed once per packet.
void
store_spec_dst(compile_walk *w, u8 *slot, ip_option_info *opt)
{
	// One packet can carry both a record route and a timestamp that want this address, so the
	// lookup is kept for the second.
	if (!w->have_spec_dst) {
		w->spec_dst = fib_reply_spec_dst(w->skb);
		w->have_spec_dst = true;
	}
	memcpy(slot, &w->spec_dst, 4);
	opt->is_changed = 1;
}

// Returns false so that a check can record the offending byte and leave in one statement. Only
// ip_options_compile reads the byte, and only when there is a packet to answer.
bool
fail(compile_walk *w, u8 *at)
{
	w->error = at;
	return false;
}

bool
compile_source_route(compile_walk *w, ip_option_info *opt, u8 *optptr, unsigned optlen)
{
	if (optlen < 3)
		return fail(w, optptr + 1);
	if (optptr[2] < 4)
		return fail(w, optptr + 2);
	if (opt->srr)	// RFC 1812 5.2.4.1: at most one source route
		return fail(w, optptr);
	// A user's route must be unused (pointer 4) and hold whole addresses. With hops A and B in an
	// option of length 11, A goes to faddr, B moves to bytes 3..6, and bytes 7..10 are left for
	// ip_options_write_header to fill with the destination. ip_options_restore undoes the shift.
	if (!w->skb) {
		if (optptr[2] != 4 || optlen < 7 || ((optlen - 3) & 3))
			return fail(w, optptr + 1);
		// The first hop leaves the option; the last slot is the final destination's.
		memcpy(&opt->faddr, &optptr[3], 4);
		if (optlen > 7)
			memmove(&optptr[3], &optptr[7], optlen - 7);
	}
	opt->is_strictroute = optptr[0] == IPOPT_SSRR;
	// Offsets count from the start of the header, so the first option is at 20 and the value 0 can
	// mean "not present". The largest possible offset is below 60 and fits the byte.
	opt->srr = static_cast<u8>(optptr - w->iph);
	return true;
}

// The checks record route and timestamp open with: a second option of the kind, then its
// least length and least pointer.
bool
prologue_ok(compile_walk *w, bool seen, u8 *optptr, unsigned optlen, unsigned min_len,
	    unsigned min_pointer)
{
	if (seen)
		return fail(w, optptr);
	if (optlen < min_len)
		return fail(w, optptr + 1);
	if (optptr[2] < min_pointer)
		return fail(w, optptr + 2);
	return true;
}

bool
compile_record_route(compile_walk *w, ip_option_info *opt, u8 *optptr, unsigned optlen)
{
	if (!prologue_ok(w, opt->rr, optptr, optlen, 3, 4))
		return false;
	// The pointer counts from 1, so it names index pointer - 1. With length 7 and pointer 4 the
	// address takes bytes 3..6 and the pointer becomes 8, past the length, which means full. A
	// pointer within the length but with fewer than four bytes left is an error.
	if (optptr[2] <= optlen) {
		if (optptr[2] + 3 > optlen)
			return fail(w, optptr + 2);
		if (w->has_route)
			store_spec_dst(w, &optptr[optptr[2] - 1], opt);
		// The pointer moves even if no address was written. Later writers rely on that and find
		// the reserved slot at pointer - 5.
		optptr[2] += 4;
		opt->rr_needaddr = 1;
	}
	opt->rr = static_cast<u8>(optptr - w->iph);
	return true;
}

// A timestamp option with room at its pointer: fills the slots its flag asks for.
bool
timestamp_fill(compile_walk *w, ip_option_info *opt, u8 *optptr, unsigned optlen)
{
	// Stays null when the stamp can't be written now, as for a user record; ts_needtime then tells
	// ip_options_write_header to write it on output.
	u8 *timeptr = nullptr;
	if (optptr[2] + 3 > optlen)
		return fail(w, optptr + 2);
	switch (optptr[3] & 0xf) {
	case IPOPT_TS_TSONLY:
		if (w->skb)
			timeptr = &optptr[optptr[2] - 1];
		opt->ts_needtime = 1;
		optptr[2] += 4;
		break;
	case IPOPT_TS_TSANDADDR:
		if (optptr[2] + 7 > optlen)
			return fail(w, optptr + 2);
		// The address comes first and the time four bytes after it, so one entry takes eight
		// bytes. Without a route neither is written, but the entry is still reserved.
		if (w->has_route) {
			store_spec_dst(w, &optptr[optptr[2] - 1], opt);
			timeptr = &optptr[optptr[2] + 3];
		}
		opt->ts_needaddr = 1;
		opt->ts_needtime = 1;
		optptr[2] += 8;
		break;
	case IPOPT_TS_PRESPEC:
		if (optptr[2] + 7 > optlen)
			return fail(w, optptr + 2);
		// Only the named hosts stamp; a unicast address is somebody else.
		if (inet_addr_type(w->net, load_addr(&optptr[optptr[2] - 1])) == RTN_UNICAST)
			break;
		// The address here was named by the sender and is kept; only the time behind it is
		// written. When the address is somebody else's, the pointer does not move and no flag is
		// set, so the entry waits for its owner.
		if (w->skb)
			timeptr = &optptr[optptr[2] + 3];
		opt->ts_needtime = 1;
		optptr[2] += 8;
		break;
	default:
		if (!w->skb && !user_may_set(w->net))
			return fail(w, optptr + 3);
		break;
	}
	if (timeptr) {
		const u32 midtime = inet_current_timestamp();
		memcpy(timeptr, &midtime, 4);
		opt->is_changed = 1;
	}
	return true;
}

bool
compile_timestamp(compile_walk *w, ip_option_info *opt, u8 *optptr, unsigned optlen)
{
	if (!prologue_ok(w, opt->ts, optptr, optlen, 4, 5))
		return false;
	if (optptr[2] <= optlen) {
		if (!timestamp_fill(w, opt, optptr, optlen))
			return false;
	} else if ((optptr[3] & 0xf) != IPOPT_TS_PRESPEC) {
		// Full: count the host that could not stamp in the overflow nibble.
		const unsigned overflow = optptr[3] >> 4;
		if (overflow == 15)
			return fail(w, optptr + 3);
		// Only a packet counts an overflow; a user record keeps its byte. For example 0x31 becomes
		// 0x41: the count goes from 3 to 4 and the flag in the low nibble stays. A count of 15 has
		// no room to grow and was refused above.
		if (w->skb) {
			optptr[3] = static_cast<u8>((optptr[3] & 0xf) | (overflow + 1) << 4);
			opt->is_changed = 1;
		}
	}
	opt->ts = static_cast<u8>(optptr - w->iph);
	return true;
}

// The structure of a CIPSO option: a domain of interpretation, then tags that each fit.
bool
compile_cipso(compile_walk *w, ip_option_info *opt, u8 *optptr, unsigned optlen)
{
	if (!w->skb && !user_may_set(w->net))
		return fail(w, optptr);
	if (opt->cipso)
		return fail(w, optptr);
	opt->cipso = static_cast<u8>(optptr - w->iph);
	if (optlen < 8)
		return fail(w, optptr + 1);
	if (!load_addr(&optptr[2]))
		return fail(w, optptr + 2);
	// Tags begin after the type, the length and the four-byte domain. A tag's length includes its
	// own two leading bytes: with optlen 10, a tag at 6 of length 4 ends the list exactly. A zero
	// length is refused because the loop would never advance.
	for (unsigned tag = 6; tag < optlen;) {
		if (optlen - tag < 2 || optptr[tag + 1] == 0 || optptr[tag + 1] > optlen - tag)
			return fail(w, optptr + tag + 1);
		tag += optptr[tag + 1];
	}
	return true;
}

bool
compile_one(compile_walk *w, ip_option_info *opt, u8 *optptr, unsigned optlen)
{
	switch (optptr[0]) {
	case IPOPT_SSRR:
	case IPOPT_LSRR:
		return compile_source_route(w, opt, optptr, optlen);
	case IPOPT_RR:
		return compile_record_route(w, opt, optptr, optlen);
	case IPOPT_TIMESTAMP:
		return compile_timestamp(w, opt, optptr, optlen);
	case IPOPT_RA:
		if (optlen < 4)
			return fail(w, optptr + 1);
		// Only the value 0 is recorded as a router alert; another value is accepted but leaves the
		// field 0.
		if (optptr[2] == 0 && optptr[3] == 0)
			opt->router_alert = static_cast<u8>(optptr - w->iph);
		return true;
	case IPOPT_CIPSO:
		return compile_cipso(w, opt, optptr, optlen);
	default:	// security, stream identifier and unknown options pass received packets
		if (!w->skb && !user_may_set(w->net))
			return fail(w, optptr);
		return true;
	}
}

// Each option is checked to lie within the remaining l bytes before its handler runs, so the
// handlers need only check against their own optlen.
bool
compile_walk_options(compile_walk *w, ip_option_info *opt)
{
	u8 *optptr = w->iph + sizeof(iphdr);
	for (unsigned l = opt->optlen; l > 0;) {
		if (optptr[0] == IPOPT_END) {
			// Everything behind the end marker is forced to zero. is_changed is set only if a byte
			// really differed, since the header checksum covers these bytes.
			for (optptr++, l--; l > 0; optptr++, l--) {
				if (*optptr) {
					*optptr = IPOPT_END;
					opt->is_changed = 1;
				}
			}
			return true;
		}
		if (optptr[0] == IPOPT_NOOP) {
			optptr++;
			l--;
			continue;
		}
		if (l < 2)
			return fail(w, optptr);
		const unsigned optlen = optptr[1];
		// The length includes the type and length bytes. A length of 0 would stall the walk, and
		// one above l would run past the list.
		if (optlen < 2 || optlen > l)
			return fail(w, optptr);
		if (!compile_one(w, opt, optptr, optlen))
			return false;
		l -= optlen;
		optptr += optlen;
	}
	return true;
}

} // namespace

// The caller sets opt->optlen and leaves the offsets zero, because a non-zero offset is taken for
// a second option of that kind. The option bytes are edited in place: pointers advance and slots
// may be filled. On failure the record may be half filled and must not be used.
int
ip_options_compile(net_namespace *net, ip_option_info *opt, sk_buff *skb)
{
	compile_walk w = {.net = net, .skb = skb};
	if (skb) {
		w.iph = reinterpret_cast<u8 *>(ip_hdr(skb));
		w.has_route = skb_dst(skb) != nullptr;
	} else {
		// Points 20 bytes before the record's bytes, so that offsets mean the same as in a real
		// header. Nothing is read from those 20 bytes.
		w.iph = ip_option_bytes(opt) - sizeof(iphdr);
	}
	if (compile_walk_options(&w, opt))
		return 0;
	if (skb)
		send_parameter_problem(skb, static_cast<unsigned>(w.error - w.iph));
	return -EINVAL;
}

// ---- Received source routes ----

namespace {

// A set low bit marks a route the packet uses without holding a reference, so there is nothing to
// release.
void
release_route_word(uintptr_t ref)
{
	if (ref && !(ref & 1))
		dst_release(reinterpret_cast<dst *>(ref));
}

} // namespace

// Decides whether this host is the next stop of the route and looks for the following hop.
// opt->srr must be set, since 0 would make the header itself be read as the option. Returns 0 to
// let the packet go on, with srr_is_hit set if another host comes next.
int
ip_options_rcv_srr(sk_buff *skb)
{
	ip_option_info *opt = &IPCB(skb)->opt;
	const ipv4_route *rt = skb_route(skb);
	if (!rt)
		return 0;
	if (skb->packet_type != PACKET_HOST)
		return -EINVAL;
	// The destination is another host, so this one is not a listed hop. A loose route allows that;
	// a strict one does not, and the error points at the destination address.
	if (rt->route_type == RTN_UNICAST) {
		if (!opt->is_strictroute)
			return 0;
		send_parameter_problem(skb, __builtin_offsetof(iphdr, daddr));
		return -EINVAL;
	}
	if (rt->route_type != RTN_LOCAL)
		return -EINVAL;

	iphdr *iph = ip_hdr(skb);
	u8 *optptr = reinterpret_cast<u8 *>(iph) + opt->srr;
	const unsigned srrspace = optptr[1];
	unsigned srrptr = optptr[2];
	u32 nexthop = 0;
	for (; srrptr <= srrspace; srrptr += 4) {
		if (srrptr + 3 > srrspace) {
			send_parameter_problem(skb, opt->srr + 2u);
			return -EINVAL;
		}
		nexthop = load_addr(&optptr[srrptr - 1]);
		// ip_route_input stores its result in the packet, so the old route is set aside first. It
		// is put back if the lookup fails or gives an unusable type, and released once a new one
		// is accepted.
		const uintptr_t previous = skb->dst_ref;
		skb->dst_ref = 0;
		const int err = ip_route_input(skb, nexthop, iph->saddr, iph->tos, skb->dev);
		const ipv4_route *hop = skb_route(skb);
		if (err || (hop->route_type != RTN_UNICAST && hop->route_type != RTN_LOCAL)) {
			skb_dst_drop(skb);
			skb->dst_ref = previous;
			return -EINVAL;
		}
		release_route_word(previous);
		if (hop->route_type != RTN_LOCAL)
			break;
		// The next hop is this host too, so the packet takes that address and the loop tries the
		// one after it. The pointer in the option is not moved here; ip_forward_options finds the
		// right slot by comparing addresses.
		iph->daddr = nexthop;
		opt->is_changed = 1;
	}
	// The loop stopped early at another host's address. If it ran to the end instead, all
	// remaining hops were local and the packet has arrived.
	if (srrptr <= srrspace) {
		opt->srr_is_hit = 1;
		opt->nexthop = nexthop;
		opt->is_changed = 1;
	}
	return 0;
}

// ---- Outgoing headers ----

void
ip_options_write_header(sk_buff *skb, const ip_option_info *opt, u32 daddr, ipv4_route *route,
			bool is_frag)
{
	u8 *iph = reinterpret_cast<u8 *>(ip_hdr(skb));
	// The packet gets its own copy of the record, so the fragment branch below can clear fields
	// without touching the caller's.
	ip_option_info *cb = &IPCB(skb)->opt;
	*cb = *opt;
	memcpy(iph + sizeof(iphdr), ip_option_bytes(opt), opt->optlen);
	// The final destination goes into the last slot, which compile_source_route and
	// echo_source_route leave free. For an option of length 11 that is bytes 7..10.
	if (cb->srr)
		memcpy(iph + cb->srr + iph[cb->srr + 1] - 4, &daddr, 4);
	if (!is_frag) {
		// Pointers were already advanced when the options were compiled or echoed, so the reserved
		// slots lie behind them. A record route pointer of 8 means bytes 3..6. In a timestamp the
		// address is at pointer - 9 and the time at pointer - 5.
		if (cb->rr_needaddr)
			ipv4_route_source_for_options(iph + cb->rr + iph[cb->rr + 2] - 5, skb, route);
		if (cb->ts_needaddr)
			ipv4_route_source_for_options(iph + cb->ts + iph[cb->ts + 2] - 9, skb, route);
		if (cb->ts_needtime) {
			const u32 midtime = inet_current_timestamp();
			memcpy(iph + cb->ts + iph[cb->ts + 2] - 5, &midtime, 4);
		}
		return;
	}
	// A fragment carries neither option. They are overwritten with no-ops rather than removed, so
	// the header keeps its length and other offsets stay valid.
	if (cb->rr) {
		memset(iph + cb->rr, IPOPT_NOOP, iph[cb->rr + 1]);
		cb->rr = 0;
		cb->rr_needaddr = 0;
	}
	if (cb->ts) {
		memset(iph + cb->ts, IPOPT_NOOP, iph[cb->ts + 1]);
		cb->ts = 0;
		cb->ts_needaddr = 0;
		cb->ts_needtime = 0;
	}
}

// ---- Reply options ----

namespace {

// The write position in the reply's record. dptr and opt.optlen advance together; the offsets
// stored for each option are taken from optlen.
struct echo_out {
	ip_options_data *dopt;
	u8 *dptr;
};

u8 *
echo_copy(echo_out *out, const u8 *option, u8 *offset_field)
{
	const unsigned optlen = option[1];
	u8 *copy = out->dptr;
	*offset_field = static_cast<u8>(out->dopt->opt.optlen + sizeof(iphdr));
	memcpy(copy, option, optlen);
	out->dptr += optlen;
	out->dopt->opt.optlen = static_cast<u8>(out->dopt->opt.optlen + optlen);
	return copy;
}

// Copies what was recorded so far and reserves the next slot for this host, which
// ip_options_write_header fills. A full option is copied unchanged.
int
echo_record_route(echo_out *out, const u8 *option, const ip_option_info *sopt)
{
	u8 *copy = echo_copy(out, option, &out->dopt->opt.rr);
	const unsigned optlen = option[1], soffset = option[2];
	if (sopt->rr_needaddr && soffset <= optlen) {
		if (soffset + 3 > optlen)
			return -EINVAL;
		copy[2] = static_cast<u8>(soffset + 4);
		out->dopt->opt.rr_needaddr = 1;
	}
	return 0;
}

// Reserves this host's entry in the copy, the address first and then the time, moving the pointer
// past each. A prespecified entry is reserved only if the next named address is not somebody
// else's; an option with no room is copied as it is.
int
echo_timestamp(echo_out *out, const u8 *option, const ip_option_info *sopt, net_namespace *net)
{
	ip_option_info *d = &out->dopt->opt;
	u8 *copy = echo_copy(out, option, &d->ts);
	const unsigned optlen = option[1];
	unsigned soffset = option[2];
	if (soffset > optlen)
		return 0;
	if (sopt->ts_needaddr) {
		if (soffset + 3 > optlen)
			return -EINVAL;
		d->ts_needaddr = 1;
		soffset += 4;
	}
	if (sopt->ts_needtime) {
		if (soffset + 3 > optlen)
			return -EINVAL;
		if ((copy[3] & 0xf) != IPOPT_TS_PRESPEC) {
			d->ts_needtime = 1;
			soffset += 4;
		} else if (soffset + 7 <= optlen &&
			   inet_addr_type(net, load_addr(&copy[soffset - 1])) != RTN_UNICAST) {
			d->ts_needtime = 1;
			soffset += 8;
		}
	}
	copy[2] = static_cast<u8>(soffset);
	return 0;
}

// The reversed route: the last address passed becomes the first hop, the earlier ones
// follow in reverse order, and the route never names the packet's own source (RFC 1812).
void
echo_source_route(echo_out *out, const u8 *start, const ip_option_info *sopt, u32 saddr)
{
	// With A, B, C all passed (length 15, pointer 16), faddr becomes C, and B and A follow at
	// bytes 3 and 7. The new length is again 15, with its last slot free for the destination. If A
	// is the packet's source it is dropped and the length is 11. A single address equal to the
	// source leaves no route at all.
	const unsigned optlen = start[1];
	int soffset = start[2];
	if (soffset > static_cast<int>(optlen))
		soffset = static_cast<int>(optlen) + 1;
	soffset -= 4;
	int doffset = 0;
	u32 faddr = 0;
	if (soffset > 3) {
		faddr = load_addr(&start[soffset - 1]);
		for (soffset -= 4, doffset = 4; soffset > 3; soffset -= 4, doffset += 4)
			memcpy(&out->dptr[doffset - 1], &start[soffset - 1], 4);
		if (load_addr(&start[soffset + 3]) == saddr)
			doffset -= 4;
	}
	if (doffset <= 3)
		return;
	ip_option_info *d = &out->dopt->opt;
	d->faddr = faddr;
	out->dptr[0] = start[0];
	out->dptr[1] = static_cast<u8>(doffset + 3);
	out->dptr[2] = 4;
	out->dptr += doffset + 3;
	d->srr = static_cast<u8>(d->optlen + sizeof(iphdr));
	d->optlen = static_cast<u8>(d->optlen + doffset + 3);
	d->is_strictroute = sopt->is_strictroute;
}

} // namespace

// Offsets in sopt refer to the packet's header, so the header must still hold the options sopt was
// compiled from. An option type without a branch here is not echoed. The list is then padded,
// since a header's length counts whole 32-bit words.
int
ip_options_echo_for_reply(ip_options_data *dopt, sk_buff *skb, const ip_option_info *sopt)
{
	dopt->opt = {};
	if (sopt->optlen == 0)
		return 0;
	const u8 *sptr = reinterpret_cast<const u8 *>(ip_hdr(skb));
	echo_out out = {dopt, dopt->data};
	if (sopt->rr && echo_record_route(&out, sptr + sopt->rr, sopt))
		return -EINVAL;
	if (sopt->ts && echo_timestamp(&out, sptr + sopt->ts, sopt, dev_net(skb->dev)))
		return -EINVAL;
	if (sopt->srr)
		echo_source_route(&out, sptr + sopt->srr, sopt, ip_hdr(skb)->saddr);
	if (sopt->cipso)
		echo_copy(&out, sptr + sopt->cipso, &dopt->opt.cipso);
	while (dopt->opt.optlen & 3) {
		*out.dptr++ = IPOPT_END;
		dopt->opt.optlen++;
	}
	return 0;
}

// ---- Forwarding and fragments ----

void
ip_forward_options(sk_buff *skb)
{
	ip_option_info *opt = &IPCB(skb)->opt;
	ipv4_route *rt = skb_route(skb);
	u8 *raw = reinterpret_cast<u8 *>(ip_hdr(skb));
	// compile_record_route moved the pointer past this slot, so it lies at pointer - 5.
	if (opt->rr_needaddr) {
		u8 *optptr = raw + opt->rr;
		ipv4_route_source_for_options(&optptr[optptr[2] - 5], skb, rt);
		opt->is_changed = 1;
	}
	if (opt->srr_is_hit) {
		u8 *optptr = raw + opt->srr;
		const unsigned srrspace = optptr[1];
		// The search starts at the stored pointer because ip_options_rcv_srr may have skipped hops
		// of this host. If the hop is at pointer 8, bytes 7..10 get this host's address and the
		// pointer becomes 12.
		unsigned srrptr = optptr[2];
		for (; srrptr + 3 <= srrspace; srrptr += 4)
			if (load_addr(&optptr[srrptr - 1]) == opt->nexthop)
				break;
		if (srrptr + 3 <= srrspace) {
			opt->is_changed = 1;
			ip_hdr(skb)->daddr = opt->nexthop;
			ipv4_route_source_for_options(&optptr[srrptr - 1], skb, rt);
			optptr[2] = static_cast<u8>(srrptr + 4);
			if (opt->ts_needaddr) {
				u8 *ts = raw + opt->ts;
				ipv4_route_source_for_options(&ts[ts[2] - 9], skb, rt);
			}
		} else if (net_ratelimit()) {
			printk(KERN_CRIT "IPv4: %s(): Argh! Destination lost!\n", "ip_forward_options");
		}
	}
	// Covers edits made while compiling and in ip_options_rcv_srr as well as those above, so the
	// checksum is redone once, after the last of them.
	if (opt->is_changed) {
		opt->is_changed = 0;
		ip_send_check(ip_hdr(skb));
	}
}

// Blanks options without the copy bit, which belong in the first fragment only. Source routes have
// the bit and survive; record route and timestamp do not.
void
ip_options_strip_uncopied(sk_buff *skb)
{
	ip_option_info *opt = &IPCB(skb)->opt;
	u8 *optptr = reinterpret_cast<u8 *>(ip_hdr(skb)) + sizeof(iphdr);
	for (unsigned l = opt->optlen; l > 0;) {
		if (optptr[0] == IPOPT_END)
			return;
		if (optptr[0] == IPOPT_NOOP) {
			optptr++;
			l--;
			continue;
		}
		if (l < 2)
			return;
		const unsigned optlen = optptr[1];
		if (optlen < 2 || optlen > l)
			return;
		if (!(optptr[0] & IPOPT_COPY))
			memset(optptr, IPOPT_NOOP, optlen);
		l -= optlen;
		optptr += optlen;
	}
	// Both options are no-ops by now, so their offsets and flags must not lead a later writer to
	// them.
	opt->ts = 0;
	opt->rr = 0;
	opt->rr_needaddr = 0;
	opt->ts_needaddr = 0;
	opt->ts_needtime = 0;
}

namespace {

// Takes back one four-byte slot: a pointer of 8 returns to 4 and bytes 3..6 are zeroed.
void
step_back_and_clear(u8 *optptr)
{
	optptr[2] = static_cast<u8>(optptr[2] - 4);
	memset(&optptr[optptr[2] - 1], 0, 4);
}

} // namespace

// Reverses what compiling did to a user's record, so the bytes read as they were set. It changes
// the record in place, so it must be given a copy and not one still used for sending.
void
ip_options_restore(ip_option_info *opt)
{
	u8 *base = ip_option_bytes(opt) - sizeof(iphdr);
	if (opt->srr) {
		u8 *optptr = base + opt->srr;
		// For length 11, B moves from bytes 3..6 back to 7..10 and the first hop returns in front
		// of it. A route of length 7 moves nothing.
		memmove(optptr + 7, optptr + 3, optptr[1] - 7u);
		memcpy(optptr + 3, &opt->faddr, 4);
	}
	if (opt->rr_needaddr)
		step_back_and_clear(base + opt->rr);
	if (opt->ts) {
		u8 *optptr = base + opt->ts;
		// The time lies behind the address, so it is undone first. With both, a pointer of 13 goes
		// to 9 and then 5. A prespecified address came from the user: the pointer steps over it
		// but it is not cleared.
		if (opt->ts_needtime) {
			step_back_and_clear(optptr);
			if ((optptr[3] & 0xf) == IPOPT_TS_PRESPEC)
				optptr[2] = static_cast<u8>(optptr[2] - 4);
		}
		if (opt->ts_needaddr)
			step_back_and_clear(optptr);
	}
}

// ---- Records ----

ip_options_holder *
ip_options_alloc_record(unsigned optlen)
{
	// Rounds up to whole words so finish_copy has room for its padding. The zeroed memory also
	// gives the compiler the empty offsets it needs.
	return static_cast<ip_options_holder *>(
		kzalloc(sizeof(ip_options_holder) + ((optlen + 3) & ~3u), GFP_KERNEL));
}

namespace {

void
free_holder_now(rcu_head *head)
{
	kfree(container_of(head, ip_options_holder, rcu));
}

// Pads to whole words with end-of-list bytes, compiles and installs the new record.
int
finish_copy(net_namespace *net, ip_options_holder **holder, ip_options_holder *fresh,
	    unsigned len)
{
	// Takes over the fresh record: it is either freed on a compile error, with the old one still
	// installed, or stored in the holder. Five bytes are padded to eight. A length of 0 installs
	// an empty record without compiling.
	u8 *bytes = ip_option_bytes(&fresh->opt);
	while (len & 3)
		bytes[len++] = IPOPT_END;
	fresh->opt.optlen = static_cast<u8>(len);
	if (len && ip_options_compile(net, &fresh->opt, nullptr)) {
		kfree(fresh);
		return -EINVAL;
	}
	ip_options_free_record(*holder);
	*holder = fresh;
	return 0;
}

} // namespace

// Accepts null, so a holder that never had options needs no check. The memory is freed only after
// a grace period, as readers may still be using the record.
void
ip_options_free_record(ip_options_holder *holder)
{
	if (holder)
		call_rcu(&holder->rcu, free_holder_now);
}

// A length beyond 40 bytes cannot be an option list: refused before the u8 length wraps.
int
ip_options_from_user(net_namespace *net, ip_options_holder **holder, user_ptr<const u8> data,
		     unsigned len)
{
	if (len > MAX_IPOPTLEN)
		return -EINVAL;
	ip_options_holder *fresh = ip_options_alloc_record(len);
	if (!fresh)
		return -ENOMEM;
	if (len && copy_from_user(ip_option_bytes(&fresh->opt), data, len)) {
		kfree(fresh);
		return -EFAULT;
	}
	return finish_copy(net, holder, fresh, len);
}

// The same as ip_options_from_user for bytes already in kernel memory, so the copy cannot fault.
int
ip_options_from_buffer(net_namespace *net, ip_options_holder **holder, const u8 *data,
		       unsigned len)
{
	if (len > MAX_IPOPTLEN)
		return -EINVAL;
	ip_options_holder *fresh = ip_options_alloc_record(len);
	if (!fresh)
		return -ENOMEM;
	memcpy(ip_option_bytes(&fresh->opt), data, len);
	return finish_copy(net, holder, fresh, len);
}

u32
inet_current_timestamp()
{
	timespec64 ts;
	getnstimeofday64(&ts);
	u32 seconds_today;
	(void)div_u64_rem(static_cast<u64>(ts.tv_sec), 86400, &seconds_today);
	// Milliseconds since midnight UTC, at most 86399999, which fits 32 bits and leaves the top bit
	// clear.
	const u32 ms = seconds_today * 1000 + static_cast<u32>(ts.tv_nsec / 1000000);
	return cpu_to_be32(ms);
}

} // namespace kernel
