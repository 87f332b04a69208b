// What the MLD files share: the group and source records, the wire formats and the steps
// one file calls in another. idev->mld.lock guards every group's fields and source lists
// and the tombstones; the group list itself changes under RTNL and idev->lock and is read
// under RCU. Packets are built under the MLD lock but sent after it is released.
#pragma once

#include <kernel/locking/rcu_head.h>
#include <kernel/net/ipv6/ipv6_device.h>
#include <kernel/net/ipv6/ipv6_mcast.h>
#include <kernel/net/core/skb_queue.h>
#include <kernel/time/timer.h>
#include <lib/atomic.h>
#include <uapi/net/icmpv6.h>

namespace kernel {

constexpr u32 MC6_EXCLUDE = 0;
constexpr u32 MC6_INCLUDE = 1;

// mc6_group::flags
constexpr u32 MC6_TIMER_RUNNING = 0x1;
constexpr u32 MC6_LAST_REPORTER = 0x2;
constexpr u32 MC6_LOADED = 0x4;
constexpr u32 MC6_NOREPORT = 0x8;
constexpr u32 MC6_GSQUERY = 0x10;

struct mc6_source {
	mc6_source *next;
	in6_addr addr;
	u32 count[2];			// listeners excluding, including it
	u8 query_mark;
	u8 was_in;
	u8 retrans;
};

struct mc6_group {
	mc6_group *next;		// published for readers
	in6_addr addr;
	inet6_device *idev;		// one reference held
	mc6_source *sources;
	mc6_source *deleted;
	u32 mode;
	u8 retrans;
	u32 count[2];			// EXCLUDE and INCLUDE listeners
	wheel_timer timer;
	u32 flags;
	u32 users;
	atomic_t refcnt;
	unsigned long created;
	unsigned long updated;
	rcu_head rcu;
};

// The wire formats.
struct mld_msg {
	u8 type;
	u8 code;
	u16 csum;
	u16 max_delay;
	u16 reserved;
	in6_addr group;
};
static_assert(sizeof(mld_msg) == 24);

struct mld2_query {
	u8 type;
	u8 code;
	u16 csum;
	u16 max_code;
	u16 reserved;
	in6_addr group;
	u8 s_qrv;
	u8 qqic;
	u16 source_count;
	in6_addr sources[];
};
static_assert(sizeof(mld2_query) == 28);

struct mld2_report {
	u8 type;
	u8 reserved1;
	u16 csum;
	u16 reserved2;
	u16 record_count;
};
static_assert(sizeof(mld2_report) == 8);

struct mld2_record {
	u8 type;
	u8 aux_len;
	u16 source_count;
	in6_addr group;
};
static_assert(sizeof(mld2_record) == 20);

// The hop-by-hop header of every MLD packet: Router Alert (MLD), then PadN.
constexpr u8 MLD_HOPOPTS[8] = {58, 0, 5, 2, 0, 0, 1, 0};
constexpr unsigned MLD_HEADROOM = 40 + 8;

// ---- Groups (group_list.cpp) ----
void mc6_group_put(mc6_group *g);
// The group on idev's list, under RCU or the MLD lock; null when not joined.
[[nodiscard]] mc6_group *mc6_find_group(inet6_device *idev, const in6_addr *addr);
[[nodiscard]] mc6_group *mc6_first_group(const inet6_device *idev);

// ---- Source state (mld_sources.cpp, under the MLD lock) ----
[[nodiscard]] int mc6_group_add_sources(inet6_device *idev, const in6_addr *group, u32 mode,
					unsigned count, const in6_addr *sources, bool delta);
[[nodiscard]] int mc6_group_del_sources(inet6_device *idev, const in6_addr *group, u32 mode,
					unsigned count, const in6_addr *sources, bool delta);
void mc6_group_clear_sources(mc6_group *g);
void mc6_free_sources(mc6_source **list);
[[nodiscard]] bool mld_mark_queried_sources(mc6_group *g, unsigned n, const in6_addr *srcs);

// ---- Timers and modes (mld_timer.cpp) ----
[[nodiscard]] bool mld_v1_compat_active(const inet6_device *idev);
[[nodiscard]] int mld_forced_version(const inet6_device *idev);
[[nodiscard]] unsigned long mld_unsolicited_interval(const inet6_device *idev);
void mld_reset_querier_state(inet6_device *idev);
void mld_group_timer_init(mc6_group *g);
void mld_group_schedule_report(mc6_group *g, unsigned long max_delay);
void mld_group_stop_timer(mc6_group *g);
void mld_group_start_unsolicited(mc6_group *g);
void mld_change_event(inet6_device *idev);
void mld_gq_timer_start(inet6_device *idev);
void mld_stop_query_timers(inet6_device *idev);
void mld_stop_device_timers(inet6_device *idev);
void mld_device_timers_init(inet6_device *idev);

// ---- Reports (mld_report.cpp) ----
// Build into q under the MLD lock; mld_send_queue sends them after it is released.
void mld_v1_build(inet6_device *idev, const in6_addr *group, u8 type, skb_queue *q);
void mld2_report_current_state(inet6_device *idev, mc6_group *g, skb_queue *q);
void mld2_report_changes(inet6_device *idev, skb_queue *q);
void mld2_report_initial(inet6_device *idev, skb_queue *q);
void mld_send_queue(skb_queue *q);
void mld_remember_deleted_group(inet6_device *idev, mc6_group *g);
void mld_forget_deleted_group(inet6_device *idev, const in6_addr *addr);
void mld_clear_deleted(inet6_device *idev);

} // namespace kernel
