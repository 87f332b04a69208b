// What the files of the flow-label manager share: the record, the socket links and the
// table.
//
// Locks: table_lock (bottom halves off) guards the chains and every record's times; the
// collection timer takes it from softirq. sock_list_lock guards the sockets' lists.
// Senders walk both under RCU and take a user only while the count is not 0; records and
// links are freed after a grace period.
#pragma once

#include <kernel/locking/rcu_head.h>
#include <kernel/locking/spinlock.h>
#include <kernel/types.h>
#include <lib/atomic.h>
#include <lib/byteorder.h>
#include <lib/user_ptr.h>
#include <uapi/net/ipv6.h>

namespace kernel {

struct in6_flowlabel_req;
struct ipv6_option_set;
struct pid;
struct sock;

struct flow_label_entry {
	flow_label_entry *next;
	u32 label;		// network order, label bits only
	atomic_t users;
	in6_addr dst;
	ipv6_option_set *opt;	// headers sent with the label, or none
	unsigned long linger;	// jiffies the label stays after its last user
	rcu_head rcu;
	u8 share;		// IPV6_FL_S_*
	pid *owner_pid;		// share process: a reference
	u32 owner_uid;		// share user
	unsigned long lastuse;
	unsigned long expires;
};

struct flow_label_sock_link {
	flow_label_sock_link *next;
	flow_label_entry *fl;
	rcu_head rcu;
};

constexpr unsigned FL_HASH_SIZE = 256;
constexpr int FL_MAX_SIZE = 4096;
constexpr int FL_MAX_PER_SOCK = 32;
constexpr u32 FL_LABEL_BITS = 0x000fffff;	// host order

extern flow_label_entry *fl_ht[FL_HASH_SIZE];
extern atomic_t fl_size;
extern spinlock fl_table_lock;
extern spinlock fl_sock_list_lock;

inline unsigned
fl_hash(u32 label)
{
	return be32_to_cpu(label) & (FL_HASH_SIZE - 1);
}

// The head of the socket's list (ipv6_sock_state keeps it untyped).
flow_label_sock_link **fl_sock_list(sock *sk);

// The record of label with a user taken, or null (absent, or without users).
[[nodiscard]] flow_label_entry *flow_label_find(u32 label);
// A new record for the request (bytes after it: optlen − 32 of control messages), or an
// error pointer.
[[nodiscard]] flow_label_entry *flow_label_create(sock *sk, const in6_flowlabel_req *req,
						  user_ptr<const void> optval, unsigned optlen);
// Links fl into the table under the requested label (0: a fresh random one): null, or the
// record already there under it with a user taken (fl not linked).
[[nodiscard]] flow_label_entry *flow_label_insert(flow_label_entry *fl, u32 label);
// Extends fl's linger and expiry (seconds): 0 or -EPERM.
[[nodiscard]] int flow_label_extend(flow_label_entry *fl, unsigned linger, unsigned expires);
// Frees a record that was never linked, or one the collector took out.
void ip6_flowlabel_free(flow_label_entry *fl);
void fl_link_free_rcu(rcu_head *head);
void flow_label_gc_init();
void flow_label_gc_stop();
// The socket may create another label: 0 or -ENOBUFS.
[[nodiscard]] int flow_label_quota_check(sock *sk);

} // namespace kernel
