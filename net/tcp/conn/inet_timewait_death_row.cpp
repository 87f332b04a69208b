// The death row of TIME-WAIT minisockets: a slow wheel of 8 slots one eighth of the
// TIME-WAIT length apart for full-length waits, whose passes kill at most a quota in the
// timer and leave the rest to a work item, and a 32-slot calendar of 16-jiffy ticks for
// short ones.
#include <kernel/init/initcall.h>
#include <kernel/irq/bottom_half.h>
#include <kernel/net/tcp/inet_timewait_sock.h>
#include <kernel/net/ipv4/ipv4_mib.h>
#include <kernel/net/tcp/tcp.h>
#include <kernel/sched/cond_resched.h>
#include <kernel/time/jiffies.h>
#include <lib/compiler.h>

#include "conn_internal.h"

namespace kernel {

// Keeps minisockets on timed lists and kills them when their wait is over. Scheduling takes one
// reference for the row and picks the calendar or the wheel by the length of the wait; row_count
// covers both. Whoever takes a minisocket off its list unlinks it, kills it and drops the row's
// reference. When a wheel slot exceeds the quota, its bit in kill_slots passes the rest to the
// work item. The lists are handled with bottom halves off in process context, because the timers
// change them too.
inet_timewait_death_row tcp_death_row;

namespace {

constexpr unsigned long CAL_TICK = 1ul << INET_TWDR_CAL_SHIFT;

inet_timewait_sock *
tw_of_death_link(hlist_node *node)
{
	return reinterpret_cast<inet_timewait_sock *>(
		reinterpret_cast<uintptr_t>(node) - __builtin_offsetof(inet_timewait_sock, death_link));
}

bool
tw_scheduled(const inet_timewait_sock *tw)
{
	return tw->death_link.pprev != nullptr;
}

void
death_unlink(inet_timewait_sock *tw)
{
	__hlist_del(&tw->death_link);
	tw->death_link.next = nullptr;
	// A null pprev is what tw_scheduled reads as being on no list.
	tw->death_link.pprev = nullptr;
}

void
row_count_drop(inet_timewait_death_row *row, int killed)
{
	row->row_count -= killed;
	// The wheel's timer has nothing left to do once both the wheel and the calendar are empty.
	if (row->row_count == 0)
		del_timer(&row->row_timer);
}

// Kills the socks of one list up to the quota: whether some remain.
bool
slot_pass(inet_timewait_death_row *row, hlist_head *list)
{
	int killed = 0;
	bool more = false;
	while (list->first) {
		if (killed >= INET_TWDR_KILL_QUOTA) {
			more = true;
			break;
		}
		inet_timewait_sock *tw = tw_of_death_link(list->first);
		death_unlink(tw);
		tw_kill(tw, row->tables);
		// Comes last, as dropping the row's reference may free the minisocket.
		inet_twsk_put(tw);
		killed++;
	}
	row->row_count -= killed;
	net_ext_stats_add(&init_net, NET_EXT_TW_EXPIRED, u32(killed));
	return more;
}

} // namespace

__init void
inet_twdr_init(inet_timewait_death_row *row, inet_hashinfo *tables)
{
	const unsigned long data = reinterpret_cast<unsigned long>(row);
	// A negative cal_hit marks an idle calendar, and the next short wait starts it again.
	row->cal_hit = -1;
	row->cal_time = 0;
	setup_timer(&row->cal_timer, inet_twdr_twcal_tick, data);
	for (hlist_head &list : row->cal_rows)
		list.first = nullptr;
	row->row_count = 0;
	row->slot_period = int(TCP_TIMEWAIT_LEN / INET_TWDR_SLOW_SLOTS);
	row->kill_slots = 0;
	INIT_WORK(&row->kill_work, inet_twdr_twkill_work);
	setup_timer(&row->row_timer, inet_twdr_hangman, data);
	row->cur_slot = 0;
	for (hlist_head &list : row->slow_slots)
		list.first = nullptr;
	row->tables = tables;
}

void
inet_twsk_schedule(inet_timewait_sock *tw, inet_timewait_death_row *row,
		   unsigned long timeout, unsigned long timewait_len)
{
	// Rounds up to whole ticks, so no wait is cut short: 100 jiffies become 7 ticks or 112
	// jiffies. 496 jiffies make 31 ticks and still fit the calendar, while 497 make 32 and go to
	// the wheel.
	const unsigned long slots = (timeout + CAL_TICK - 1) >> INET_TWDR_CAL_SHIFT;
	// Rescheduling keeps the reference the row already holds, so only a first scheduling takes
	// one.
	if (tw_scheduled(tw)) {
		death_unlink(tw);
		row->row_count--;
	} else {
		atomic_inc(&tw->common.refcnt);	// the death row's
	}
	hlist_head *list;
	if (slots >= INET_TWDR_CAL_SLOTS) {
		unsigned long k = INET_TWDR_SLOW_SLOTS - 1;
		if (timeout < timewait_len) {
			const unsigned long period = unsigned(row->slot_period);
			// With a period of 1500, a wait of 4000 rounds up to 3 slots; from cur_slot 6 that
			// wraps to slot 1. The limit of 7 matters because 8 would wrap to the slot that is due
			// next.
			k = (timeout + period - 1) / period;
			if (k > INET_TWDR_SLOW_SLOTS - 1)
				k = INET_TWDR_SLOW_SLOTS - 1;
		}
		tw->tw_death_time = u32(jiffies + timeout);
		list = &row->slow_slots[(row->cur_slot + k) & (INET_TWDR_SLOW_SLOTS - 1)];
	} else {
		const unsigned long due = jiffies + (slots << INET_TWDR_CAL_SHIFT);
		tw->tw_death_time = u32(due);
		unsigned slot;
		if (row->cal_hit < 0) {
			row->cal_hit = 0;
			row->cal_time = jiffies;
			mod_timer(&row->cal_timer, due);
			slot = unsigned(slots);
		} else {
			// The timer is only ever moved forward to an earlier due time, or started if it is not
			// pending.
			if (time_after(row->cal_timer.expires, due) || !timer_pending(&row->cal_timer))
				mod_timer(&row->cal_timer, due);
			slot = unsigned(row->cal_hit + slots) & (INET_TWDR_CAL_SLOTS - 1);
		}
		list = &row->cal_rows[slot & (INET_TWDR_CAL_SLOTS - 1)];
	}
	hlist_add_head(&tw->death_link, list);
	// The first minisocket starts the wheel's timer even if it went into the calendar, since
	// row_count does not tell them apart.
	if (row->row_count++ == 0)
		mod_timer(&row->row_timer, jiffies + unsigned(row->slot_period));
}

// The caller must hold a reference of its own: the row's is dropped before tw_kill uses the
// minisocket again. One that is on no list is still killed.
void
inet_twsk_deschedule(inet_timewait_sock *tw, inet_timewait_death_row *row)
{
	local_bh_disable();
	if (tw_scheduled(tw)) {
		death_unlink(tw);
		inet_twsk_put(tw);
		row_count_drop(row, 1);
	}
	tw_kill(tw, row->tables);
	local_bh_enable();
}

void
inet_twdr_hangman(unsigned long data)
{
	auto *row = reinterpret_cast<inet_timewait_death_row *>(data);
	if (row->row_count == 0)
		return;
	if (slot_pass(row, &row->slow_slots[row->cur_slot])) {
		// cur_slot does not advance here, so the next tick looks at the same slot again while the
		// work item empties it.
		row->kill_slots |= 1u << row->cur_slot;
		schedule_work(&row->kill_work);
		mod_timer(&row->row_timer, jiffies + unsigned(row->slot_period));
		return;
	}
	row->cur_slot = (row->cur_slot + 1) & int(INET_TWDR_SLOW_SLOTS - 1);
	if (row->row_count)
		mod_timer(&row->row_timer, jiffies + unsigned(row->slot_period));
}

void
inet_twdr_twkill_work(work_struct *work)
{
	auto *row = reinterpret_cast<inet_timewait_death_row *>(
		reinterpret_cast<uintptr_t>(work) -
		__builtin_offsetof(inet_timewait_death_row, kill_work));
	// Checked again after each sweep, because the timer may have marked another slot meanwhile.
	while (row->kill_slots) {
		for (unsigned slot = 0; slot < INET_TWDR_SLOW_SLOTS; slot++) {
			if (!(row->kill_slots & (1u << slot)))
				continue;
			for (;;) {
				local_bh_disable();
				const bool more = slot_pass(row, &row->slow_slots[slot]);
				if (!more) {
					// Cleared with bottom halves still off, so on this CPU the timer cannot mark
					// the slot between the last pass and this line and have its mark lost.
					row->kill_slots &= ~(1u << slot);
					local_bh_enable();
					break;
				}
				// Bottom halves come back on between passes, so a long list holds them up for one
				// quota at a time.
				local_bh_enable();
				if (need_resched())
					_cond_resched();
			}
		}
	}
}

void
inet_twdr_twcal_tick(unsigned long data)
{
	auto *row = reinterpret_cast<inet_timewait_death_row *>(data);
	if (row->cal_hit < 0)
		return;
	const unsigned long now = jiffies;
	unsigned long when = row->cal_time;
	int slot = row->cal_hit;
	int killed = 0;
	bool rearmed = false;
	// The slot and its time advance together, one tick per step, and one round covers every slot
	// once.
	for (unsigned n = 0; n < INET_TWDR_CAL_SLOTS; n++, when += CAL_TICK) {
		hlist_head *list = &row->cal_rows[slot];
		if (time_before(now, when)) {
			row->cal_time = when;
			row->cal_hit = slot;
			if (list->first) {
				mod_timer(&row->cal_timer, when);
				rearmed = true;
				break;
			}
		} else {
			// No quota applies here: a due calendar slot is emptied in one go.
			while (list->first) {
				inet_timewait_sock *tw = tw_of_death_link(list->first);
				death_unlink(tw);
				tw_kill(tw, row->tables);
				inet_twsk_put(tw);
				killed++;
			}
		}
		slot = (slot + 1) & int(INET_TWDR_CAL_SLOTS - 1);
	}
	// No occupied slot is left to wait for, so the calendar goes idle.
	if (!rearmed)
		row->cal_hit = -1;
	row_count_drop(row, killed);
	net_ext_stats_add(&init_net, NET_EXT_TW_KILLED, u32(killed));
}

void
inet_twsk_purge(inet_hashinfo *, inet_timewait_death_row *, int)
{
	// Only a dying namespace's minisockets go; the one namespace here never dies.
}

namespace {

// TCP's death row is ready before any connection can close.
__init int
tcp_death_row_init()
{
	inet_twdr_init(&tcp_death_row, &tcp_hashinfo);
	return 0;
}

} // namespace

core_initcall(tcp_death_row_init);

// The purge it calls has an empty body, so the table and the row stay as they are.
void
tcp_timewait_net_exit(net_namespace *)
{
	inet_twsk_purge(&tcp_hashinfo, &tcp_death_row, 2);
}

} // namespace kernel
