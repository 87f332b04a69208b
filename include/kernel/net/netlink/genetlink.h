// Generic netlink: families multiplexed over protocol 16, each with an id (the message
// type), commands, attribute policies and multicast groups, found by name through the
// controller family "nlctrl".
//
// Locks: the registration lock (a read-write semaphore: requests read, registration and
// removal write) and genl_mutex, which serialises every request and dump of families
// without parallel operations, and registration.
#pragma once

#include <kernel/locking/mutex.h>
#include <kernel/locking/rwsem.h>
#include <kernel/net/netlink/netlink.h>
#include <kernel/types.h>
#include <lib/list.h>
#include <uapi/netlink/genetlink.h>

namespace kernel {

struct genl_info;

struct genl_ops {
	const nla_policy *policy;
	int (*doit)(sk_buff *skb, genl_info *info);
	int (*dumpit)(sk_buff *skb, netlink_callback *cb);
	int (*done)(netlink_callback *cb);
	u8 cmd;
	u8 internal_flags;
	u8 flags;		// GENL_ADMIN_PERM
};

struct genl_multicast_group {
	char name[GENL_NAMSIZ];
};

struct genl_family {
	unsigned id;		// GENL_ID_GENERATE: allocated at registration
	unsigned hdrsize;	// of the family header after genlmsghdr
	char name[GENL_NAMSIZ];
	unsigned version;
	unsigned maxattr;
	bool netnsok;
	bool parallel_ops;
	// May be null. A non-zero result of pre_doit cancels the request.
	int (*pre_doit)(const genl_ops *ops, sk_buff *skb, genl_info *info);
	void (*post_doit)(const genl_ops *ops, sk_buff *skb, genl_info *info);
	netlink_attr **attrbuf;
	const genl_ops *ops;
	const genl_multicast_group *mcgrps;
	unsigned n_ops;
	unsigned n_mcgrps;
	unsigned mcgrp_offset;	// protocol-16 group of multicast group 0
	list_link family_list;
	module *module;
};

struct genl_info {
	u32 snd_seq;
	u32 snd_portid;
	nlmsghdr *nlhdr;
	genlmsghdr *genlhdr;
	void *userhdr;
	netlink_attr **attrs;
	void *user_ptr[2];
	sock *dst_sk;
};

// 0, -EINVAL (bad id, operations or group names), -EEXIST, -ENOMEM. Sleeps.
[[nodiscard]] int __genl_register_family(genl_family *family);

[[nodiscard]] inline int
genl_register_family(genl_family *family)
{
	return __genl_register_family(family);
}

// 0 or -ENOENT. Sleeps.
int genl_unregister_family(genl_family *family);

// The family header after a fresh nlmsghdr and genlmsghdr, or null without room.
[[nodiscard]] void *genlmsg_put(sk_buff *skb, u32 portid, u32 seq, const genl_family *family,
				int flags, u8 cmd);
[[nodiscard]] sk_buff *genlmsg_new_unicast(size_t payload, const genl_info *info, gfp_t flags);
void genl_notify(const genl_family *family, sk_buff *skb, net_namespace *net, u32 portid,
		 u32 group, const nlmsghdr *nlh, gfp_t flags);
int genlmsg_multicast_allns(const genl_family *family, sk_buff *skb, u32 portid,
			    unsigned group, gfp_t flags);

inline int
genlmsg_end(sk_buff *skb, void *hdr)
{
	return nlmsg_end(skb, reinterpret_cast<nlmsghdr *>(static_cast<u8 *>(hdr) - GENL_HDRLEN -
							   NLMSG_HDRLEN));
}

inline void
genlmsg_cancel(sk_buff *skb, void *hdr)
{
	if (hdr)
		nlmsg_cancel(skb, reinterpret_cast<nlmsghdr *>(static_cast<u8 *>(hdr) -
							      GENL_HDRLEN - NLMSG_HDRLEN));
}

// The generic protocol's kernel socket (null before start-up).
[[nodiscard]] sock *genl_sock_get();

inline int
genlmsg_unicast(net_namespace *, sk_buff *skb, u32 portid)
{
	return nlmsg_unicast(genl_sock_get(), skb, portid);
}

extern rw_semaphore genl_registration_sem;
extern mutex genl_mutex;
void genl_lock() ACQUIRE(genl_mutex);
void genl_unlock() RELEASE(genl_mutex);

} // namespace kernel
