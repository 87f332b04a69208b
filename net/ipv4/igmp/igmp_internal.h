// What the membership and IGMP files share: the group and source records and the steps one
// half calls in the other.
#pragma once

#include <kernel/locking/rcu_head.h>
#include <kernel/net/ipv4/igmp.h>
#include <kernel/net/ipv4/inetdevice.h>
#include <uapi/net/igmp.h>

namespace kernel {

// One source address in a group's filter. The two counts say how many filters include or exclude
// it; source_listed() compares exclude_count with the group's own exclude_count to tell whether
// every exclude filter blocks the source.
struct in_mc_source {
	in_mc_source *next;
	u32 address;
	u32 exclude_count;
	u32 include_count;
	// Set when a group-and-source query names this source, and cleared by add_record() as the
	// answer is built.
	u8 gs_response;
	u8 was_in;
	// Rounds of ALLOW or BLOCK records that still have to name this source. On a deleted list, or
	// in a deleted group, add_record() frees the source when this reaches zero.
	u8 change_reports_left;
};

struct in_mc_group {
	in_device *interface;		// one reference held
	u32 group;
	u32 filter_mode;
	in_mc_source *sources;		// in order of first appearance
	// Sources that have left the filter but whose removal still has to be reported.
	in_mc_source *deleted_sources;
	u32 exclude_count;
	u32 include_count;
	in_mc_group *next;
	in_mc_group *next_hash;
	// While pending it holds a reference on the group, so code that cancels it must also drop one,
	// as query_restart() does.
	wheel_timer report_timer;
	u32 users;
	atomic_t refcount;
	u8 timer_running;
	u8 reporter;
	u8 unsolicited_left;
	u8 loaded;
	// The pending answer covers only sources marked gs_response; zero means it reports the whole
	// filter.
	u8 gs_query;
	u8 change_reports_left;
	spinlock lock;
	rcu_head rcu;
};

constexpr unsigned MC_HASH_BUCKETS = 512;

// The wire headers.
struct igmp_header {
	u8 type;
	u8 code;
	u16 csum;
	u32 group;
};
static_assert(sizeof(igmp_header) == 8);

// The fixed part is 12 bytes and the sources follow it, so a query with 3 sources needs 24 bytes
// pulled before sources[2] may be read.
struct igmpv3_query {
	u8 type;
	u8 code;
	u16 csum;
	u32 group;
	u8 qrv_flags;			// low three bits: QRV
	u8 qqic;
	u16 source_count;
	u32 sources[];
};
static_assert(sizeof(igmpv3_query) == 12);

struct igmpv3_report {
	u8 type;
	u8 reserved1;
	u16 csum;
	u16 reserved2;
	u16 record_count;
};
static_assert(sizeof(igmpv3_report) == 8);

struct igmpv3_record {
	u8 type;
	u8 aux_len;
	u16 source_count;
	u32 group;
};
static_assert(sizeof(igmpv3_record) == 8);

// The four octets of an address as they lie in memory, read as a little-endian word.
[[nodiscard]] inline u32
mc_le_word(u32 address)
{
	const auto *b = reinterpret_cast<const u8 *>(&address);
	return u32{b[0]} | u32{b[1]} << 8 | u32{b[2]} << 16 | u32{b[3]} << 24;
}

// ---- Membership (mc_group.cpp) ----

[[nodiscard]] in_mc_group *mc_find_group(in_device *in_dev, u32 group);
void mc_group_put(in_mc_group *im);
[[nodiscard]] int mc_group_add_sources(in_device *in_dev, u32 group, u32 mode, unsigned count,
				       const u32 *sources, bool delta);
[[nodiscard]] int mc_group_del_sources(in_device *in_dev, u32 group, u32 mode, unsigned count,
				       const u32 *sources, bool delta);
void mc_free_source_list(in_mc_source **list);
void mc_clear_deleted(in_device *in_dev);
[[nodiscard]] u8 mc_robustness(const in_device *in_dev);

// ---- IGMP (igmp_*.cpp) ----

[[nodiscard]] bool igmp_v1_in_force(const in_device *in_dev);
[[nodiscard]] bool igmp_v2_in_force(const in_device *in_dev);
[[nodiscard]] int igmp_version_in_force(const in_device *in_dev);
[[nodiscard]] unsigned long igmp_unsolicited_interval(const in_device *in_dev);
void mc_group_timer_init(in_mc_group *im);
void mc_group_start_timer(in_mc_group *im, unsigned long max_delay);
void mc_group_stop_timer(in_mc_group *im);
void mc_group_added(in_mc_group *im);
void mc_group_dropped(in_mc_group *im);
void igmp_change_event(in_device *in_dev);
void igmp_change_timer_start(in_device *in_dev, unsigned long max_delay);
void igmp_gq_timer_start(in_device *in_dev, unsigned long max_delay);
void igmp_stop_device_timers(in_device *in_dev);
void igmp_device_timers_init(in_device *in_dev);
int igmp_send_message(in_device *in_dev, in_mc_group *im, u8 type);
void igmpv3_send_current_state(in_device *in_dev, in_mc_group *im);
void igmpv3_send_state_change(in_device *in_dev);
void igmp_mark_query_sources(in_mc_group *im, unsigned count, const u32 *sources, bool *changed);

} // namespace kernel
