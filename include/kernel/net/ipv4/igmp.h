// IPv4 multicast group membership and the IGMP host: the per-device group records that
// IGMP reports and input routing asks, the per-socket memberships with their source filters,
// and the entry points of the socket options, device life cycle and receive path.
//
// Locks: joins, leaves, filter changes and the device life cycle hold RTNL; the receive path
// reads the group list, the hash and the socket memberships under RCU; each group record's
// lock (bottom halves off) orders its counts, source lists and timer state against the timers.
#pragma once

#include <kernel/locking/spinlock.h>
#include <kernel/time/timer.h>
#include <kernel/types.h>
#include <kernel/uaccess/user_ptr.h>
#include <uapi/net/in.h>

namespace kernel {

struct in_device;
struct inet_protocol;
struct in_mc_group;
struct sk_buff;
struct sock;

// The multicast state of one in_device.
struct in_dev_multicast {
	in_mc_group *mc_groups;		// newest first
	in_mc_group **group_hash;	// 512 buckets once the device has 4 groups, or null
	u32 group_count;
	in_mc_group *mc_deleted;	// left groups that still owe change reports
	spinlock deleted_lock;
	u32 v1_querier_until;		// jiffies; 0: never heard
	u32 v2_querier_until;
	u32 max_response_delay;
	u8 robustness;
	u8 gq_timer_running;
	u8 change_reports_left;
	wheel_timer gq_timer;
	wheel_timer change_timer;
};

// The membership request of the socket options: group, interface address, index.
struct ip_mc_request {
	u32 group;
	u32 interface_address;
	s32 ifindex;
};
static_assert(sizeof(ip_mc_request) == 12);

// One source in or out: group, interface address, source.
struct ip_mc_source_request {
	u32 group;
	u32 interface_address;
	u32 source;
};
static_assert(sizeof(ip_mc_source_request) == 12);

// The full-state filter of IP_MSFILTER: a 16-byte head, then the sources.
struct ip_mc_filter {
	u32 group;
	u32 interface_address;
	u32 mode;
	u32 count;
	u32 sources[];
};
static_assert(sizeof(ip_mc_filter) == 16);

// ---- Device level (RTNL) ----

void ip_mc_inc_group(in_device *in_dev, u32 group);
void ip_mc_dec_group(in_device *in_dev, u32 group);
void in_dev_mc_init(in_device *in_dev);
void in_dev_mc_up(in_device *in_dev);
void in_dev_mc_down(in_device *in_dev);
void in_dev_mc_unmap(in_device *in_dev);
void in_dev_mc_remap(in_device *in_dev);
void in_dev_mc_destroy(in_device *in_dev);
// Frees the group hash with the in_device record.
void in_dev_mc_free(in_device *in_dev);

// ---- Socket level ----

[[nodiscard]] int ip_mc_join_group(sock *sk, ip_mc_request *req);
[[nodiscard]] int ip_mc_leave_group(sock *sk, ip_mc_request *req);
[[nodiscard]] int sock_mc_source_change(bool add, u32 mode, sock *sk,
					const ip_mc_source_request *req, int ifindex);
[[nodiscard]] int sock_mc_set_filter(sock *sk, const ip_mc_filter *filter, int ifindex);
// IP_MSFILTER's answer to the 16-byte request head: the filled head and the sources go to
// optval, their length to optlen. 0 or a negative error.
[[nodiscard]] int sock_mc_get_filter(sock *sk, ip_mc_filter *head, user_ptr<void> optval,
				     user_ptr<int> optlen, int length);
// MCAST_MSFILTER's answer to the 140-byte request head read from the caller.
[[nodiscard]] int sock_mc_get_group_filter(sock *sk, const u8 *head, user_ptr<void> optval,
					   user_ptr<int> optlen, int length);
[[nodiscard]] bool sock_mc_filter_allows(const sock *sk, u32 group, u32 source, int ifindex);
void sock_mc_drop_all(sock *sk);

// ---- IGMP ----

int igmp_receive(sk_buff *skb);
extern const inet_protocol igmp_protocol;
int igmp_subsys_init();

} // namespace kernel
