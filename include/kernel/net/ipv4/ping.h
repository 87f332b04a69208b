// Ping sockets: unprivileged ICMP Echo through datagram sockets of protocol ICMP. Each
// sock is bound to a 16-bit identifier (its local port number) that its requests carry and
// that replies and errors are matched by. The table, bind, receive, error and listing code
// is family-neutral; the send calls and listings are each family's.
//
// Locks: the table's lock with bottom halves off guards the chains and the rover; the
// receive and error paths take it from softirq context, the send builds under the socket
// lock.
#pragma once

#include <kernel/irq/bottom_half.h>
#include <kernel/locking/spinlock.h>
#include <kernel/types.h>
#include <lib/list.h>
#include <uapi/net/icmp.h>

namespace kernel {

struct file_operations;
struct in6_addr;
struct iovec;
struct kiocb;
struct msghdr;
struct net_device;
struct net_namespace;
struct proto;
struct seq_file;
struct seq_operations;
struct sk_buff;
struct sock;

constexpr unsigned PING_HTABLE_SIZE = 64;

struct ping_hash_table {
	hlist_head chains[PING_HTABLE_SIZE];	// by identifier AND 63
	spinlock lock;
	u16 rover;				// the identifier automatic binding took last
};

extern ping_hash_table ping_table;

// The transport of SOCK_DGRAM sockets of protocol ICMP.
extern proto ping_prot;

// Empties the chains; the INET start-up calls it once.
void ping_hash_init();

// 0, or -EACCES when neither the caller's group nor a supplementary one is in the
// namespace's ping_group_range.
[[nodiscard]] int ping_init_sock(sock *sk);
// Binds the sock to identifier (0: the next free one after the rover): 0, or 1 when it is
// in use or none is free.
[[nodiscard]] int ping_get_port(sock *sk, unsigned short identifier);
void ping_unhash(sock *sk);
// Stops the kernel: binding is the only way into the table.
void ping_hash(sock *sk);
[[nodiscard]] int ping_bind(sock *sk, void *addr, int addr_len);

// One send's header and data, which ping_getfrag copies from.
struct ping_fake_header {
	icmphdr icmph;		// ICMPv6's Echo header has the same layout
	const iovec *iov;
	u32 wcheck;		// running checksum of the data
};
// The copy routine of both families: the first fragment leaves room for the header, which
// the push writes; each piece is summed into wcheck as it is copied.
int ping_getfrag(void *from, char *to, int offset, int fraglen, int odd, sk_buff *skb);

// What the shared code asks of IPv6 for INET6 socks. Until IPv6 starts (and after it
// stops) the slots hold placeholders: the error queue and the conversion answer
// -EAFNOSUPPORT, the control messages and the queueing do nothing, no address is local.
struct pingv6_operations {
	int (*recv_error)(sock *sk, msghdr *msg, int len, int *addr_len);
	void (*recv_ctl_common)(sock *sk, msghdr *msg, sk_buff *skb);
	void (*recv_ctl_specific)(sock *sk, msghdr *msg, sk_buff *skb);
	int (*err_convert)(u8 type, u8 code, int *err);	// nonzero: a hard error
	void (*error_queue)(sock *sk, sk_buff *skb, int err, u16 port, u32 info, u8 *payload);
	bool (*chk_addr)(net_namespace *net, const in6_addr *addr, const net_device *dev,
			 int strict);
};
extern pingv6_operations pingv6_ops;
// Puts the placeholders back.
void pingv6_ops_reset();

// The family-neutral start of a send: checks and takes the user's 8-byte Echo header
// from the message (consuming it from the vector) into user_icmph. 0 or a negative error.
[[nodiscard]] int ping_common_sendmsg(int family, msghdr *msg, size_t len, void *user_icmph,
				      size_t icmph_len);
int ping4_send_request(kiocb *iocb, sock *sk, msghdr *msg, size_t len);
int ping_recvmsg(kiocb *iocb, sock *sk, msghdr *msg, size_t len, int noblock, int flags,
		 int *addr_len);
// Queues skb on the sock: 0, or -1 (skb freed).
int ping_queue_rcv_skb(sock *sk, sk_buff *skb);

// An Echo Reply, data just behind its ICMP header; the buffer stays the caller's.
void ping_rcv(sk_buff *skb);
// An ICMP error that quotes an ICMP message offset bytes from skb's data.
void ping_err(sk_buff *skb, int offset, u32 info);

// A family's listing: its file name, family and walk.
struct ping_seq_afinfo {
	const char *name;
	unsigned short family;
	const file_operations *seq_fops;
	const seq_operations *seq_ops;
};
// The walk's state: the chain and the family listed.
struct ping_iter_state {
	int bucket;
	unsigned short family;
};
[[nodiscard]] int ping_proc_register(net_namespace *net, ping_seq_afinfo *afinfo);
void ping_proc_unregister(net_namespace *net, ping_seq_afinfo *afinfo);
// Start and stop hold bottom halves off and the table's lock from one to the other.
void *ping_seq_start(seq_file *seq, s64 *pos, unsigned short family)
	ACQUIRE(bh_off, ping_table.lock);
void *ping_seq_next(seq_file *seq, void *v, s64 *pos);
void ping_seq_stop(seq_file *seq, void *v) RELEASE(ping_table.lock, bh_off);

// /proc/net/icmp for every namespace: 0 or the registration's error.
[[nodiscard]] int ping_v4_listing_init();
void ping_v4_listing_exit();

} // namespace kernel
