// UNIX-domain sockets (family 1): the per-socket record, the shared bound-address record,
// the name table every UNIX sock sits in, and the entry points the family's files share.
// Names are file-system names (a socket node made by bind), abstract names (a leading NUL,
// one name space per socket type) and automatic names (a NUL and five hex digits).
//
// Locks: readlock (a mutex) serialises the receivers of one socket with each other and with
// bind. The table lock, the per-socket state locks and the collector lock are spin locks
// that compile to nothing on this one-processor kernel without preemption: the code below
// keeps to their rules by never sleeping between the steps they would cover.
#pragma once

#include <kernel/fs/fs.h>
#include <kernel/locking/mutex.h>
#include <kernel/net/core/sock.h>
#include <kernel/net/core/socket.h>
#include <kernel/sched/wait.h>
#include <lib/atomic.h>
#include <lib/list.h>
#include <uapi/net/un.h>

namespace kernel {

struct file;
struct msghdr;
struct scm_record;
struct scm_file_list;
struct kiocb;
struct net_namespace;
struct poll_registration;

constexpr unsigned UNIX_HASH_SIZE = 256;	// buckets of bound sockets; as many unbound
constexpr unsigned UNIX_HASH_FS = UNIX_HASH_SIZE;	// the hash of a file-system name

// Shared by a socket and every socket accepted from it; freed with the last reference.
struct unix_bound_address {
	atomic_t refcnt;
	int len;		// bytes of name, family included
	unsigned hash;		// abstract: the bucket; file-system name: UNIX_HASH_FS
	sockaddr_un name[];	// len bytes
};
static_assert(sizeof(unix_bound_address) == 12);

// The two marks of the collector (unix_sock::gc_flags).
constexpr unsigned long UNIX_GC_CANDIDATE = 1;
constexpr unsigned long UNIX_GC_MAYBE_CYCLE = 2;

struct unix_sock {
	sock sk;			// first: a UNIX sock pointer is a unix_sock pointer
	unix_bound_address *addr;
	path path;			// the bound node; accepted sockets share the listener's
	mutex readlock;
	struct sock *peer;			// referenced
	list_link link;			// the collector's lists
	long inflight;			// references to this socket's file inside queued messages
	u8 pass_depth;			// deepest nesting of the descriptors queued here
	unsigned long gc_flags;
	socket_waitq peer_wq;		// writers waiting for room here; an embryo's own wait block
	wait_queue_entry space_wake_entry;	// a writer's registration with a full peer
	struct sock *space_wake_peer;		// whom space_wake_entry is registered with, or null
};

inline unix_sock *
unix_sk(const struct sock *sk)
{
	return reinterpret_cast<unix_sock *>(const_cast<struct sock *>(sk));
}

// The control area of every UNIX data buffer.
struct unix_buffer_cb {
	pid *sender_pid;
	u32 uid;
	u32 gid;
	scm_file_list *fp;
	u32 consumed;		// bytes a stream reader has taken already
};
static_assert(sizeof(unix_buffer_cb) <= sizeof(sk_buff::control_block));

inline unix_buffer_cb *
unix_cb(const sk_buff *skb)
{
	return reinterpret_cast<unix_buffer_cb *>(const_cast<char *>(skb->control_block));
}

// What is left of a buffer for a stream reader.
inline u32
unix_skb_unread(const sk_buff *skb)
{
	return skb->len - unix_cb(skb)->consumed;
}

// A queue is full when it holds more than the backlog limit.
inline bool
unix_recvq_full(const struct sock *sk)
{
	return skb_queue_len(&sk->receive_queue) > sk->max_ack_backlog;
}

// The family's writability test.
inline bool
unix_writable(const struct sock *sk)
{
	return (atomic_read(&sk->wmem_alloc) << 2) <= sk_sndbuf_unlocked(sk);
}

// ---- The name table (unix_names.cpp) ----

extern hlist_head unix_name_table[2 * UNIX_HASH_SIZE];
extern atomic_t unix_socket_count;

// Puts a new sock into its unbound bucket (one table reference); removal drops it.
void unix_table_insert_unbound(struct sock *sk);
void unix_table_remove(struct sock *sk);
// The effective length of a checked address (file-system names NUL-terminated in place,
// the copy must hold 128 bytes), the abstract hash in *hash; or -EINVAL.
[[nodiscard]] int unix_name_check(sockaddr_un *addr, int len, unsigned *hash);
// Binds an automatic name unless the socket has one: 0, -EINTR, -ENOMEM or -ENOSPC.
[[nodiscard]] int unix_bind_automatic(socket *sock);
int unix_bind(socket *sock, sockaddr *addr, int len);
// The sock bound to the name, referenced, or null with *err set.
[[nodiscard]] struct sock *unix_find_peer(net_namespace *net, sockaddr_un *addr, int len, int type,
				   unsigned hash, int *err);
void unix_address_put(unix_bound_address *addr);

// ---- Sockets (af_unix.cpp) ----

[[nodiscard]] struct sock *unix_sock_alloc(net_namespace *net, socket *sock);
void unix_sock_release(struct sock *sk, bool embryo);
// The namespace's queue limit of new sockets ("max_dgram_qlen").
[[nodiscard]] int unix_max_dgram_qlen(net_namespace *net);

// ---- Connections (unix_connect.cpp) ----

[[nodiscard]] struct sock *unix_peer_get(struct sock *sk);
// One pass of waiting for room in peer's queue: the time-out left.
long unix_wait_for_space(struct sock *peer, long timeout);
void unix_dgram_peer_lost(struct sock *sk, struct sock *old_peer);
int unix_stream_connect(socket *sock, sockaddr *addr, int len, int flags);
int unix_dgram_connect(socket *sock, sockaddr *addr, int len, int flags);
int unix_accept(socket *sock, socket *newsock, int flags);
int unix_listen(socket *sock, int backlog);
int unix_socketpair(socket *a, socket *b);
int unix_shutdown(socket *sock, int how);
int unix_getname(socket *sock, sockaddr *addr, int *len, int peer);

// ---- Poll, ioctls and wake-ups (unix_poll.cpp) ----

void unix_sock_write_space(struct sock *sk);
[[nodiscard]] bool unix_space_wake_arm_check(struct sock *sk, struct sock *peer);
void unix_space_wake_disarm(struct sock *sk, struct sock *peer);
int unix_space_wake_forward(wait_queue_entry *entry, unsigned mode, int flags, void *key);
unsigned unix_stream_poll(file *f, socket *sock, poll_registration *reg);
unsigned unix_dgram_poll(file *f, socket *sock, poll_registration *reg);
[[nodiscard]] long unix_inq_len(struct sock *sk);
[[nodiscard]] long unix_outq_len(struct sock *sk);
int unix_ioctl(socket *sock, unsigned cmd, unsigned long arg);
int unix_set_peek_off(struct sock *sk, int offset);

// ---- Messages (unix_scm.cpp, unix_dgram.cpp, unix_stream.cpp) ----

[[nodiscard]] int unix_scm_to_buffer(scm_record *scm, sk_buff *skb, bool send_fds);
void unix_buffer_destructor(sk_buff *skb);
void unix_add_sender_creds(sk_buff *skb, const socket *sock, const struct sock *other);
void unix_copy_sender_name(msghdr *msg, struct sock *sk);
int unix_dgram_sendmsg(kiocb *iocb, socket *sock, msghdr *msg, size_t len);
int unix_dgram_recvmsg(kiocb *iocb, socket *sock, msghdr *msg, size_t size, int flags);
int unix_seqpacket_sendmsg(kiocb *iocb, socket *sock, msghdr *msg, size_t len);
int unix_seqpacket_recvmsg(kiocb *iocb, socket *sock, msghdr *msg, size_t size, int flags);
int unix_stream_sendmsg(kiocb *iocb, socket *sock, msghdr *msg, size_t len);
int unix_stream_recvmsg(kiocb *iocb, socket *sock, msghdr *msg, size_t size, int flags);

// ---- Descriptors in flight and their collector (unix_inflight.cpp, unix_gc.cpp) ----

constexpr unsigned UNIX_GC_TRIGGER = 16000;
constexpr unsigned UNIX_MAX_PASS_DEPTH = 4;

extern unsigned unix_inflight_total;
extern list_link unix_inflight_sockets;

[[nodiscard]] struct sock *unix_file_sock(file *f);
// The deepest pass depth of the passed UNIX sockets, -ETOOMANYREFS or -ENOMEM.
[[nodiscard]] int unix_rights_attach(scm_record *scm, sk_buff *skb);
void unix_rights_detach(scm_record *scm, sk_buff *skb);
void unix_inflight_add(file *f);
void unix_inflight_remove(file *f);
void unix_gc_collect();
void unix_gc_throttle();

} // namespace kernel
