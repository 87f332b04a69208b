// IPv4's packet core: the control block every buffer carries while IPv4 holds it, the
// compiled options, the 256-entry tables through which IPv4 reaches its upper layers, and
// the receive, local delivery and output paths with their netfilter continuations.
//
// Paths run in softirq context (receive, timers, replies) or in process context with
// bottom halves off around the counters; nothing here sleeps. Receive-side functions that
// drop a packet free it and return 1.
#pragma once

#include <kernel/locking/rcu_head.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/net/core/sock.h>
#include <kernel/types.h>
#include <kernel/uaccess/user_ptr.h>
#include <uapi/net/in.h>
#include <uapi/net/ip.h>

namespace kernel {

struct dst;
struct flow_key;
struct ipv4_route;
struct net_device;
struct net_namespace;
struct packet_handler;
struct sock;

// ---- The header of a buffer ----

inline iphdr *
ip_hdr(const sk_buff *skb)
{
	return reinterpret_cast<iphdr *>(skb->head + skb->l3_off);
}

inline unsigned
ip_hdrlen(const sk_buff *skb)
{
	return ip_hdr(skb)->ihl * 4u;
}

// A fragment: more-fragments set or a non-zero offset.
inline bool
ip_is_fragment(const iphdr *iph)
{
	return (iph->frag_off & cpu_to_be16(IP_MF | IP_OFFSET)) != 0;
}

// A typedef: clang drops may_alias from an alias declaration, and the loads would then be
// taken not to see the header's own stores (a zeroed check field).
typedef u32 ip_header_word __attribute__((may_alias));

// The sum of a header's n words with end-around carry, not yet folded: the carries are
// counted apart and added at the end (at most 15 of them, so that addition carries at most
// once). IP headers lie on a word.
[[gnu::always_inline]] inline u32
ip_header_words_sum(const void *header, unsigned n)
{
	const ip_header_word *w = static_cast<const ip_header_word *>(header);
	u32 sum = 0, carries = 0;
	for (unsigned i = 0; i < n; i++) {
		sum += w[i];
		carries += sum < w[i];
	}
	sum += carries;
	return sum + (sum < carries);
}

// Whether a header's sum from ip_header_words_sum verifies: its halves' end-around sum is
// 0xffff. That sum is the upper half of sum plus sum rotated by 16 (the lower halves' carry
// lands in it), one addition and no second fold.
[[gnu::always_inline]] inline bool
ip_header_sum_verifies(u32 sum)
{
	return ((sum + ((sum << 16) | (sum >> 16))) >> 16) == 0xffff;
}

// The one's-complement checksum of a header of ihl words: 0 when it verifies.
[[nodiscard]] u16 ip_fast_csum(const void *header, unsigned ihl);
// Zeroes the checksum field, computes it over the header and stores it; the checksum.
u16 ip_send_check(iphdr *iph);

// ---- Compiled options ----

// The head of a compiled option record. Offsets count from the start of the IPv4 header,
// also in stand-alone records, whose bytes stand as if behind a 20-byte header.
struct ip_option_info {
	u32 faddr;		// first hop of a user or reply source route, network order
	u32 nexthop;		// next address of a received source route forwarded here
	u8 optlen;
	u8 srr;			// loose or strict source route
	u8 rr;			// record route
	u8 ts;			// timestamp
	u8 is_strictroute : 1;
	u8 srr_is_hit : 1;	// the packet follows its source route through this host
	u8 is_changed : 1;	// the header must be re-checksummed
	u8 rr_needaddr : 1;
	u8 ts_needtime : 1;
	u8 ts_needaddr : 1;
	u8 : 2;
	u8 router_alert;	// a Router Alert with value 0
	u8 cipso;
	u8 reserved;
};
static_assert(sizeof(ip_option_info) == 16);

// A stand-alone record's option bytes (socket options, cork copies, reply options) follow
// its head.
inline u8 *
ip_option_bytes(const ip_option_info *opt)
{
	return reinterpret_cast<u8 *>(const_cast<ip_option_info *>(opt) + 1);
}

// A stand-alone record with room for the longest options, as replies build them.
struct ip_options_data {
	ip_option_info opt;
	u8 data[MAX_IPOPTLEN];
};
static_assert(__builtin_offsetof(ip_options_data, data) == sizeof(ip_option_info));

// A socket's or a cork's options: replaced while readers use the old ones, freed after a
// grace period.
struct ip_options_holder {
	rcu_head rcu;
	ip_option_info opt;	// its bytes follow
};
static_assert(sizeof(ip_options_holder) == 24);

// ipv4_skb_cb::flags
constexpr u8 IPSKB_FORWARDED = 0x01;
constexpr u8 IPSKB_FRAG_COMPLETE = 0x08;	// cut or checked: no reassembly distance rule
constexpr u8 IPSKB_REROUTED = 0x10;		// post-routing does not run again
constexpr u8 IPSKB_DOREDIRECT = 0x20;

// The first 20 bytes of the control area while IPv4 holds a buffer; receive clears it.
struct ipv4_skb_cb {
	ip_option_info opt;	// the option bytes stay in the packet's header
	u8 flags;
	u8 reserved;
	u16 frag_max_size;	// largest DF fragment of a reassembled packet, or 0
};
static_assert(sizeof(ipv4_skb_cb) == 20);

inline ipv4_skb_cb *
IPCB(sk_buff *skb)
{
	return reinterpret_cast<ipv4_skb_cb *>(skb->control_block);
}

// Checks and records options: those of the packet's header when skb is given (their length
// in opt->optlen; errors answered with Parameter Problem), else the record's own bytes given
// by a user. 0 or -EINVAL.
[[nodiscard]] int ip_options_compile(net_namespace *net, ip_option_info *opt, sk_buff *skb);
// A received source route whose route says local: 0 to go on, -EINVAL to drop.
[[nodiscard]] int ip_options_rcv_srr(sk_buff *skb);
// Copies the head into the control block and the bytes behind the 20-byte header, filling
// the slots the marks ask for (none of them for a fragment, whose record-route and
// timestamp options become no-operation bytes). daddr: the final destination.
void ip_options_write_header(sk_buff *skb, const ip_option_info *opt, u32 daddr,
			     ipv4_route *route, bool is_frag);
// The options of a reply to skb, whose compiled options are sopt: 0 or -EINVAL.
[[nodiscard]] int ip_options_echo_for_reply(ip_options_data *dopt, sk_buff *skb,
					    const ip_option_info *sopt);
// Updates the options of a packet being forwarded and re-checksums a changed header.
void ip_forward_options(sk_buff *skb);
// Overwrites the options without the copy bit with no-operation bytes (later fragments).
void ip_options_strip_uncopied(sk_buff *skb);
// A compiled user record back in the user's form.
void ip_options_restore(ip_option_info *opt);
// A zeroed holder with room for optlen bytes, or null.
[[nodiscard]] ip_options_holder *ip_options_alloc_record(unsigned optlen);
// Frees a holder after a grace period; null is ignored.
void ip_options_free_record(ip_options_holder *holder);
// Builds a holder from len user or kernel bytes (0: an empty record) and replaces *holder,
// freeing the old one. 0, -ENOMEM, -EFAULT or -EINVAL (nothing replaced on an error).
[[nodiscard]] int ip_options_from_user(net_namespace *net, ip_options_holder **holder,
				       user_ptr<const u8> data, unsigned len);
[[nodiscard]] int ip_options_from_buffer(net_namespace *net, ip_options_holder **holder,
					 const u8 *data, unsigned len);
// Milliseconds since midnight UTC in network order, as timestamp options and ICMP
// timestamps carry them.
[[nodiscard]] u32 inet_current_timestamp();

// ---- Upper-layer protocols (ip_protocol.cpp) ----

constexpr u8 INET_PROTO_NOPOLICY = 0x1;		// no inbound IPsec policy check
constexpr u8 INET_PROTO_NETNS_OK = 0x2;		// required for registration
constexpr u8 INET_PROTO_ICMP_STRICT_TAG = 0x4;

// Which destination ports a protocol's early demultiplexing may want: one byte per value of
// the port's low byte (the transport header's fourth byte), non-zero while any socket of
// the protocol is bound to a port with that low byte. A zero byte answers "no socket here"
// for a packet passing through, without the protocol's lookup or a call; the protocol keeps
// it exact on bind and unbind, with bottom halves off.
struct inet_port_summary {
	u8 taken[256];
};

// One upper-layer protocol, constant, owned by its registrant.
struct inet_protocol {
	void (*early_demux)(sk_buff *skb);	// optional; may attach a socket and route
	// >= 0: consumed; negative: deliver again as protocol -result.
	int (*handler)(sk_buff *skb);
	void (*err_handler)(sk_buff *skb, u32 info);	// optional; ICMP calls it
	u8 flags;
	// Optional with early_demux: the ports it may want. Null: it is asked for every packet.
	const inet_port_summary *early_demux_ports = nullptr;
};

// The segmentation and receive offloads of one protocol, in IPv4's table or IPv6's; a
// null callback is one the protocol does not take part in.
struct inet_offload {
	sk_buff *(*gso_segment)(sk_buff *skb, u64 features);
	sk_buff **(*gro_receive)(sk_buff **head, sk_buff *skb);
	int (*gro_complete)(sk_buff *skb, int nhoff);
	u8 flags;
};

// Read without locks in the receive softirq; slots change only by compare-and-swap.
extern const inet_protocol *inet_protocol_table[IPPROTO_MAX];
extern const inet_offload *inet_offload_table[IPPROTO_MAX];

// 0; -1 when the slot is taken; -EINVAL (with a message) without INET_PROTO_NETNS_OK.
[[nodiscard]] int inet_add_protocol(const inet_protocol *prot, unsigned protocol);
// 0 when it was installed, -1 if not; waits for a grace period. Sleeps.
int inet_del_protocol(const inet_protocol *prot, unsigned protocol);
[[nodiscard]] int inet_add_offload(const inet_offload *prot, unsigned protocol);
int inet_del_offload(const inet_offload *prot, unsigned protocol);

// ---- Receive and local delivery (ip_input.cpp) ----

// The handler for Ethernet type 0x0800: 1 when it dropped the packet, else what the
// pre-routing hook or ipv4_route_received made of it.
int ipv4_receive(sk_buff *skb, net_device *dev, packet_handler *handler, net_device *orig_dev);
// The pre-routing continuation: routes the packet, compiles its options and calls the
// route's input. 1 when it dropped.
int ipv4_route_received(sk_buff *skb);
// The input of local routes: reassembles, then runs the local-input hook. 0 or the hook's
// result.
int ipv4_deliver_local(sk_buff *skb);
// The local-input continuation: raw sockets and the protocol table. 0.
int ipv4_deliver_to_protocol(sk_buff *skb);
// Drops what a packet delivered to a socket no longer needs: its connection and
// bridge-netfilter records.
void ipv4_release_netfilter_refs(sk_buff *skb);

// The handler record inet_init registers.
extern packet_handler ipv4_packet_handler;

// ---- Forwarding (ip_forward.cpp) ----

// The input of forwarding routes: checks, TTL, redirect, the forward hook, then the route's
// output. 0 when the packet went on (or a router-alert socket took it), 1 when dropped, or
// the hook's result.
int ipv4_forward(sk_buff *skb);
// The forward hook's continuation: counts, updates the options, calls the route's output.
int ipv4_forward_send(sk_buff *skb);
// Packet priority by TOS bits 1 to 4.
extern const u8 ip_tos2prio[16];
// The longest segment of an offload buffer from its network header on.
[[nodiscard]] unsigned skb_gso_network_seglen(const sk_buff *skb);

// ---- Output (ip_output.cpp) ----

// The TTL of a packet of sk (or none) on route r.
[[nodiscard]] int ip_select_ttl(const sock *sk, const dst *r);
// Whether a packet of sk on route r wants DF.
[[nodiscard]] bool ip_dont_fragment(const sock *sk, const dst *r);
// Fills iph->id for a packet of segs segments (1 when 0).
void ip_select_ident_segs(sk_buff *skb, sock *sk, unsigned segs);

// Sends a packet of a connected sock, routing it from the sock's cached route or a new
// lookup on fl: ip_local_out_sk's result, or -EHOSTUNREACH.
[[nodiscard]] int ip_queue_xmit(sock *sk, sk_buff *skb, flow_key *fl);
// Builds the header of a buffer that carries its route (replies of a listener) and sends it.
[[nodiscard]] int ip_build_and_send_pkt(sk_buff *skb, sock *sk, u32 saddr, u32 daddr,
					ip_options_holder *opt);
// What a socketless reply (a TCP reset or ACK) carries and how it leaves.
struct ipv4_reply_arg {
	const void *data;	// the transport header to send, kernel memory
	unsigned data_len;
	u32 flags;		// IP_REPLY_ARG_NOSRCCHECK
	u32 csum;		// the caller's seed (pseudo-header), added to the data's sum
	int csum_offset;	// in 16-bit words of the transport header; negative: none
	int bound_dev_if;	// 0: any
	u8 tos;
};
constexpr u32 IP_REPLY_ARG_NOSRCCHECK = 1;	// the source need not be a local address
// Sends a reply to skb (its compiled options sopt echoed) from saddr to daddr through the
// namespace control socket sk, which the caller holds with bottom halves off. Fails quietly.
void ip_send_ctl_reply(sock *sk, sk_buff *skb, const ip_option_info *sopt, u32 daddr,
		       u32 saddr, const ipv4_reply_arg *arg, unsigned len) REQUIRES(sk->lock);
// The tail of every locally built packet: the local-output hook, then the route's output.
int ip_local_out_sk(sock *sk, sk_buff *skb);
// Fixes length and checksum and runs the local-output hook: 1 to go on, else its result.
int ipv4_local_out_hook(sk_buff *skb);
int ipv4_call_route_output(sk_buff *skb);
// Route outputs: of unicast routes, and of multicast and broadcast routes (with loopback).
int ipv4_output(sock *sk, sk_buff *skb);
int ipv4_mc_output(sock *sk, sk_buff *skb);
// The MTU a packet leaving through its route is cut to.
[[nodiscard]] unsigned ipv4_output_mtu(const sk_buff *skb);
// The post-routing continuation (fragments when the packet exceeds the MTU).
int ipv4_finish_output(sk_buff *skb);
// Hands the packet to the next hop's neighbour: its result, -ENOMEM or -EINVAL.
int ipv4_neigh_output(sk_buff *skb);

// ---- Fragments (reassembly and fragmentation are built with datagrams) ----

// Reassembly users.
constexpr u32 IP_DEFRAG_LOCAL_DELIVER = 0;
constexpr u32 IP_DEFRAG_CALL_RA_CHAIN = 1;
// 0: skb now holds the whole packet; non-zero: the fragment was kept (-EINPROGRESS) or
// dropped.
[[nodiscard]] int ip_defrag(sk_buff *skb, u32 user);
// For the packet-socket fanout: skb itself unless it is an IPv4 fragment, the whole
// packet once its last fragment came, else null (the fragment was taken).
[[nodiscard]] sk_buff *ip_check_defrag(sk_buff *skb, u32 user);
// Sets reassembly up: its settings, the namespace state and the queue cache.
void ipv4_frag_init();
// Cuts skb to the route's MTU and sends each piece through output: 0 or the first error.
[[nodiscard]] int ip_fragment(sk_buff *skb, int (*output)(sk_buff *skb));

} // namespace kernel
