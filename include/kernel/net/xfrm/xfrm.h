// IPsec transform framework: traffic selectors, the policy and state databases of a
// namespace, and the replay windows of states. Failures are negative error numbers: -1
// blocked, -2 no such entry, -3 nothing to act on, -17 present, -22 invalid, -79 sequence
// counter overflow.
#pragma once

#include <kernel/irq/tasklet_hrtimer.h>
#include <kernel/locking/mutex.h>
#include <kernel/locking/seqcount.h>
#include <kernel/locking/spinlock.h>
#include <kernel/net/core/dst.h>
#include <kernel/net/core/flow_cache.h>
#include <kernel/net/core/skb_queue.h>
#include <kernel/time/timer.h>
#include <kernel/types.h>
#include <kernel/workqueue/work_queue.h>
#include <lib/atomic.h>
#include <lib/list.h>
#include <lib/user_ptr.h>

namespace kernel {

struct flow_key;
union flow_transport;
struct sk_buff;

// Policy directions; socket policies use the same three plus 3.
constexpr int XFRM_POLICY_IN = 0;
constexpr int XFRM_POLICY_OUT = 1;
constexpr int XFRM_POLICY_FWD = 2;
constexpr int XFRM_POLICY_MAX = 3;
constexpr int XFRM_POLICY_DIRS = 6;

constexpr u8 XFRM_POLICY_TYPE_MAIN = 0;
constexpr u8 XFRM_POLICY_TYPE_SUB = 1;
constexpr u8 XFRM_POLICY_TYPE_ANY = 255;

constexpr u8 XFRM_POLICY_ALLOW = 0;
constexpr u8 XFRM_POLICY_BLOCK = 1;

constexpr int XFRM_MAX_DEPTH = 6;

// 16 bytes, network order; IPv4 uses the first 4.
union xfrm_ip_address {
	u32 a4;
	u32 a6[4];
	u8 bytes[16];
};
static_assert(sizeof(xfrm_ip_address) == 16);

struct xfrm_traffic_selector {
	xfrm_ip_address daddr;
	xfrm_ip_address saddr;
	u16 dport;	// network order
	u16 dport_mask;
	u16 sport;
	u16 sport_mask;
	u16 family;
	u8 prefixlen_d;
	u8 prefixlen_s;
	u8 proto;
	int ifindex;
	u32 user;
};

struct xfrm_mark_pair {
	u32 v;
	u32 m;
};

struct xfrm_lifetime_limits {
	u64 soft_byte_limit;
	u64 hard_byte_limit;
	u64 soft_packet_limit;
	u64 hard_packet_limit;
	u64 soft_add_expires_seconds;
	u64 hard_add_expires_seconds;
	u64 soft_use_expires_seconds;
	u64 hard_use_expires_seconds;
};

struct xfrm_lifetime_usage {
	u64 bytes;
	u64 packets;
	u64 add_time;
	u64 use_time;
};

struct xfrm_policy_template {
	xfrm_ip_address daddr;
	u32 spi;	// network order
	u8 proto;
	xfrm_ip_address saddr;
	u16 encap_family;
	u32 reqid;
	u8 mode;
	u8 share;
	u8 optional;
	u8 aalgos_all;
	u32 aalgos;
	u32 ealgos;
	u32 calgos;
};

struct xfrm_net;

struct xfrm_policy {
	list_link bydst;	// in an exact bucket or the inexact list of its direction
	hlist_node byidx;
	atomic_t refcnt;
	wheel_timer timer;	// the lifetime tick; holds a reference while pending
	u32 genid;
	u32 priority;
	u32 index;
	xfrm_mark_pair mark;
	xfrm_traffic_selector selector;
	xfrm_lifetime_limits lft;
	xfrm_lifetime_usage curlft;
	list_link all;
	u8 dead;
	u8 type;
	u8 action;
	u8 flags;
	u8 xfrm_nr;
	u16 family;
	xfrm_policy_template xfrm_vec[XFRM_MAX_DEPTH];
	xfrm_net *net;
	// Packets of flows whose states are being negotiated, retried by the hold timer.
	skb_queue hold_queue;
	wheel_timer hold_timer;
	unsigned long hold_timeout GUARDED_BY(hold_queue.lock);	// jiffies; 0 until the first packet
	struct flow_cache_object flo;	// how the inbound flow cache keeps it
};

// The exact buckets of one direction, with the prefix lengths below which a selector goes
// to the inexact list instead.
struct xfrm_policy_hash {
	list_link *table;
	u32 hmask;
	u8 dbits4, sbits4, dbits6, sbits6;
};

struct xfrm_spd_counts {
	u32 incnt, outcnt, fwdcnt, inscnt, outscnt, fwdscnt, spdhcnt, spdhmcnt;
};
static_assert(sizeof(xfrm_spd_counts) == 8 * 4);

struct xfrm_sad_counts {
	u32 sadhcnt, sadhmcnt, sadcnt;
};
static_assert(sizeof(xfrm_sad_counts) == 3 * 4);

// State values.
constexpr u8 XFRM_STATE_VOID = 0;
constexpr u8 XFRM_STATE_ACQ = 1;
constexpr u8 XFRM_STATE_VALID = 2;
constexpr u8 XFRM_STATE_ERROR = 3;
constexpr u8 XFRM_STATE_EXPIRED = 4;
constexpr u8 XFRM_STATE_DEAD = 5;

constexpr u8 IPSEC_PROTO_ANY = 255;
// State flags.
constexpr u32 XFRM_STATE_NOPMTUDISC = 4;	// tunnel headers never carry don't-fragment
constexpr u32 XFRM_STATE_WILDRECV = 8;		// receive only: never chosen for output
constexpr u32 XFRM_STATE_ESN = 128;
constexpr u32 XFRM_TYPE_REPLAY_PROT = 2;
// The type's input may return -EINPROGRESS and resume the packet later through
// xfrm_input_resume: the input path then holds the packet's route and receiving device
// across the wait. A type without it finishes every packet before its input returns.
constexpr u32 XFRM_TYPE_ASYNC_INPUT = 16;

struct xfrm_replay_window {
	u32 oseq;
	u32 seq;
	u32 bitmap;
};
static_assert(sizeof(xfrm_replay_window) == 12);

struct xfrm_replay_esn_window {
	u32 bmp_len;	// in 32-bit words
	u32 oseq;
	u32 seq;
	u32 oseq_hi;
	u32 seq_hi;
	u32 replay_window;
	u32 bmp[];
};
static_assert(sizeof(xfrm_replay_esn_window) == 24);

struct xfrm_state;

// A state's replay operations; each runs under the state's lock.
struct xfrm_replay_ops {
	void (*advance)(xfrm_state *x, u32 net_seq);
	int (*check)(xfrm_state *x, sk_buff *skb, u32 net_seq);
	int (*recheck)(xfrm_state *x, sk_buff *skb, u32 net_seq);
	void (*notify)(xfrm_state *x, int event);
	int (*overflow)(xfrm_state *x, sk_buff *skb);
};

struct xfrm_state_stats {
	u32 replay_window;	// packets outside the window
	u32 replay;
	u32 integrity_failed;
};

struct xfrm_state {
	xfrm_net *net;
	list_link all;
	// Right after the link: walk cursors share the all-states list and read as DEAD here,
	// so a scan of the list skips dead entries before it looks at anything else.
	u8 km_state;
	hlist_node bydst;
	hlist_node bysrc;
	hlist_node byspi;
	atomic_t refcnt;
	spinlock lock;
	// Identity: destination, SPI (network order), protocol.
	xfrm_ip_address daddr;
	u32 spi;
	u8 proto;
	// Properties.
	xfrm_ip_address saddr;
	u16 family;
	u8 mode;
	u8 replay_window;
	u32 reqid;
	u32 flags;
	xfrm_traffic_selector sel;
	xfrm_mark_pair mark;
	xfrm_lifetime_limits lft;
	u32 genid;
	// Key-manager bookkeeping.
	u8 kern;	// held by the kernel, left alone by key managers and flush
	u32 km_seq;
	xfrm_replay_window replay GUARDED_BY(lock);
	xfrm_replay_window preplay GUARDED_BY(lock);
	xfrm_replay_esn_window *replay_esn PT_GUARDED_BY(lock);
	xfrm_replay_esn_window *preplay_esn PT_GUARDED_BY(lock);
	const xfrm_replay_ops *repl;
	u32 type_flags;
	u32 xflags GUARDED_BY(lock);	// bit 1: a replay notification is deferred
	u32 replay_maxage GUARDED_BY(lock);
	u32 replay_maxdiff GUARDED_BY(lock);
	u8 dying GUARDED_BY(lock);
	s32 saved_tmo GUARDED_BY(lock);
	xfrm_state_stats stats GUARDED_BY(lock);
	xfrm_lifetime_usage curlft GUARDED_BY(lock);
	tasklet_hrtimer mtimer;	// the lifetime tick, on the boot-time clock
	wheel_timer rtimer;	// the replay notification's maximum age
	// Bound by initialisation, each with a reference on its owner.
	const struct xfrm_type *type;
	struct xfrm_mode *inner_mode;
	struct xfrm_mode *inner_mode_iaf;
	struct xfrm_mode *outer_mode;
	// Set by the type at initialisation: the bytes it adds in front and behind.
	u16 header_len;
	u16 trailer_len;
	u16 encap_type;		// 0, or the UDP encapsulation it is received with
	int tunnel_users;	// kernel tunnels holding the state
	xfrm_state *tunnel;	// the outer tunnel state a type uses, with a reference
	u8 aalgo;		// authentication algorithm number, checked by templates
};

// A state nothing else reaches (being made and not yet in the tables, or being freed after
// its last reference): the caller has it to itself without its lock.
[[gnu::always_inline]] inline void
xfrm_state_assume_unshared(const xfrm_state *x) ASSERT_CAPABILITY(x->lock)
{
}

constexpr u32 XFRM_TIME_DEFER = 1;

// The prefix lengths a rebuild gives the exact tables, written under the sequence counter.
struct xfrm_policy_hthresh {
	work_struct work;
	seqcount lock;
	u8 lbits4, rbits4, lbits6, rbits6;
};

// The IPsec tables of one namespace.
struct xfrm_net {
	// Policies.
	list_link policy_all GUARDED_BY(policy_lock);
	hlist_head *policy_byidx GUARDED_BY(policy_lock);
	u32 policy_idx_hmask GUARDED_BY(policy_lock);
	list_link policy_inexact[XFRM_POLICY_DIRS] GUARDED_BY(policy_lock);
	xfrm_policy_hash policy_bydst[XFRM_POLICY_DIRS] GUARDED_BY(policy_lock);
	u32 policy_count[XFRM_POLICY_DIRS] GUARDED_BY(policy_lock);
	atomic_t flow_cache_genid;
	spinlock policy_lock;
	// States.
	list_link state_all GUARDED_BY(state_lock);
	hlist_head *state_bydst GUARDED_BY(state_lock);
	hlist_head *state_bysrc GUARDED_BY(state_lock);
	hlist_head *state_byspi GUARDED_BY(state_lock);
	u32 state_hmask GUARDED_BY(state_lock);
	u32 state_num GUARDED_BY(state_lock);
	spinlock state_lock;
	// Settings.
	u32 sysctl_aevent_etime;
	u32 sysctl_aevent_rseqth;
	int sysctl_larval_drop;
	u32 sysctl_acq_expires;
	// Maintenance: table growth and the threshold rebuild of policies (under
	// xfrm_hash_resize_lock, then the policy lock), growth and garbage of states.
	work_struct policy_hash_work;
	xfrm_policy_hthresh policy_hthresh;
	work_struct state_hash_work;
	hlist_head state_gc_list;	// states whose last reference went, by their bydst link
	spinlock state_gc_lock;
	work_struct state_gc_work;
	flow_cache flow_cache;
	struct sysctl_registration *sysctl_hdr;
	struct sysctl_table *sysctl_table;
	mutex xfrm_cfg_mutex;	// serialises key managers' configuration; nothing built in takes it
	// Packets the paths dropped, by reason.
	struct {
		u32 in_errors;
		u32 in_buffer_errors;	// more nested transforms than a security path holds
		u32 in_hdr_errors;
		u32 in_no_states;
		u32 in_state_proto_errors;
		u32 in_state_mode_errors;
		u32 in_replays;
		u32 in_state_expired;
		u32 in_state_invalid;
		u32 in_tmpl_mismatch;
		u32 in_no_pols;
		u32 in_pol_block;
		u32 out_errors;
		u32 out_bundle_check_errors;
		u32 out_no_states;	// larval drops
		u32 out_state_proto_errors;
		u32 out_state_expired;
		u32 out_state_invalid;
		u32 out_pol_block;
		u32 out_hold_drops;
	} stats;
};

// A namespace's tables while they are set up or torn down: nothing else reaches them.
[[gnu::always_inline]] inline void
xfrm_net_assume_unshared(const xfrm_net *net) ASSERT_CAPABILITY(net->policy_lock)
	ASSERT_CAPABILITY(net->state_lock)
{
}

// Whether direction dir has policies, as the packet paths ask on every packet: without the
// policy lock, so that a policy added meanwhile applies from the next packet on.
[[nodiscard, gnu::always_inline]] inline u32
xfrm_policy_count_unlocked(const xfrm_net *net, int dir)
{
	return read_unlocked(&net->policy_count[dir]);
}

// Set-up and tear-down of a namespace's tables: 0 or -12.
int xfrm_net_init(xfrm_net *net);
void xfrm_net_fini(xfrm_net *net);

// Selectors.
[[nodiscard]] bool xfrm_selector_matches_flow(const xfrm_traffic_selector *sel,
					      const flow_key *fl, u16 family);
[[nodiscard]] bool xfrm_addr_match(const xfrm_ip_address *a, const xfrm_ip_address *b,
				   u8 prefixlen, u16 family);
// A flow's source and destination "ports" as selectors hold them (network order): the
// ports of TCP, UDP, UDP-Lite and SCTP, ICMP's type and code, a mobility header's type,
// the two halves of a GRE key; 0 for other protocols.
void xfrm_flow_ports(const flow_transport &t, u8 proto, u16 *sport, u16 *dport);

// The framework's bucket arrays: zeroed, or null.
[[nodiscard]] void *xfrm_hash_table_alloc(unsigned int bytes);
void xfrm_hash_table_free(void *table);

// Policies.
constexpr u32 xfrm_policy_table_limit = 1u << 20;
[[nodiscard]] xfrm_policy *xfrm_policy_alloc(xfrm_net *net);
void xfrm_policy_put(xfrm_policy *pol);
int xfrm_policy_insert(xfrm_net *net, int dir, xfrm_policy *pol, bool excl)
	EXCLUDES(net->policy_lock);
xfrm_policy *xfrm_policy_bysel(xfrm_net *net, u32 mark, u8 type, int dir,
			       const xfrm_traffic_selector *sel, bool del, int *err)
	EXCLUDES(net->policy_lock);
xfrm_policy *xfrm_policy_byid(xfrm_net *net, u32 mark, u8 type, int dir, u32 id, bool del,
			      int *err) EXCLUDES(net->policy_lock);
int xfrm_policy_delete(xfrm_net *net, xfrm_policy *pol, int dir) EXCLUDES(net->policy_lock);
int xfrm_policy_flush(xfrm_net *net, u8 type) EXCLUDES(net->policy_lock);
// The winning policy of type for a flow in dir (0-2), with a reference, or null.
xfrm_policy *xfrm_policy_lookup_bytype(xfrm_net *net, u8 type, const flow_key *fl,
				       u16 family, int dir);
void xfrm_spd_getinfo(xfrm_net *net, xfrm_spd_counts *si) EXCLUDES(net->policy_lock);

// States.
[[nodiscard]] xfrm_state *xfrm_state_alloc(xfrm_net *net);
inline void
xfrm_state_hold(xfrm_state *x)
{
	atomic_inc(&x->refcnt);
}
// The last reference gone: the state goes to the garbage work.
void xfrm_state_put_last(xfrm_state *x);
// In line: every received packet's security path drops one, rarely the last.
inline void
xfrm_state_put(xfrm_state *x)
{
	if (atomic_dec_and_test(&x->refcnt))
		xfrm_state_put_last(x);
}
// x is new, the caller's alone until these link it.
void xfrm_state_insert(xfrm_state *x) EXCLUDES(x->net->state_lock);
int xfrm_state_add(xfrm_state *x) EXCLUDES(x->net->state_lock);
// Replaces an installed state's parameters with x's, consuming the caller's reference to x
// on success: 0, -3 none to update, -17 kernel-held, -22 the old one is no longer valid.
int xfrm_state_update(xfrm_state *x) EXCLUDES(x->net->state_lock);
// The acquiring state of these parameters with a reference, created (larval, expiring after
// the acquisition time-out) when create is set; null otherwise or without memory.
xfrm_state *xfrm_find_acq(xfrm_net *net, const xfrm_mark_pair *mark, u8 mode, u32 reqid,
			  u8 proto, const xfrm_ip_address *daddr, const xfrm_ip_address *saddr,
			  bool create, u16 family) EXCLUDES(net->state_lock);
// The valid state of these addresses (a zero source on either side matches any), mode,
// protocol and request id that may carry output, with a reference; null when none.
xfrm_state *xfrm_stateonly_find(xfrm_net *net, u32 mark, const xfrm_ip_address *daddr,
				const xfrm_ip_address *saddr, u16 family, u8 mode, u8 proto,
				u32 reqid) EXCLUDES(net->state_lock);
// The acquiring state of the key managers' acquisition seq, with a reference; null when
// it is answered or gone.
xfrm_state *xfrm_find_acq_byseq(xfrm_net *net, u32 mark, u32 seq) EXCLUDES(net->state_lock);
int xfrm_state_delete(xfrm_state *x) EXCLUDES(x->net->state_lock);
// Lets go of x's tunnel state: deleted when x was its last user but the kernel's own
// (two users), then released. For a type's destructor.
void xfrm_state_delete_tunnel(xfrm_state *x);
int xfrm_state_flush(xfrm_net *net, u8 proto) EXCLUDES(net->state_lock);
xfrm_state *xfrm_state_lookup(xfrm_net *net, u32 mark, const xfrm_ip_address *daddr, u32 spi,
			      u8 proto, u16 family) EXCLUDES(net->state_lock);
xfrm_state *xfrm_state_lookup_byaddr(xfrm_net *net, u32 mark, const xfrm_ip_address *daddr,
				     const xfrm_ip_address *saddr, u8 proto, u16 family)
	EXCLUDES(net->state_lock);
int verify_spi_info(u8 proto, u32 min, u32 max);
int xfrm_alloc_spi(xfrm_state *x, u32 low, u32 high) EXCLUDES(x->net->state_lock);
[[nodiscard]] u32 xfrm_get_acqseq();
void xfrm_sad_getinfo(xfrm_net *net, xfrm_sad_counts *si) EXCLUDES(net->state_lock);

// Replay windows.
int xfrm_init_replay(xfrm_state *x);
[[nodiscard]] u32 xfrm_replay_high_bits(const xfrm_state *x, u32 net_seq);
void xfrm_replay_timer_fire(xfrm_state *x);
// The outbound sequence numbers the last overflow check gave a packet.
struct xfrm_skb_seq {
	u32 low;
	u32 hi;
};
// In the packet's control block while the output path has it.
[[nodiscard]] inline xfrm_skb_seq *
xfrm_skb_output_seq(sk_buff *skb)
{
	return reinterpret_cast<xfrm_skb_seq *>(skb->control_block);
}

} // namespace kernel
