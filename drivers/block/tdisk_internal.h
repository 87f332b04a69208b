// What the test disk's files share: the disk record and its command interpreter.
#pragma once

#include <kernel/block/blkdev.h>
#include <kernel/locking/spinlock.h>
#include <kernel/time/timer.h>
#include <ktest/tdisk.h>

namespace kernel {

struct gendisk;

constexpr unsigned TDISK_TRACE_SIZE = 256;
constexpr unsigned TDISK_INFLIGHT = 32;
constexpr unsigned TDISK_ANSWERS = 4;

// A started request whose completion the simulated interrupt delivers at due.
struct tdisk_inflight {
	request *rq;
	unsigned long due;
	bool abandoned;		// the driver ends it itself after a timeout it did not handle
};

struct tdisk {
	spinlock lock;		// the queue lock
	int index;
	u8 *ram;
	u64 sectors;
	unsigned logical_block;
	bool discard_zeroes;
	bool removable;
	u8 *stable;		// with a write cache: the committed sectors
	u8 *dirty;		// with a write cache: one byte per sector not yet committed
	u64 dirty_first;	// dirty sectors lie in [dirty_first, dirty_end)
	u64 dirty_end;
	block_queue *queue;
	gendisk *disk;
	unsigned irq_delay;	// jiffies to the simulated interrupt; 0: none
	wheel_timer irq_timer;
	iopoll_instance iopoll;
	bool polled;		// completions go through the poll instance
	bool tagged;		// requests start with legacy tags and come back newest first
	// Under lock:
	unsigned fail_ops;
	u64 fail_sector;
	int fail_error;
	unsigned pending_events;
	unsigned checks;
	bool held;		// requests stay queued until released
	bool hang_next;		// the next request is never served or completed
	unsigned misbehaviour;	// TDISK_MISBEHAVE_*
	int answers[TDISK_ANSWERS];	// rq_timed_out's answers in turn; the last repeats
	unsigned answer_count;
	unsigned answers_given;
	unsigned timeouts;	// rq_timed_out calls
	unsigned ends;		// requests ended through the completion path
	unsigned polled_work;
	tdisk_inflight inflight[TDISK_INFLIGHT];
	unsigned trace_next;	// entries recorded since the clear
	tdisk_trace_entry trace[TDISK_TRACE_SIZE];
};

// Runs a pass-through command: moves its data, sets its errors, sense and residual.
// Returns the completion error (0 or -EIO). Lock held.
[[nodiscard]] int tdisk_scsi_execute(tdisk *t, request *rq);
// Sectors [first, first + count) reach stable storage; what a write leaves dirty. Lock held.
void tdisk_commit(tdisk *t, u64 first, u64 count);
void tdisk_commit_all(tdisk *t);
void tdisk_mark_written(tdisk *t, u64 first, u64 count, bool fua);

} // namespace kernel
