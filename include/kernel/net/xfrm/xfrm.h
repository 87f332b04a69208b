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
	unsigned long hold_timeout;	// jiffies; 0 until the first packet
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
	xfrm_replay_window replay;
	xfrm_replay_window preplay;
	xfrm_replay_esn_window *replay_esn;
	xfrm_replay_esn_window *preplay_esn;
	const xfrm_replay_ops *repl;
	u32 type_flags;
	u32 xflags;	// bit 1: a replay notification is deferred
	u32 replay_maxage;
	u32 replay_maxdiff;
	u8 dying;
	s32 saved_tmo;
	xfrm_state_stats stats;
	xfrm_lifetime_usage curlft;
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
	u8 aalgo;		// authentication algorithm number, checked by templates
};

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
	list_link policy_all;
	hlist_head *policy_byidx;
	u32 policy_idx_hmask;
	list_link policy_inexact[XFRM_POLICY_DIRS];
	xfrm_policy_hash policy_bydst[XFRM_POLICY_DIRS];
	u32 policy_count[XFRM_POLICY_DIRS];
	atomic_t flow_cache_genid;
	spinlock policy_lock;
	// States.
	list_link state_all;
	hlist_head *state_bydst;
	hlist_head *state_bysrc;
	hlist_head *state_byspi;
	u32 state_hmask;
	u32 state_num;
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

// Set-up and tear-down of a namespace's tables: 0 or -12.
int xfrm_net_init(xfrm_net *net);
void xfrm_net_fini(xfrm_net *net);

// Selectors.
[[nodiscard]] bool xfrm_selector_matches_flow(const xfrm_traffic_selector *sel,
					      const flow_key *fl, u16 family);
[[nodiscard]] bool xfrm_addr_match(const xfrm_ip_address *a, const xfrm_ip_address *b,
				   u8 prefixlen, u16 family);

// The framework's bucket arrays: zeroed, or null.
[[nodiscard]] void *xfrm_hash_table_alloc(unsigned int bytes);
void xfrm_hash_table_free(void *table);

// Policies.
constexpr u32 xfrm_policy_table_limit = 1u << 20;
[[nodiscard]] xfrm_policy *xfrm_policy_alloc(xfrm_net *net);
void xfrm_policy_put(xfrm_policy *pol);
int xfrm_policy_insert(xfrm_net *net, int dir, xfrm_policy *pol, bool excl);
xfrm_policy *xfrm_policy_bysel(xfrm_net *net, u32 mark, u8 type, int dir,
			       const xfrm_traffic_selector *sel, bool del, int *err);
xfrm_policy *xfrm_policy_byid(xfrm_net *net, u32 mark, u8 type, int dir, u32 id, bool del,
			      int *err);
int xfrm_policy_delete(xfrm_net *net, xfrm_policy *pol, int dir);
int xfrm_policy_flush(xfrm_net *net, u8 type);
// The winning policy of type for a flow in dir (0-2), with a reference, or null.
xfrm_policy *xfrm_policy_lookup_bytype(xfrm_net *net, u8 type, const flow_key *fl,
				       u16 family, int dir);
void xfrm_spd_getinfo(xfrm_net *net, xfrm_spd_counts *si);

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
void xfrm_state_insert(xfrm_state *x);
int xfrm_state_add(xfrm_state *x);
// Replaces an installed state's parameters with x's, consuming the caller's reference to x
// on success: 0, -3 none to update, -17 kernel-held, -22 the old one is no longer valid.
int xfrm_state_update(xfrm_state *x);
// The acquiring state of these parameters with a reference, created (larval, expiring after
// the acquisition time-out) when create is set; null otherwise or without memory.
xfrm_state *xfrm_find_acq(xfrm_net *net, const xfrm_mark_pair *mark, u8 mode, u32 reqid,
			  u8 proto, const xfrm_ip_address *daddr, const xfrm_ip_address *saddr,
			  bool create, u16 family);
int xfrm_state_delete(xfrm_state *x);
int xfrm_state_flush(xfrm_net *net, u8 proto);
xfrm_state *xfrm_state_lookup(xfrm_net *net, u32 mark, const xfrm_ip_address *daddr, u32 spi,
			      u8 proto, u16 family);
xfrm_state *xfrm_state_lookup_byaddr(xfrm_net *net, u32 mark, const xfrm_ip_address *daddr,
				     const xfrm_ip_address *saddr, u8 proto, u16 family);
int verify_spi_info(u8 proto, u32 min, u32 max);
int xfrm_alloc_spi(xfrm_state *x, u32 low, u32 high);
[[nodiscard]] u32 xfrm_get_acqseq();
void xfrm_sad_getinfo(xfrm_net *net, xfrm_sad_counts *si);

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

namespace kernel {

// Key-manager events.
constexpr u32 XFRM_MSG_EXPIRE = 24;
constexpr u32 XFRM_MSG_POLEXPIRE = 27;
constexpr u32 XFRM_MSG_NEWAE = 30;

struct km_event {
	u32 data;	// the hard flag of expiries, the kind of asynchronous events
	u32 seq;
	u32 portid;
	u32 event;
	xfrm_net *net;
};

struct xfrm_key_manager {
	list_link list;
	const char *id;
	int (*notify)(xfrm_state *x, const km_event *c);
	int (*acquire)(xfrm_state *x, const xfrm_policy_template *t, xfrm_policy *pol);
	int (*notify_policy)(xfrm_policy *pol, int dir, const km_event *c);
	bool (*is_alive)(const km_event *c);
	// Every manager has one: a policy from the bytes of the per-socket policy option.
	struct xfrm_policy *(*compile_policy)(struct sock *sk, int optname, u8 *data, int len,
					      int *dir);
	int (*new_mapping)(xfrm_state *x, xfrm_ip_address *ipaddr, u16 sport);
};

int xfrm_register_km(xfrm_key_manager *km);
int xfrm_unregister_km(xfrm_key_manager *km);
void km_state_notify(xfrm_state *x, const km_event *c);
void km_state_expired(xfrm_state *x, int hard, u32 portid);
int km_query(xfrm_state *x, const xfrm_policy_template *t, xfrm_policy *pol);
void km_policy_notify(xfrm_policy *pol, int dir, const km_event *c);
void km_policy_expired(xfrm_policy *pol, int dir, int hard, u32 portid);
[[nodiscard]] bool km_is_alive(const km_event *c);

// Lifetimes, in wall-clock seconds. The state fields used: dying and the soft-add-pending
// bit of xflags with the saved soft time-out.
constexpr u32 XFRM_SOFT_EXPIRE = 2;
constexpr s32 xfrm_lifetime_none = 2147483647;
// The first use and the limits reached, for xfrm_state_check_expire.
int xfrm_state_check_expire_limits(xfrm_state *x, u64 now);
inline u32
xfrm_high_word(u64 v)
{
	return static_cast<u32>(v >> 32);
}

// The usual state, used before, with counts a whole high word below every limit (which
// are mostly unset, all ones), passes on the high words alone. Anything closer takes the
// exact test, which passes it too while no limit is reached.
inline bool
xfrm_state_far_from_limits(const xfrm_state *x)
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
xfrm_state_check_expire(xfrm_state *x, u64 now)
{
	return xfrm_state_far_from_limits(x) ? 0 : xfrm_state_check_expire_limits(x, now);
}
// xfrm_state_check_expire at the current wall-clock second, read only when the counts come
// within a high word of a limit or the state is used for the first time.
int xfrm_state_check_expire_limits_now(xfrm_state *x);
inline int
xfrm_state_check_expire(xfrm_state *x)
{
	return xfrm_state_far_from_limits(x) ? 0 : xfrm_state_check_expire_limits_now(x);
}
// The state's lifetime tick at now: seconds until the next one, or xfrm_lifetime_none.
s32 xfrm_state_lifetime_tick(xfrm_state *x, u64 now);
// The policy's lifetime tick at now in direction dir: seconds until the next one, or
// xfrm_lifetime_none (also once the policy expired).
s32 xfrm_policy_lifetime_tick(xfrm_net *net, xfrm_policy *pol, int dir, u64 now);

} // namespace kernel

namespace kernel {

struct module;
struct xfrm_state_afinfo;
struct sock;

constexpr u8 XFRM_MODE_TRANSPORT = 0;
constexpr u8 XFRM_MODE_TUNNEL = 1;
constexpr u8 XFRM_MODE_MAX = 5;
constexpr u32 XFRM_MODE_FLAG_TUNNEL = 1;
constexpr u16 XFRM_FAMILY_MAX = 40;

// A transform type (ESP, AH, ...) of one family.
struct xfrm_type {
	const char *description;
	module *owner;
	u8 proto;
	u8 flags;	// XFRM_TYPE_REPLAY_PROT, XFRM_TYPE_ASYNC_INPUT
	int (*init_state)(xfrm_state *x);
	void (*destructor)(xfrm_state *x);
	int (*input)(xfrm_state *x, sk_buff *skb);
	int (*output)(xfrm_state *x, sk_buff *skb);
	u32 (*get_mtu)(xfrm_state *x, int mtu);
	// Lets the type answer a packet the inbound check refuses; null for none.
	int (*reject)(xfrm_state *x, sk_buff *skb, const flow_key *fl);
};

// An encapsulation mode of one family.
struct xfrm_mode {
	int (*input2)(xfrm_state *x, sk_buff *skb);
	int (*input)(xfrm_state *x, sk_buff *skb);
	int (*output2)(xfrm_state *x, sk_buff *skb);
	int (*output)(xfrm_state *x, sk_buff *skb);
	xfrm_state_afinfo *afinfo;	// set at registration
	module *owner;
	u32 encap;	// mode number
	u32 flags;
};

// A family's state operations, with its type and mode tables.
struct xfrm_state_afinfo {
	u16 family;
	module *owner;
	const xfrm_type *type_map[256];
	xfrm_mode *mode_map[XFRM_MODE_MAX];
	int (*init_flags)(xfrm_state *x);
	// The family's paths (any may be null where the family has none).
	int (*output)(sock *sk, sk_buff *skb);
	int (*output_finish)(sk_buff *skb);
	int (*extract_input)(xfrm_state *x, sk_buff *skb);
	int (*extract_output)(xfrm_state *x, sk_buff *skb);
	int (*transport_finish)(sk_buff *skb, int async);
	void (*local_error)(sk_buff *skb, u32 mtu);
	u16 eth_proto;		// network order
};

int xfrm_state_register_afinfo(xfrm_state_afinfo *afinfo);
int xfrm_state_unregister_afinfo(xfrm_state_afinfo *afinfo);
[[nodiscard]] xfrm_state_afinfo *xfrm_state_ops_for_family(u16 family);
int xfrm_register_type(const xfrm_type *type, u16 family);
int xfrm_unregister_type(const xfrm_type *type, u16 family);
int xfrm_register_mode(xfrm_mode *mode, u16 family);
int xfrm_unregister_mode(xfrm_mode *mode, u16 family);
// With a reference on the owner, loading "xfrm-type-F-P" / "xfrm-mode-F-M" once when
// missing; null when there is none.
const xfrm_type *xfrm_get_transform_type(u8 proto, u16 family);
void xfrm_put_transform_type(const xfrm_type *type);
xfrm_mode *xfrm_get_transform_mode(u32 encap, u16 family);
void xfrm_put_transform_mode(xfrm_mode *mode);

// Binds a state to its family, modes and type: 0, -124 for a family without operations,
// -120 for a missing type or mode, or the type's or replay set-up's error.
int xfrm_init_state(xfrm_state *x);

} // namespace kernel

namespace kernel {

struct net_namespace;
struct kmem_cache;

// Per-namespace set-up (the namespace's block at init_net.xfrm): registered with the
// namespace operations at start-up by xfrm_init, before the IPv4 glue registers.
void xfrm_init();
// The tables, timers' works and flow cache of a namespace, 0 or -12 (xfrm_net_init); and
// the whole set-up with the four net/core sysctls.
int xfrm_namespace_setup(net_namespace *net);
void xfrm_namespace_teardown(net_namespace *net);
int xfrm_sysctl_net_init(net_namespace *net);
void xfrm_sysctl_net_exit(net_namespace *net);
// Bundle entries, made by the first namespace set-up.
extern kmem_cache *xfrm_dst_cache;

// Timers. A state's lifetime timer runs its tick from a tasklet on the boot-time clock; the
// replay timer sends deferred replay notifications; a policy's timer runs its tick.
void xfrm_state_timers_init(xfrm_state *x);
// Cancels both and waits for a running tick; process context.
void xfrm_state_timers_stop(xfrm_state *x);
// Starts the lifetime timer seconds from now (0: at once).
void xfrm_state_timer_arm(xfrm_state *x, s64 seconds);
// What insertion starts: the tick one second from now, the replay timer at its age.
void xfrm_state_timers_linked(xfrm_state *x);
void xfrm_replay_timer_arm(xfrm_state *x);
// Arms the policy's tick ticks jiffies from now, taking the timer's reference when idle.
void xfrm_policy_timer_arm(xfrm_policy *pol, unsigned long ticks);
// Cancels a pending tick and drops its reference.
void xfrm_policy_timer_stop(xfrm_policy *pol);

// Maintenance works.
void xfrm_policy_grow_tables(xfrm_net *net);
void xfrm_state_grow_tables(xfrm_net *net);
// Queues the threshold rebuild; whoever changes the thresholds writes them under the
// block's sequence counter first.
void xfrm_policy_hash_rebuild(xfrm_net *net);
// Frees a state whose last reference went, from the garbage work.
void xfrm_state_free(xfrm_state *x);
// The chain a policy of this selector lives in: an exact bucket or the inexact list.
list_link *xfrm_policy_chain_for_selector(xfrm_net *net, const xfrm_traffic_selector *sel,
					  u16 family, int dir);

// Walks. A cursor sits in the namespace's list between calls, so a walk resumes where it
// stopped even when entries around it come and go. The callback's non-zero result stops
// the walk in front of that entry (the next call retries it) and is returned; otherwise 0,
// or -2 when nothing at all was delivered, -22 for a bad policy type.
struct xfrm_policy_walker {
	list_link all;	// as a policy's all link
	u8 dead;	// always 1: as a policy's dead flag, so that scans skip cursors
	u8 type;	// 0, 1 or 255 any
	u32 seq;	// policies delivered so far
};

struct xfrm_state_filter {
	xfrm_ip_address saddr;
	xfrm_ip_address daddr;
	u16 family;	// 2 or 10 restricts, anything else does not
	u8 splen;
	u8 dplen;
};

struct xfrm_state_walker {
	list_link all;	// as a state's all link
	u8 state;	// always XFRM_STATE_DEAD, as a state's km_state
	u8 proto;	// 0 every state, 255 ESP, AH and IPcomp, else that protocol
	u32 seq;
	xfrm_state_filter *filter;	// owned by the cursor (kmalloc), or null
};

void xfrm_policy_walk_init(xfrm_policy_walker *walk, u8 type);
int xfrm_policy_walk(xfrm_net *net, xfrm_policy_walker *walk,
		     int (*func)(xfrm_policy *pol, int dir, int count, void *data), void *data);
void xfrm_policy_walk_done(xfrm_net *net, xfrm_policy_walker *walk);
void xfrm_state_walk_init(xfrm_state_walker *walk, u8 proto, xfrm_state_filter *filter);
int xfrm_state_walk(xfrm_net *net, xfrm_state_walker *walk,
		    int (*func)(xfrm_state *x, int count, void *data), void *data);
void xfrm_state_walk_done(xfrm_net *net, xfrm_state_walker *walk);

} // namespace kernel

namespace kernel {

struct dst;
struct dst_operations;
struct net_device;
struct notifier_block;
struct sock;
struct xfrm_dst;

// A family's policy operations: how bundles of that family route, decode and fill.
struct xfrm_policy_afinfo {
	u16 family;
	dst_operations *dst_ops;
	void (*garbage_collect)(xfrm_net *net);
	dst *(*dst_lookup)(xfrm_net *net, int tos, const xfrm_ip_address *saddr,
			   const xfrm_ip_address *daddr);
	int (*get_saddr)(xfrm_net *net, xfrm_ip_address *saddr, const xfrm_ip_address *daddr);
	void (*decode_session)(sk_buff *skb, flow_key *fl, int reverse);
	int (*get_tos)(const flow_key *fl);
	void (*init_dst)(xfrm_net *net, xfrm_dst *xdst);
	int (*init_path)(xfrm_dst *path, dst *route, int nfheader_len);
	int (*fill_dst)(xfrm_dst *xdst, net_device *dev, const flow_key *fl);
	// A route that drops everything in place of orig, which stays the caller's.
	dst *(*blackhole_route)(xfrm_net *net, dst *orig);
};

// A family's input operations: told of every decapsulated (err 0) or dropped (err -1)
// packet; 0 lets a decapsulated one go on.
struct xfrm_input_afinfo {
	u32 family;
	module *owner;
	int (*callback)(sk_buff *skb, u8 protocol, int err);
};

// 0; -22 null table; -124 family above 40; -132 the slot is taken.
int xfrm_policy_register_afinfo(xfrm_policy_afinfo *afinfo);
// 0; -22 when the slot holds another table.
int xfrm_policy_unregister_afinfo(xfrm_policy_afinfo *afinfo);
int xfrm_input_register_afinfo(xfrm_input_afinfo *afinfo);
int xfrm_input_unregister_afinfo(xfrm_input_afinfo *afinfo);

// The registered tables by family, read without a lock (a slot changes only while nothing
// of the family runs); written by the register calls alone.
extern xfrm_policy_afinfo *xfrm_policy_afinfo_table[XFRM_FAMILY_MAX + 1];
extern xfrm_input_afinfo *xfrm_input_afinfo_table[XFRM_FAMILY_MAX + 1];

// A family's tables, or null; in line, since every IPsec packet asks for them.
[[nodiscard]] inline xfrm_policy_afinfo *
xfrm_policy_ops_for_family(u16 family)
{
	return family > XFRM_FAMILY_MAX ? nullptr : xfrm_policy_afinfo_table[family];
}

[[nodiscard]] inline xfrm_input_afinfo *
xfrm_input_ops_for_family(u16 family)
{
	return family > XFRM_FAMILY_MAX ? nullptr : xfrm_input_afinfo_table[family];
}

// The key managers' policy compiler: a policy with a reference (its direction in *dir,
// 0 or 1), or null with a negative *dir.
using xfrm_compile_policy_t = xfrm_policy *(*)(sock *sk, int optname, u8 *data, int len,
					       int *dir);

// Socket policies: slot 0 inbound, slot 1 outbound, linked under direction 3 + slot.
// Installs pol (or clears the slot); the old policy hands its held packets over and is
// retired. 0.
int xfrm_socket_policy_set(xfrm_net *net, sock *sk, int dir, xfrm_policy *pol);
// The slot's policy when it matches the flow and the socket's mark, with a reference.
xfrm_policy *xfrm_socket_policy_find(sock *sk, int dir, const flow_key *fl);
// A new socket's copies of its parent's policies (nsk still holds the parent's pointers):
// 0 or -12.
int xfrm_sk_policy_dup(xfrm_net *net, sock *nsk);
// Socket release: both slots deleted and cleared.
void xfrm_sk_policy_free(xfrm_net *net, sock *sk);
// The per-socket policy option: 0, -97 for a length outside 1..4096, -12, -14, or the key
// managers' last answer (-22 without one).
int xfrm_user_policy(xfrm_net *net, sock *sk, int optname, user_ptr<const void> optval,
		     int optlen);

} // namespace kernel

namespace kernel {

// dst flags the framework reads or sets (the families define the first three too).
constexpr u16 XFRM_DST_HOST = 0x0001;
constexpr u16 XFRM_DST_NOXFRM = 0x0002;
constexpr u16 XFRM_DST_NOPOLICY = 0x0004;
constexpr u16 DST_XFRM_TUNNEL = 0x0080;
constexpr u16 DST_XFRM_QUEUE = 0x0100;

// Lookup flags.
constexpr int XFRM_LOOKUP_ICMP = 1;
constexpr int XFRM_LOOKUP_QUEUE = 2;
constexpr int XFRM_LOOKUP_KEEP_DST_REF = 4;

// A policy's flag: it also serves ICMP errors of its flows.
constexpr u8 XFRM_POLICY_ICMP = 2;

// Room for the largest route entry of a family, which a bundle entry begins with.
constexpr unsigned xfrm_dst_route_room = 256;

// One entry of a bundle: it applies one state and hands the packet to its child.
struct xfrm_dst {
	union {
		dst d;
		alignas(8) u8 room[xfrm_dst_route_room];
	} u;
	dst *route;		// the route before this entry's state, held
	flow_cache_object flo;	// the first entry is what the flow cache keeps
	xfrm_policy *pols[2];	// held
	int num_pols;
	int num_xfrms;		// 0: the flow passes; -1: it is blocked
	u32 xfrm_genid;
	u32 policy_genid;
	u32 route_mtu_cached;
	u32 child_mtu_cached;
	u32 route_cookie;
	u32 path_cookie;
};

inline xfrm_dst *
xfrm_dst_of(dst *d)
{
	return reinterpret_cast<xfrm_dst *>(d);
}

inline xfrm_state *
dst_xfrm(const dst *d)
{
	return static_cast<xfrm_state *>(d->xfrm_state);
}

// The route to use for a flow: the plain route, a bundle in front of it, or an error
// pointer (-1 blocked, -2 ICMP without a policy serving it, -11 negotiating, -66 larval
// drop, -132 too many transforms, -19 no device, -22 family without operations). The plain
// route is consumed unless XFRM_LOOKUP_KEEP_DST_REF and a failure.
dst *xfrm_lookup(xfrm_net *net, dst *orig, const flow_key *fl, sock *sk, int flags);
// As xfrm_lookup, holding when allowed; a larval drop gives the family's blackhole route.
dst *xfrm_lookup_route(xfrm_net *net, dst *orig, const flow_key *fl, sock *sk, int flags);
// Flushes stale bundles of the namespace.
void xfrm_garbage_collect(xfrm_net *net);
// Moves a bundle's transform entries off a device going down.
void xfrm_dst_ifdown(dst *d, net_device *dev, net_device *loopback);
// Bundle entry operations every family's table may take: collection when the family's
// entries pass twice their threshold (non-zero: refuse the new entry), and the path-MTU
// and redirect news handed to the route beneath the bundle.
int xfrm_bundle_gc(dst_operations *ops);
void xfrm_bundle_update_pmtu(dst *d, sock *sk, sk_buff *skb, u32 mtu);
void xfrm_bundle_redirect(dst *d, sock *sk, sk_buff *skb);
// The last output step of the state of skb's bundle entry, by its outer mode's family
// (-97 and the packet freed when that family has none). In line: the glue's output step
// of every packet ends here.
int xfrm_outer_output_unsupported(sk_buff *skb);
inline int
xfrm_outer_output_finish(sk_buff *skb)
{
	const xfrm_state *x = dst_xfrm(skb_dst(skb));
	const xfrm_state_afinfo *a = x->outer_mode ? x->outer_mode->afinfo : nullptr;
	if (!a || !a->output_finish)
		return xfrm_outer_output_unsupported(skb);
	return a->output_finish(skb);
}
// The common teardown of a bundle entry (its policies, route and state), for families
// whose entries hold more and so have a destroy of their own.
void xfrm_dst_destroy(dst *d);
// Device events: a device going down makes the namespace's bundles through it stale, and
// the flow cache lets them go at once. Registered by xfrm_init.
int xfrm_netdev_down_flush(notifier_block *nb, unsigned long event, void *info);

// The best valid state for a template of pol, a larval one being acquired, or null with
// *err set (-3 no key manager, -11 an acquisition in progress, -17, -12).
xfrm_state *xfrm_state_resolve_for_template(const xfrm_ip_address *daddr,
					    const xfrm_ip_address *saddr, const flow_key *fl,
					    const xfrm_policy_template *tmpl, xfrm_policy *pol,
					    int *err, u16 family);
// The flow's policy of dir (0-2): with a reference, null or an error pointer.
xfrm_policy *xfrm_policy_find_for_flow(xfrm_net *net, u8 type, const flow_key *fl,
				       u16 family, int dir);

// Hold queue (the hold timer's work, callable directly): retries the held packets.
void xfrm_policy_release_held(xfrm_policy *pol);
// Moves old's held packets to new, whose timer then runs at once.
void xfrm_policy_requeue(xfrm_policy *old, xfrm_policy *pol);
void xfrm_policy_queue_init(xfrm_policy *pol);
void xfrm_policy_queue_purge(xfrm_policy *pol);

// Inbound checks.
constexpr int XFRM_POLICY_MASK = 3;
constexpr int XFRM_POLICY_REVERSE = 4;
// 0, or -124 for a family without policy operations.
int __xfrm_decode_session(sk_buff *skb, flow_key *fl, u16 family, int reverse);
// 1 accept, 0 drop.
int __xfrm_policy_check(xfrm_net *net, sock *sk, int dir, sk_buff *skb, u16 family);
// 1 go on forwarding, 0 drop.
int __xfrm_route_forward(xfrm_net *net, sk_buff *skb, u16 family);

// Security paths: the states removed on input, outermost first.
struct secpath {
	atomic_t refcnt;
	int len;
	xfrm_state *xvec[XFRM_MAX_DEPTH];
};
static_assert(__builtin_offsetof(secpath, refcnt) == 0, "a packet's counted record");

inline secpath *
skb_secpath(const sk_buff *skb)
{
	return reinterpret_cast<secpath *>(skb->ipsec_path);
}

// A copy of src (or an empty path) with one reference, or null (also before the cache
// "secpath_cache" is made by xfrm_secpath_init, from process context: 0 or -12).
secpath *secpath_dup(const secpath *src);
int xfrm_secpath_init();
// The packet's own security path, copied when it is shared, made when it has none; null
// without memory (the packet keeps what it had).
secpath *skb_secpath_private(sk_buff *skb);

// The IPsec records of a packet's control area.
struct xfrm_spi_cb {
	void *tunnel;		// set only by tunnel drivers
	u16 daddroff;		// destination address from the network header
	u16 family;
};
struct xfrm_seq_cb {
	u32 low;		// network order
	u32 hi;
};
// The network family's own record stays in front (IPv6 still needs its next-header
// offset once the transforms are off), the framework's fields behind it.
constexpr unsigned xfrm_family_cb_room = 24;
struct xfrm_tunnel_cb {
	alignas(8) u8 family_cb[xfrm_family_cb_room];
	xfrm_spi_cb spi;
	xfrm_seq_cb seq;
	u8 protocol;		// the next header the type returned
};
static_assert(sizeof(xfrm_tunnel_cb) <= sizeof(sk_buff::control_block));

inline xfrm_tunnel_cb *
XFRM_CB(sk_buff *skb)
{
	return reinterpret_cast<xfrm_tunnel_cb *>(skb->control_block);
}

// 0, 1 (not an IPsec protocol) or -22; spi and seq in network order.
int xfrm_read_spi_seq(sk_buff *skb, u8 nexthdr, u32 *spi, u32 *seq);
// Consumes the packet; always 0. encap_type < 0 resumes after an asynchronous type.
int xfrm_input(xfrm_net *net, sk_buff *skb, int nexthdr, u32 spi, int encap_type);
int xfrm_input_resume(xfrm_net *net, sk_buff *skb, int nexthdr);
int xfrm_prepare_input(xfrm_state *x, sk_buff *skb);
// Consumes the packet; 0 or the error.
int xfrm_output(sock *sk, sk_buff *skb);
int xfrm_output_resume(sk_buff *skb, int err);
int xfrm_inner_extract_output(xfrm_state *x, sk_buff *skb);
void xfrm_local_error(sk_buff *skb, int mtu);

} // namespace kernel
