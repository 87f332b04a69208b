// The generic sock: the protocol side of a socket, which every family's own per-socket
// record begins with, and proto, the descriptor of one transport protocol. A sock has two
// counts: refs (holders; the last one calls sk_free) and wmem_alloc, which starts at 1 for
// the sock itself and carries every charged transmit buffer, so a sock whose holders are all
// gone lives until its last sent buffer is freed.
//
// Locks: the sock's protocol state belongs to one context at a time, and sock::lock is that
// context's capability. A task takes it with lock_sock and gives it back with release_sock;
// code with bottom halves off (the receive path, the protocol timers) takes it with
// sock_claim_bh when no task owns the sock, and otherwise appends to the backlog, which is
// bottom halves' own (GUARDED_BY(bh_off)) and which the owner delivers on release. Fields
// under the sock lock say GUARDED_BY(lock); the ones that are read without it (options a
// packet path uses as it finds them, counts that poll and the listings show) are read
// through read_unlocked or an accessor of their own that says so.
#pragma once

#include <asm/bitops.h>
#include <kernel/irq/bottom_half.h>
#include <kernel/locking/thread_safety.h>
#include <kernel/mm/gfp.h>
#include <kernel/net/core/skb_queue.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/sched/wait.h>
#include <kernel/time/ktime.h>
#include <kernel/time/timer.h>
#include <kernel/types.h>
#include <kernel/uaccess/user_ptr.h>
#include <lib/atomic.h>
#include <lib/list.h>

namespace kernel {

struct net_namespace;
struct proto;
struct socket;
struct socket_waitq;
struct sk_filter;
struct xfrm_policy;
struct dst;
struct pid;
struct cred;
struct page;
struct module;
struct kmem_cache;
struct msghdr;
struct kiocb;
struct user_namespace;

// The generic state value of a closed sock, and the time-wait state protocols share.
constexpr u8 SOCK_STATE_CLOSE = 7;
constexpr u8 SOCK_STATE_TIME_WAIT = 6;

// shutdown bits
constexpr u32 RCV_SHUTDOWN = 1;
constexpr u32 SEND_SHUTDOWN = 2;

// user_locks bits
constexpr u32 SOCK_SNDBUF_LOCK = 1;
constexpr u32 SOCK_RCVBUF_LOCK = 2;
constexpr u32 SOCK_BINDADDR_LOCK = 4;
constexpr u32 SOCK_BINDPORT_LOCK = 8;

// flags bits
enum sock_flag_bit : unsigned {
	SOCK_DEAD = 0,
	SOCK_DONE = 1,
	SOCK_URGINLINE = 2,
	SOCK_KEEPOPEN = 3,
	SOCK_LINGER = 4,
	SOCK_BROADCAST = 6,
	SOCK_TIMESTAMP = 7,
	SOCK_ZAPPED = 8,
	SOCK_USE_WRITE_QUEUE = 9,
	SOCK_DBG = 10,
	SOCK_RCVTSTAMP = 11,
	SOCK_RCVTSTAMPNS = 12,
	SOCK_LOCALROUTE = 13,
	SOCK_MEMALLOC = 15,
	SOCK_TIMESTAMPING_RX_SOFTWARE = 16,
	SOCK_FASYNC = 17,
	SOCK_RXQ_OVFL = 18,
	SOCK_WIFI_STATUS = 20,
	SOCK_NOFCS = 21,
	SOCK_FILTER_LOCKED = 22,
	SOCK_SELECT_ERR_QUEUE = 23,
};

// The part time-wait and connection-request records share; cloning copies it up to
// (not including) node.
struct sock_common {
	u32 daddr;
	u32 rcv_saddr;
	u32 hash;
	u16 dport;
	u16 num;
	u16 family;
	u8 state;
	u8 reuse;		// bits 0-3 SO_REUSEADDR, bit 4 SO_REUSEPORT
	int bound_dev_if;
	hlist_node bind_node;
	proto *prot;
	u8 v6_daddr[16];
	u8 v6_rcv_saddr[16];
	hlist_node node;	// not copied by cloning, nor what follows here
	int tx_queue_mapping;
	atomic_t refcnt;
};

struct CAPABILITY("sock lock") sock_owner_lock {
	int owned;		// a task owns the sock (lock_sock)
	wait_queue_head wq;	// tasks waiting to own it
};

struct sock_backlog {
	int len;
	sk_buff *head;
	sk_buff *tail;
};

struct sock {
	sock_common common;
	sock_owner_lock lock;
	skb_queue receive_queue;
	atomic_t rmem_alloc;
	sock_backlog backlog GUARDED_BY(bh_off);
	int forward_alloc GUARDED_BY(lock);
	u32 txhash;
	u32 napi_id;
	u32 ll_usec GUARDED_BY(lock);
	atomic_t drops;
	int rcvbuf GUARDED_BY(lock);
	sk_filter *filter;
	socket_waitq *wq;
	xfrm_policy *policy[2];
	unsigned long flags;
	void *rx_dst;
	dst *dst_cache;
	atomic_t wmem_alloc;
	atomic_t omem_alloc;
	int sndbuf GUARDED_BY(lock);
	skb_queue write_queue;
	u32 shutdown : 2;
	u32 no_check_tx : 1;
	u32 no_check_rx : 1;
	u32 userlocks : 4;
	u32 protocol : 8;
	u32 type : 16;
	int wmem_queued GUARDED_BY(lock);
	gfp_t allocation;
	u32 pacing_rate;
	u32 max_pacing_rate GUARDED_BY(lock);
	u64 route_caps;
	u64 route_nocaps;
	int gso_type;
	u32 gso_max_size;
	u16 gso_max_segs;
	int rcvlowat GUARDED_BY(lock);
	long lingertime GUARDED_BY(lock);
	skb_queue error_queue;
	proto *prot_creator;
	int err;
	int err_soft;
	u16 ack_backlog GUARDED_BY(lock);
	u16 max_ack_backlog;
	u32 priority;
	pid *peer_pid;
	const cred *peer_cred;
	long rcvtimeo;
	long sndtimeo;
	void *protinfo;
	wheel_timer timer;
	ktime_t stamp;
	u16 tsflags;
	u32 tskey;
	socket *sk_socket;
	void *user_data;
	skb_page_frag frag;
	sk_buff *send_head GUARDED_BY(lock);
	s32 peek_off;
	int write_pending;
	u32 mark;
	u32 classid;
	void *cgroup;
	void (*state_change)(sock *sk);
	void (*data_ready)(sock *sk);
	void (*write_space)(sock *sk);
	void (*error_report)(sock *sk);
	int (*backlog_rcv)(sock *sk, sk_buff *skb);
	void (*destruct)(sock *sk);
};

// Atomic flag-bit helpers on sock::flags.
inline bool sock_flag(const sock *sk, sock_flag_bit flag) { return (sk->flags >> flag) & 1; }
inline void sock_set_flag(sock *sk, sock_flag_bit flag) { __mips_set_bit(flag, &sk->flags); }
inline void sock_reset_flag(sock *sk, sock_flag_bit flag) { __mips_clear_bit(flag, &sk->flags); }

inline bool
sock_owned_by_user(const sock *sk)
{
	return __atomic_load_n(&sk->lock.owned, __ATOMIC_RELAXED) != 0;
}

// A sock nothing else reaches (being made or copied and in no table yet, or being
// destroyed after its last reference): the caller has it to itself, as an owner would.
[[gnu::always_inline]] inline void
sock_assume_unshared(const sock *sk) ASSERT_CAPABILITY(sk->lock)
{
}

// The buffer limits as a reader without the sock lock finds them. setsockopt and TCP's
// tuning change them under the lock; the memory checks of the datagram paths, poll, the
// buffer destructors and the backlog's limit take them as they are.
[[nodiscard, gnu::always_inline]] inline int
sk_sndbuf_unlocked(const sock *sk)
{
	return read_unlocked(&sk->sndbuf);
}

[[nodiscard, gnu::always_inline]] inline int
sk_rcvbuf_unlocked(const sock *sk)
{
	return read_unlocked(&sk->rcvbuf);
}

// The caches a protocol's connection requests and time-wait records come from, and what a
// transport does with its requests (request_sock.h); the time-wait operations belong to TCP,
// which adds them here.
struct request_sock;
struct request_sock_ops {
	int family;
	unsigned obj_size;
	kmem_cache *slab;
	char *slab_name;
	int (*rtx_syn_ack)(sock *sk, request_sock *req);
	void (*send_ack)(sock *sk, sk_buff *skb, request_sock *req);
	void (*send_reset)(sock *sk, sk_buff *skb);
	void (*destructor)(request_sock *req);
	void (*syn_ack_timeout)(sock *sk, request_sock *req);
};

struct timewait_sock_ops {
	kmem_cache *twsk_slab;
	char *twsk_slab_name;
	unsigned twsk_obj_size;
	// 1 when sk may take over tw's pair; twp null: an explicit bind asks.
	int (*twsk_unique)(sock *sk, sock *tw, void *twp);
	void (*twsk_destructor)(sock *tw);
};

// One transport protocol. A protocol that accounts memory has memory_allocated (pages of
// 4096), sysctl_mem marks, per-sock minimums in sysctl_wmem[0]/sysctl_rmem[0] and
// sockets_allocated.
struct proto {
	void (*close)(sock *sk, long timeout);
	int (*connect)(sock *sk, void *addr, int len);
	int (*disconnect)(sock *sk, int flags);
	sock *(*accept)(sock *sk, int flags, int *err);
	int (*ioctl)(sock *sk, int cmd, unsigned long arg);
	int (*init)(sock *sk);
	void (*destroy)(sock *sk);
	void (*shutdown)(sock *sk, int how);
	int (*setsockopt)(sock *sk, int level, int optname, void *optval, unsigned optlen);
	int (*getsockopt)(sock *sk, int level, int optname, void *optval, int *optlen);
	int (*sendmsg)(kiocb *iocb, sock *sk, msghdr *msg, size_t len);
	int (*recvmsg)(kiocb *iocb, sock *sk, msghdr *msg, size_t len, int noblock, int flags,
		       int *addr_len);
	int (*sendpage)(sock *sk, page *pg, int offset, size_t size, int flags);
	int (*bind)(sock *sk, void *addr, int len);
	int (*backlog_rcv)(sock *sk, sk_buff *skb);
	void (*release_cb)(sock *sk);
	void (*hash)(sock *sk);
	void (*unhash)(sock *sk);
	void (*rehash)(sock *sk);
	int (*get_port)(sock *sk, unsigned short snum);
	void (*clear_sk)(sock *sk, int size);
	unsigned inuse_idx;
	bool (*stream_memory_free)(const sock *sk);
	void (*enter_memory_pressure)(sock *sk);
	// SO_KEEPALIVE turned on or off, before the flag changes; null: the protocol keeps no
	// keepalive timer.
	void (*keepalive)(sock *sk, int on);
	atomic_t *memory_allocated;
	s64 *sockets_allocated;
	int *memory_pressure;
	long *sysctl_mem;	// {minimum, pressure, maximum} pages
	int *sysctl_wmem;	// {minimum, default, maximum} bytes
	int *sysctl_rmem;
	int max_header;
	bool no_autobind;
	kmem_cache *slab;
	unsigned obj_size;
	int slab_flags;
	s64 *orphan_count;
	request_sock_ops *rsk_prot;
	timewait_sock_ops *twsk_prot;
	void *h;
	module *owner;
	char name[32];
	list_link node;
};

// ---- Lifetime (sock.cpp) ----

[[nodiscard]] sock *sk_alloc(net_namespace *net, int family, gfp_t priority, proto *prot);
void sock_init_data(socket *sock, struct sock *sk);
// A copy for a new connection, with fresh queues, counts and locks, references 2 (the
// caller's and the one the protocol hashes), no socket; or null.
[[nodiscard]] sock *sk_clone_lock(const sock *sk, gfp_t priority);
// Drops the sock's own unit of transmit memory; the last unit destroys it.
void sk_free(sock *sk);
// Destroys the sock at once: its transmit memory reached 0.
void __sk_free(sock *sk);
// Orphans the sock and drops one reference: the common release of datagram protocols.
void sk_common_release(sock *sk);
// What the listings show of the sock's socket: its inode's owner (the overflow id when
// unmapped) and inode number; 0 for a sock without socket.
[[nodiscard]] u32 sock_i_uid(const sock *sk);
[[nodiscard]] unsigned long sock_i_ino(const sock *sk);
// Clears a new sock but for the first words of its two chain links.
void sk_prot_clear_portaddr_nulls(sock *sk, int size);
// A buffer destructor that drops a sock reference.
void sock_efree(sk_buff *skb);

inline void
sock_hold(sock *sk)
{
	atomic_inc(&sk->common.refcnt);
}

inline void
sock_put(sock *sk)
{
	if (atomic_dec_and_test(&sk->common.refcnt))
		sk_free(sk);
}

// Marks the sock as without socket; the protocol's close does it before the last put.
void sock_orphan(sock *sk);

// ---- Shared services (sock_common.cpp) ----

// Whether both the credentials that opened the sock's socket file and the current task hold
// the capability in ns (false for a sock without a socket file); sk_capable asks the initial
// user namespace, sk_net_capable the network namespace's owner.
[[nodiscard]] bool sk_ns_capable(const sock *sk, user_namespace *ns, int cap);
[[nodiscard]] bool sk_capable(const sock *sk, int cap);
[[nodiscard]] bool sk_net_capable(const sock *sk, int cap);
// Whether multicast the sock sends is looped back to local listeners: false while a device
// transmit recurses, true without a sock; an unknown family warns and says true.
[[nodiscard]] bool sk_mc_loop(const sock *sk);
// The destructor of a buffer early demux gave a sock: drops the time-wait record or the
// sock reference it holds.
void sock_edemux(sk_buff *skb);
// Releases a kernel sock's socket, the sock held across it; nothing without a socket.
void sk_release_kernel(sock *sk);
// Socket slots that forward options and receives to the sock's protocol (ENOPROTOOPT for
// options it has no slot for); a receive sets the message's name length from the
// protocol's address length.
[[nodiscard]] int sock_common_setsockopt(socket *so, int level, int optname,
					 user_ptr<const void> optval, unsigned optlen);
[[nodiscard]] int sock_common_getsockopt(socket *so, int level, int optname,
					 user_ptr<void> optval, user_ptr<int> optlen);
[[nodiscard]] int sock_common_recvmsg(kiocb *iocb, socket *so, msghdr *msg, size_t size,
				      int flags);

// The default callbacks sock_init_data installs.
void sock_default_state_change(sock *sk);
void sock_default_data_ready(sock *sk);
void sock_default_write_space(sock *sk);
void sock_default_error_report(sock *sk);
void sock_default_destruct(sock *sk);

// Timers that hold a sock reference while pending.
void sk_reset_timer(sock *sk, wheel_timer *timer, unsigned long expires);
void sk_stop_timer(sock *sk, wheel_timer *timer);

// ---- The owner lock and the backlog (sock_lock.cpp) ----

// Sleeps until no other task owns the sock, then owns it. Process context.
void lock_sock_nested(sock *sk, int subclass) ACQUIRE(sk->lock);

inline void
lock_sock(sock *sk) ACQUIRE(sk->lock)
{
	lock_sock_nested(sk, 0);
}

// Delivers the backlog, runs the protocol's release callback, and wakes the next owner.
void release_sock(sock *sk) RELEASE(sk->lock);
// 0: not owned, bottom halves left disabled (local_bh_enable ends it); 1: owned now,
// release_sock ends it. Either way the caller has the sock to itself until unlock_sock_fast.
[[nodiscard]] bool lock_sock_fast(sock *sk) ACQUIRE(sk->lock);
void unlock_sock_fast(sock *sk, bool slow) RELEASE(sk->lock);
// With the sock owned: sleeps (owner lock released) until the receive queue has a buffer,
// a signal comes or *timeo runs out (*timeo keeps the rest); whether a buffer is there.
bool sk_wait_data(sock *sk, long *timeo) REQUIRES(sk->lock);
// With bottom halves off: whether no task owns the sock. When none does, the caller has
// it to itself until sock_unclaim_bh, as an owner would; when a task does, the caller
// leaves the protocol state alone (and queues to the backlog).
[[nodiscard, gnu::always_inline]] inline bool
sock_claim_bh(sock *sk) REQUIRES(bh_off) TRY_ACQUIRE(true, sk->lock)
{
	if (sock_owned_by_user(sk))
		return false;
	capability_acquired(&sk->lock);
	return true;
}

[[gnu::always_inline]] inline void
sock_unclaim_bh(sock *sk) RELEASE(sk->lock)
{
	capability_released(&sk->lock);
}

// The same without the test, for a sock no task can own: a namespace's control sock (the
// ICMP and TCP reply socks) or an orphan its closer let go.
[[gnu::always_inline]] inline void
sock_claim_unowned_bh(sock *sk) REQUIRES(bh_off) ACQUIRE(sk->lock)
{
	capability_acquired(&sk->lock);
}

// Delivers through the backlog callback as a user of the memory reserves.
int __sk_backlog_rcv(sock *sk, sk_buff *skb) REQUIRES(sk->lock, bh_off);

inline int
sk_backlog_rcv(sock *sk, sk_buff *skb) REQUIRES(sk->lock, bh_off)
{
	if (skb->from_reserves && sock_flag(sk, SOCK_MEMALLOC))
		return __sk_backlog_rcv(sk, skb);
	return sk->backlog_rcv(sk, skb);
}

// Whether a buffer of this size still fits the backlog and the receive queue together.
[[nodiscard]] inline bool
sk_rcvqueues_full(const sock *sk, unsigned limit) REQUIRES(bh_off)
{
	unsigned qsize = static_cast<unsigned>(sk->backlog.len) +
			 static_cast<unsigned>(atomic_read(&sk->rmem_alloc));
	return qsize > limit;
}

// Appends to the backlog (bottom halves off, sock owned): 0 or -ENOBUFS.
[[nodiscard]] int sk_add_backlog(sock *sk, sk_buff *skb, unsigned limit) REQUIRES(bh_off);

// The sock owned (lock_sock) for the guard's scope; the release delivers the backlog.
class SCOPED_CAPABILITY sock_guard {
public:
	explicit sock_guard(sock *sk) ACQUIRE(sk->lock) : sk_(sk) { lock_sock(sk_); }
	~sock_guard() RELEASE() { release_sock(sk_); }
	sock_guard(const sock_guard &) = delete;
	sock_guard &operator=(const sock_guard &) = delete;

private:
	sock *sk_;
};

// ---- Protocols (proto.cpp) ----

constexpr unsigned PROTO_INUSE_NR = 64;

// 0, or -ENOBUFS when a cache could not be made.
[[nodiscard]] int proto_register(proto *prot, bool alloc_slab);
void proto_unregister(proto *prot);
void sock_prot_inuse_add(net_namespace *net, const proto *prot, int delta);
[[nodiscard]] int sock_prot_inuse_get(net_namespace *net, const proto *prot);
// The count of the registered protocol of that name; 0 when there is none.
[[nodiscard]] int sock_prot_inuse_get_by_name(net_namespace *net, const char *name);

} // namespace kernel
