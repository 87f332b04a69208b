// TIME-WAIT minisockets: what is left of a closed connection that must still answer late
// segments (its identity, sequence and time-stamp state), which takes the full sock's place
// in the established table, and the death row that expires them: a slow wheel of 8 slots
// of 7.5 s for full-length TIME-WAIT and a 32-slot calendar of 160 ms ticks for short ones.
//
// Scheduling and killing run in softirq context or with bottom halves off. Lookups may hold
// references to a minisocket already off the death row; the count keeps it alive.
#pragma once

#include <kernel/net/tcp/inet_hashtables.h>
#include <kernel/net/core/sock.h>
#include <kernel/time/timer.h>
#include <kernel/types.h>
#include <kernel/workqueue/work_queue.h>
#include <lib/list.h>

namespace kernel {

struct inet_timewait_sock {
	sock_common common;		// state always 6
	u32 tw_lifetime;		// jiffies, to re-arm with
	u8 tw_closing_state;		// 6 TIME-WAIT or 5 FIN-WAIT-2
	u8 tw_own_scale;
	u16 tw_local_port_net;
	u32 tw_ipv6_only : 1;
	u32 tw_transparent : 1;
	u32 tw_flowlabel : 20;
	u32 tw_spare : 2;
	u32 tw_tos : 8;
	u32 tw_death_time;		// jiffies
	tcp_bind_bucket *tw_bucket;
	hlist_node death_link;		// pprev null: not scheduled
	// TCP's part.
	u32 tw_expect_seq;
	u32 tw_send_seq;
	u32 tw_window;
	u32 tw_ts_shift;
	u32 tw_ts_echo;
	long tw_ts_seen_at;		// seconds
};

inline inet_timewait_sock *
inet_twsk(const sock *sk)
{
	return reinterpret_cast<inet_timewait_sock *>(const_cast<sock *>(sk));
}

constexpr unsigned INET_TWDR_CAL_SLOTS = 32;
constexpr unsigned INET_TWDR_CAL_SHIFT = 4;	// a calendar tick is 16 jiffies
constexpr unsigned INET_TWDR_SLOW_SLOTS = 8;
constexpr int INET_TWDR_KILL_QUOTA = 101;

struct inet_timewait_death_row {
	int cal_hit;			// calendar slot of the earliest entry, -1: none
	unsigned long cal_time;
	wheel_timer cal_timer;
	hlist_head cal_rows[INET_TWDR_CAL_SLOTS];
	int row_count;
	int slot_period;
	u32 kill_slots;
	work_struct kill_work;
	wheel_timer row_timer;
	int cur_slot;
	hlist_head slow_slots[INET_TWDR_SLOW_SLOTS];
	inet_hashinfo *tables;
};

extern inet_timewait_death_row tcp_death_row;

// Sets up the death row's timers, lists and work over tables.
void inet_twdr_init(inet_timewait_death_row *row, inet_hashinfo *tables);

// A minisocket standing for sk in state substate (6 or 5), count 0, or null.
[[nodiscard]] inet_timewait_sock *inet_twsk_alloc(const sock *sk, int substate);
// Puts tw in sk's place in the established table and in its bucket.
void __inet_twsk_hashdance(inet_timewait_sock *tw, sock *sk, inet_hashinfo *table);
// (Re)schedules its death timeout jiffies from now; timewait_len is the full length.
void inet_twsk_schedule(inet_timewait_sock *tw, inet_timewait_death_row *row,
			unsigned long timeout, unsigned long timewait_len);
// Takes it off the death row and out of the tables.
void inet_twsk_deschedule(inet_timewait_sock *tw, inet_timewait_death_row *row);
void inet_twsk_put(inet_timewait_sock *tw);
// Removes it from its bucket (freeing an emptied one): 1 when it was in one.
int tw_unlink_bucket(inet_timewait_sock *tw, inet_hashinfo *table);
// Removes it from both tables.
void tw_kill(inet_timewait_sock *tw, inet_hashinfo *table);

void inet_twdr_hangman(unsigned long data);
void inet_twdr_twkill_work(work_struct *work);
void inet_twdr_twcal_tick(unsigned long data);

// Removes the TIME-WAIT socks of family whose namespace is being dismantled.
void inet_twsk_purge(inet_hashinfo *table, inet_timewait_death_row *row, int family);
void tcp_timewait_net_exit(net_namespace *net);

} // namespace kernel
