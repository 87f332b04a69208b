// IPsec input over IPv6: ESP packets reach the protocol handler the transform registers
// and go through the framework's input (the SPI and sequence number read, the state looked
// up, the replay window and lifetimes checked, the type undoing its framing, the mode
// putting the packet back together, nested headers looping) to a transport or a tunnel
// state of the test transforms (null ESP: the payload in the clear in ESP framing). What
// comes out is caught where it would be received again: a packet rebuilt to its payload
// length with the trailer's Next Header in place, or a decapsulated inner packet; no
// sequence number of a state with a replay window is delivered twice. When the states are flushed, each is
// freed and nothing else is left.
// Input: a control byte (bit 0: the tunnel state has extended sequence numbers; bit 1: the
// transport state's replay window is 0), then packets: a byte (bits 0-1: the SPI, one of
// the two states', a third nobody holds, or the next four bytes; bit 2: split after the
// ESP header), the sequence number, a length byte and that many bytes behind the ESP
// header (payload, padding and trailer).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <set>
#include <utility>

#include <kernel/errno.h>
#include <kernel/net/core/net_namespace.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/net/ipv6/ipv6.h>
#include <kernel/net/ipv6/ipv6_mib_blocks.h>
#include <kernel/net/ipv6/ipv6_protocol.h>
#include <kernel/net/xfrm/xfrm6.h>
#include <kernel/net/xfrm/xfrm_input.h>
#include <kernel/net/xfrm/xfrm_namespace.h>
#include <kernel/workqueue/work_queue.h>
#include <uapi/net/in.h>

#include "fuzz.h"
#include "host_doubles.h"
#include "test_transforms.h"
#include "xfrm6_private.h"
#include "xfrm_private.h"

using namespace kernel;
using namespace kernel::xfrm_testing;

namespace {

using fuzz::fail;

constexpr unsigned header = sizeof(ipv6hdr);
constexpr u32 transport_spi = 0x100, tunnel_spi = 0x200, stranger_spi = 0x300;

const in6_addr local = {{{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}}};
const in6_addr peer = {{{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7}}};

std::set<std::pair<u32, u32>> delivered;	// (SPI, sequence number)
int received_again;

// A packet the framework hands back: the SPI and sequence number of its outermost state
// must be new, and the packet must be whole and readable.
void
check_out(sk_buff *skb, bool tunnel)
{
	const secpath *sp = skb_secpath(skb);
	if (!sp || sp->len < 1)
		fail("a packet came out of IPsec without its security path");
	// A window of 0 keeps no record of what came.
	const xfrm_state *x = sp->xvec[0];
	if (!delivered.insert({be32_to_cpu(x->spi), XFRM_CB(skb)->seq.low}).second &&
	    sp->len == 1 && x->replay_window)
		fail("a sequence number of a state was delivered twice");
	u8 bytes[2048];
	const int from_header = int(skb->data - (skb->head + skb->l3_off));
	if (from_header < 0 || skb->len + unsigned(from_header) > sizeof bytes ||
	    skb_copy_bits(skb, -from_header, bytes, int(skb->len) + from_header))
		fail("a packet out of IPsec is unreadable from its header");
	const unsigned total = skb->len + unsigned(from_header);
	if (!tunnel && (bytes[0] >> 4 != 6 || (unsigned(bytes[4]) << 8 | bytes[5]) != total - header))
		fail("a transport packet's payload length is not its size");
	received_again++;
	kfree_skb(skb);
}

} // namespace

// Where the packets go next, and what the framework calls that input never reaches.
namespace kernel {

int
ip6_rcv_post_hook(sk_buff *skb)
{
	check_out(skb, false);
	return 0;
}

int
netif_rx(sk_buff *skb)
{
	check_out(skb, true);
	return 0;
}

void *
xfrm_hash_table_alloc(unsigned bytes)
{
	return kzalloc(bytes, GFP_KERNEL);
}

void
xfrm_hash_table_free(void *table)
{
	kfree(table);
}

// The state garbage work runs when it is waited for.
bool
flush_work(work_struct *work)
{
	if (work->func)
		work->func(work);
	return true;
}

void
xfrm_state_timers_init(xfrm_state *)
{
}

void
xfrm_state_timers_stop(xfrm_state *)
{
}

void
xfrm_state_timer_arm(xfrm_state *, s64)
{
}

void
xfrm_state_timers_linked(xfrm_state *)
{
}

void
km_state_notify(xfrm_state *, const km_event *)
{
}

void
km_state_expired(xfrm_state *, int, u32)
{
}

#define NOT_ON_INPUT(signature)							\
	signature								\
	{									\
		fail("an output or policy path was entered: " #signature);	\
	}

NOT_ON_INPUT(void km_policy_expired(xfrm_policy *, int, int, u32))
NOT_ON_INPUT(int xfrm_policy_delete(xfrm_net *, xfrm_policy *, int))
NOT_ON_INPUT(void xfrm_garbage_collect_deferred(xfrm_net *))
NOT_ON_INPUT(int xfrm_output(sock *, sk_buff *))
NOT_ON_INPUT(int xfrm_inner_extract_output(xfrm_state *, sk_buff *))
NOT_ON_INPUT(int xfrm_outer_output_unsupported(sk_buff *))
NOT_ON_INPUT(void xfrm_local_error(sk_buff *, int))
NOT_ON_INPUT(int ip6_find_1stfragopt(sk_buff *, u8 **))
NOT_ON_INPUT(int ip6_frag_output(sock *, sk_buff *, int (*)(sk_buff *)))
NOT_ON_INPUT(void ipv6_local_error_queue(sock *, int, const flow_key *, u32))
NOT_ON_INPUT(void ipv6_local_rxpmtu_queue(sock *, const flow_key *, u32))
NOT_ON_INPUT(dst *xfrm_dst_cache_get())
NOT_ON_INPUT(dst *xfrm_dst_check(dst *, u32))
NOT_ON_INPUT(void xfrm_dst_destroy(dst *))
NOT_ON_INPUT(unsigned xfrm_default_advmss(const dst *))
NOT_ON_INPUT(unsigned xfrm_mtu(const dst *))
NOT_ON_INPUT(dst *xfrm_negative_advice(dst *))
NOT_ON_INPUT(void xfrm_link_failure(sk_buff *))
NOT_ON_INPUT(neighbour *xfrm_neigh_lookup(const dst *, sk_buff *, const void *))
NOT_ON_INPUT(u32 *dst_cow_metrics_generic(dst *, uintptr_t))
NOT_ON_INPUT(int xfrm4_rcv(sk_buff *))
// The test plan's key manager, which no packet here asks.
NOT_ON_INPUT(xfrm_policy *xfrm_policy_alloc(xfrm_net *))
NOT_ON_INPUT(bool schedule_delayed_work(delayed_work *, unsigned long))
NOT_ON_INPUT(bool flush_delayed_work(delayed_work *))
NOT_ON_INPUT(void delayed_work_timer_fn(unsigned long))

#undef NOT_ON_INPUT

// Only IPv6 is registered.
int
xfrm4_protocol_register(xfrm4_protocol *, u8)
{
	return -EAFNOSUPPORT;
}

int
xfrm4_protocol_deregister(xfrm4_protocol *, u8)
{
	return -ENOENT;
}

} // namespace kernel

namespace {

xfrm_state *states[2];

// Once: the IPv6 glue, the test transforms and the namespace's state tables.
void
framework_ready()
{
	static const bool ready = [] {
		static ipv6_mib mib;
		init_net.ipv6.mib = &mib;
		xfrm_net *net = &init_net.xfrm;
		// The garbage work, as the namespace's full set-up (not built here) makes it.
		hlist_head_init(&net->state_gc_list);
		INIT_WORK(&net->state_gc_work, xfrm_state_gc_work_run);
		return xfrm_secpath_init() == 0 && xfrm6_state_init() == 0 &&
		       xfrm_testing_register_family(10) == 0 && xfrm_state_net_init(net) == 0;
	}();
	if (!ready)
		fail("the transforms did not register");
}

void
set_up(uint8_t control)
{
	delivered.clear();
	received_again = 0;
	xfrm_ip_address daddr{}, saddr{};
	std::memcpy(daddr.bytes, &local, 16);
	std::memcpy(saddr.bytes, &peer, 16);
	null_sa transport = {10, transport_spi, daddr, saddr, XFRM_MODE_TRANSPORT, 1, 0, {}, 0};
	null_sa tunnel = {10, tunnel_spi, daddr, saddr, XFRM_MODE_TUNNEL, 2, 0, {}, 0};
	states[0] = null_sa_add(&init_net.xfrm, transport);
	states[1] = null_sa_add(&init_net.xfrm, tunnel);
	if (!states[0] || !states[1])
		fail("a state was refused");
	if (control & 1)
		states[1]->flags |= XFRM_STATE_ESN;
	if (control & 2)
		states[0]->replay_window = 0;
}

void
receive(uint8_t kind, u32 spi, u32 seq, const uint8_t *body, unsigned len)
{
	uint8_t packet[header + 8 + 256];
	const unsigned payload = 8 + len;
	fuzz::ipv6_header_write(packet, payload, IPPROTO_ESP, 64, &peer, &local);
	const esp_header esp = {cpu_to_be32(spi), cpu_to_be32(seq)};
	std::memcpy(packet + header, &esp, sizeof esp);
	std::memcpy(packet + header + 8, body, len);
	sk_buff *skb = kind & 4 ? fuzz::skb_split_from(packet, header + payload, header + 8)
				: fuzz::skb_from(packet, header + payload);
	skb_reset_network_header(skb);
	skb->l4_off = static_cast<u16>(skb->l3_off + header);
	skb_pull(skb, header);
	skb->dev = fuzz::device();
	std::memset(skb->control_block, 0, sizeof skb->control_block);
	IP6CB(skb)->nhoff = __builtin_offsetof(ipv6hdr, nexthdr);
	const inet6_protocol *esp_handler = inet6_protos[IPPROTO_ESP];
	if (!esp_handler)
		fail("no ESP handler");
	(void)esp_handler->handler(skb);
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz::input in{data, size};
	const uint8_t control = in.byte();
	framework_ready();
	const int allocations = host_double::live_allocations;
	set_up(control);
	while (in.size >= 6) {
		const uint8_t kind = in.byte();
		static const u32 spis[3] = {transport_spi, tunnel_spi, stranger_spi};
		const u32 spi = (kind & 3) == 3 ? in.be32() : spis[kind & 3];
		const u32 seq = in.be32();
		unsigned len;
		const uint8_t *body = in.counted(&len);
		receive(kind, spi, seq, body, len);
	}
	(void)xfrm_state_flush(&init_net.xfrm, 0);
	(void)flush_work(&init_net.xfrm.state_gc_work);
	host_double::rcu_barrier();
	fuzz::check_no_leaks(allocations);
	return 0;
}
