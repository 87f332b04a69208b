// Netlink inside the kernel: what a subsystem needs to offer a netlink protocol (its kernel
// socket, the standard input loop with acknowledgements, dumps, notifications), to send
// messages to user sockets (unicast, broadcast, error broadcast), and the message builders.
// Attribute parsers are in lib/netlink.h, the attribute builders in kernel/net/netlink/nlattr.h.
//
// A kernel socket holds port id 0 of its protocol and receives every unicast to port 0
// through its input callback, synchronously in the sender's context.
#pragma once

#include <kernel/errno.h>
#include <kernel/net/netlink/nlattr.h>
#include <kernel/net/core/skbuff.h>
#include <kernel/types.h>
#include <lib/list.h>
#include <lib/netlink.h>
#include <lib/string.h>
#include <uapi/netlink/netlink.h>
#include <uapi/net/socket.h>

namespace kernel {

struct module;
struct mutex;
struct net_namespace;
struct notifier_block;
struct sock;
struct user_namespace;
struct net_device;

// ---- The control block of a netlink buffer ----

struct netlink_creds {
	u32 pid;
	u32 uid;
	u32 gid;
};

constexpr u32 NETLINK_SKB_DST = 0x8;	// the sender named the destination in a send address

struct netlink_buffer_cb {
	netlink_creds creds;
	u32 portid;		// the sender's
	u32 dst_group;
	u32 flags;
	sock *sk;		// the sending socket, set for a kernel socket's input callback
};
static_assert(sizeof(netlink_buffer_cb) <= sizeof(sk_buff::control_block));

inline netlink_buffer_cb *
NETLINK_CB(sk_buff *skb)
{
	return reinterpret_cast<netlink_buffer_cb *>(skb->control_block);
}

// ---- Kernel sockets (netlink_kernel.cpp) ----

// Protocol flags.
constexpr unsigned NL_CFG_F_NONROOT_RECV = 0x1;	// anybody may join groups
constexpr unsigned NL_CFG_F_NONROOT_SEND = 0x2;	// anybody may send to groups and ports

// Every field may be zero.
struct netlink_kernel_config {
	unsigned groups;		// below 32 counts as 32
	unsigned flags;			// NL_CFG_F_*
	void (*input)(sk_buff *skb);
	mutex *cb_mutex;		// serialises dumps of every socket of the protocol
	int (*bind)(int group);		// join hook, group numbered from 1
	void (*unbind)(int group);	// leave hook
	bool (*compare)(net_namespace *net, sock *sk);
};

// The kernel socket of a protocol, or null. Sleeps.
[[nodiscard]] sock *__netlink_kernel_create(net_namespace *net, int unit, module *owner,
					    const netlink_kernel_config *cfg);

[[nodiscard]] inline sock *
netlink_kernel_create(net_namespace *net, int unit, const netlink_kernel_config *cfg)
{
	return __netlink_kernel_create(net, unit, nullptr, cfg);
}

// Null is allowed. Sleeps.
void netlink_kernel_release(sock *sk);

// Whether any socket of the kernel sock's protocol has joined the group (from 1).
[[nodiscard]] bool netlink_has_listeners(sock *sk, unsigned group);

// Raises the protocol's number of groups (at least 32): 0 or -ENOMEM. Never sleeps; the
// __ form is for callers holding the table lock.
[[nodiscard]] int netlink_resize_groups(sock *sk, unsigned groups);
[[nodiscard]] int __netlink_resize_groups(sock *sk, unsigned groups);
// Every socket of the protocol leaves the group.
void netlink_clear_group_members(sock *sk, unsigned group);
void __netlink_clear_group_members(sock *sk, unsigned group);

// Whether the sender of a received buffer may use the capability.
[[nodiscard]] bool netlink_capable(const sk_buff *skb, int cap);
[[nodiscard]] bool netlink_net_capable(const sk_buff *skb, int cap);
[[nodiscard]] bool netlink_ns_capable(const sk_buff *skb, user_namespace *ns, int cap);

// ---- Delivery (netlink_delivery.cpp) ----

// Consumes skb. Bytes delivered, or -ECONNREFUSED, -EAGAIN, -EINTR, -ERESTARTSYS. May sleep
// unless nonblock.
int netlink_unicast(sock *ssk, sk_buff *skb, u32 portid, int nonblock);
// Consumes skb. 0 when somebody received it, -ESRCH when nobody did, -ENOBUFS when a
// member that asked for broadcast errors missed it. Never sleeps unless gfp allows.
int netlink_broadcast(sock *ssk, sk_buff *skb, u32 portid, u32 group, gfp_t allocation);
// The same, skipping each destination for which filter returns non-zero.
int netlink_broadcast_filtered(sock *ssk, sk_buff *skb, u32 portid, u32 group,
			       gfp_t allocation,
			       int (*filter)(sock *dsk, sk_buff *skb, void *data),
			       void *filter_data);
// Sets -code as the socket error of every member of the group but portid; the number of
// members skipped because they turned ENOBUFS off.
int netlink_set_err(sock *ssk, u32 portid, u32 group, int code);

// A monitoring device that sees every message of the common protocols.
struct netlink_tap {
	net_device *dev;
	module *module;
	list_link list;
};
// 0, or -EINVAL for a device that is not of type ARPHRD_NETLINK.
[[nodiscard]] int netlink_add_tap(netlink_tap *nt);
// 0, or -ENODEV when it was not added.
int netlink_remove_tap(netlink_tap *nt);

// ---- Input, acknowledgements, dumps, notifications (netlink_kernel.cpp, netlink_dump.cpp)

// The standard input callback body: hands each request of skb to cb and acknowledges it
// as the flags and the result ask; -EINTR from cb means it answered itself. Returns 0.
int netlink_rcv_skb(sk_buff *skb, int (*cb)(sk_buff *skb, nlmsghdr *nlh));
// Sends the acknowledgement (err 0) or error message for the request nlh of in_skb.
void netlink_ack(sk_buff *in_skb, const nlmsghdr *nlh, int err);

// The per-socket dump state the callbacks see.
struct netlink_dump_state {
	sk_buff *skb;			// the request buffer, referenced while the dump runs
	const nlmsghdr *nlh;		// the request
	int (*dump)(sk_buff *skb, netlink_dump_state *cb);
	int (*done)(netlink_dump_state *cb);
	void *data;
	module *module;
	u16 family;
	u16 min_dump_alloc;
	u32 prev_seq;
	u32 seq;			// the data's generation, set by the dump callback
	long args[6];			// the dump's position, 0 at the start
};

struct netlink_dump_config {
	// A positive result when more is to come, 0 when finished, or an error.
	int (*dump)(sk_buff *skb, netlink_dump_state *cb);
	int (*done)(netlink_dump_state *cb); // may be null
	void *data;
	module *module;
	u16 min_dump_alloc;
};

// Starts a dump to the sender of skb. -EINTR: started, send no acknowledgement; else
// -ECONNREFUSED, -EBUSY (a dump runs), -EPROTONOSUPPORT, or the first step's error.
[[nodiscard]] int __netlink_dump_start(sock *ssk, sk_buff *skb, const nlmsghdr *nlh,
				       netlink_dump_config *control);

[[nodiscard]] inline int
netlink_dump_start(sock *ssk, sk_buff *skb, const nlmsghdr *nlh, netlink_dump_config *control)
{
	return __netlink_dump_start(ssk, skb, nlh, control);
}

// Marks the message NLM_F_DUMP_INTR when the data changed since the last check.
inline void
nl_dump_check_consistent(netlink_dump_state *cb, nlmsghdr *nlh)
{
	if (cb->prev_seq && cb->seq != cb->prev_seq)
		nlh->nlmsg_flags |= NLM_F_DUMP_INTR;
	cb->prev_seq = cb->seq;
}

// Consumes skb: broadcasts it to group (0: none) and, with report, unicasts it to portid.
int nlmsg_notify(sock *sk, sk_buff *skb, u32 portid, unsigned group, int report,
		 gfp_t flags);

// ---- Release notifications ----

constexpr unsigned long NETLINK_URELEASE = 1;

struct netlink_release_notice {
	net_namespace *net;
	u32 portid;
	int protocol;
};

int netlink_register_notifier(notifier_block *nb);
int netlink_unregister_notifier(notifier_block *nb);

// ---- Message builders and parsers ----

// A plain buffer of size bytes, or null.
[[nodiscard]] sk_buff *netlink_alloc_skb(sock *ssk, unsigned size, u32 dst_portid,
					 gfp_t gfp);

// Appends a header and payload bytes (padding zeroed) at the tail; the caller made room.
nlmsghdr *__nlmsg_put(sk_buff *skb, u32 portid, u32 seq, int type, int len, int flags);

constexpr int
nlmsg_msg_size(int payload)
{
	return NLMSG_HDRLEN + payload;
}

constexpr int
nlmsg_total_size(int payload)
{
	return NLMSG_ALIGN(nlmsg_msg_size(payload));
}

inline void *
nlmsg_data(const nlmsghdr *nlh)
{
	return reinterpret_cast<u8 *>(const_cast<nlmsghdr *>(nlh)) + NLMSG_HDRLEN;
}

inline int
nlmsg_len(const nlmsghdr *nlh)
{
	return static_cast<int>(nlh->nlmsg_len) - NLMSG_HDRLEN;
}

// Whether a whole message lies in the remaining bytes.
inline bool
nlmsg_ok(const nlmsghdr *nlh, int remaining)
{
	return remaining >= static_cast<int>(sizeof(nlmsghdr)) &&
	       nlh->nlmsg_len >= sizeof(nlmsghdr) &&
	       nlh->nlmsg_len <= static_cast<u32>(remaining);
}

inline nlmsghdr *
nlmsg_next(const nlmsghdr *nlh, int *remaining)
{
	int totlen = static_cast<int>(NLMSG_ALIGN(nlh->nlmsg_len));
	*remaining -= totlen;
	return reinterpret_cast<nlmsghdr *>(reinterpret_cast<u8 *>(
		const_cast<nlmsghdr *>(nlh)) + totlen);
}

// The attributes after a family header of hdrlen bytes.
inline netlink_attr *
nlmsg_attrdata(const nlmsghdr *nlh, int hdrlen)
{
	return reinterpret_cast<netlink_attr *>(static_cast<u8 *>(nlmsg_data(nlh)) +
						NLMSG_ALIGN(hdrlen));
}

inline int
nlmsg_attrlen(const nlmsghdr *nlh, int hdrlen)
{
	return nlmsg_len(nlh) - static_cast<int>(NLMSG_ALIGN(hdrlen));
}

// Parses the attributes after the family header: -EINVAL when the message is too short
// for the header, else nla_parse's result.
[[nodiscard]] inline int
nlmsg_parse(const nlmsghdr *nlh, int hdrlen, netlink_attr **tb, int maxtype,
	    const nla_policy *policy)
{
	if (nlh->nlmsg_len < static_cast<u32>(nlmsg_msg_size(hdrlen)))
		return -EINVAL;
	return nla_parse(tb, maxtype, nlmsg_attrdata(nlh, hdrlen), nlmsg_attrlen(nlh, hdrlen),
			 policy);
}

// A message header with room for payload bytes, or null (nothing added) when the
// buffer's free room is too small.
[[nodiscard]] inline nlmsghdr *
nlmsg_put(sk_buff *skb, u32 portid, u32 seq, int type, int payload, int flags)
{
	if (skb_tailroom(skb) < nlmsg_total_size(payload))
		return nullptr;
	return __nlmsg_put(skb, portid, seq, type, payload, flags);
}

// A buffer for one message of that payload (or NLMSG_GOODSIZE bytes), or null.
constexpr unsigned NLMSG_GOODSIZE = 3904;
constexpr unsigned NLMSG_DEFAULT_SIZE = NLMSG_GOODSIZE - NLMSG_HDRLEN;

[[nodiscard]] inline sk_buff *
nlmsg_new(unsigned payload, gfp_t flags)
{
	return alloc_skb(static_cast<unsigned>(nlmsg_total_size(static_cast<int>(payload))),
			 flags);
}

// Closes a message: its length becomes everything from nlh to the tail.
inline int
nlmsg_end(sk_buff *skb, nlmsghdr *nlh)
{
	nlh->nlmsg_len = static_cast<u32>(skb->tail - reinterpret_cast<u8 *>(nlh));
	return static_cast<int>(skb->len);
}

// Removes everything from mark on (a message or attribute that did not fit).
void nlmsg_trim(sk_buff *skb, const void *mark);

inline void
nlmsg_cancel(sk_buff *skb, nlmsghdr *nlh)
{
	nlmsg_trim(skb, nlh);
}

inline int
nlmsg_unicast(sock *sk, sk_buff *skb, u32 portid)
{
	int err = netlink_unicast(sk, skb, portid, MSG_DONTWAIT);
	return err > 0 ? 0 : err;
}

// Nested attributes: start returns the nest header (null when no room), end closes it.
[[nodiscard]] inline netlink_attr *
nla_nest_start(sk_buff *skb, int attrtype)
{
	netlink_attr *start = reinterpret_cast<netlink_attr *>(skb->tail);
	if (nla_put(skb, attrtype, 0, nullptr) < 0)
		return nullptr;
	return start;
}

inline int
nla_nest_end(sk_buff *skb, netlink_attr *start)
{
	start->nla_len = static_cast<u16>(skb->tail - reinterpret_cast<u8 *>(start));
	return static_cast<int>(skb->len);
}

inline void
nla_nest_cancel(sk_buff *skb, netlink_attr *start)
{
	nlmsg_trim(skb, start);
}

[[nodiscard]] inline int
nla_put_u8(sk_buff *skb, int type, u8 value)
{
	return nla_put(skb, type, sizeof(value), &value);
}

[[nodiscard]] inline int
nla_put_u16(sk_buff *skb, int type, u16 value)
{
	return nla_put(skb, type, sizeof(value), &value);
}

[[nodiscard]] inline int
nla_put_u32(sk_buff *skb, int type, u32 value)
{
	return nla_put(skb, type, sizeof(value), &value);
}

[[nodiscard]] inline int
nla_put_u64(sk_buff *skb, int type, u64 value)
{
	return nla_put(skb, type, sizeof(value), &value);
}

[[nodiscard]] inline int
nla_put_string(sk_buff *skb, int type, const char *str)
{
	return nla_put(skb, type, static_cast<int>(strlen(str) + 1), str);
}

[[nodiscard]] inline int
nla_put_flag(sk_buff *skb, int type)
{
	return nla_put(skb, type, 0, nullptr);
}

inline u8 nla_get_u8(const netlink_attr *nla) { return *static_cast<const u8 *>(nla_data(nla)); }

inline u16
nla_get_u16(const netlink_attr *nla)
{
	u16 v;
	memcpy(&v, nla_data(nla), sizeof(v));
	return v;
}

inline u32
nla_get_u32(const netlink_attr *nla)
{
	u32 v;
	memcpy(&v, nla_data(nla), sizeof(v));
	return v;
}

inline u64
nla_get_u64(const netlink_attr *nla)
{
	u64 v = 0;
	nla_memcpy(&v, nla, sizeof(v));
	return v;
}

} // namespace kernel
