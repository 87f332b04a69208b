// The RAM test disk of the test images: a request-function driver whose disks ("tdisk0",
// "tdisk1", ... with 16 minors each) take the sizes, limits, removable medium and failures
// a test asks for, and record every request they serve. Made by the in-kernel tests, by the
// "tdisk=" boot option and through debugfs ("tdisk/control"; see tdisk_control_apply).
//
// All calls sleep; the trace and the failure are read and set under the disk's queue lock.
#pragma once

#include <kernel/types.h>

namespace kernel {

struct gendisk;

struct tdisk_config {
	u64 sectors = 2048;		// 512-byte sectors
	unsigned logical_block = 512;	// 512 or 4096
	u32 max_sectors = 0;		// per request; 0 keeps the queue's default
	u32 max_discard_sectors = 0;	// 0: no discard
	u32 discard_granularity = 0;	// bytes
	u32 discard_alignment = 0;	// bytes
	bool secure_discard = false;
	bool discard_zeroes = false;	// a discarded sector reads back zero
	u32 max_write_same_sectors = 0;
	u32 max_segments = 0;		// 0 keeps the queue's default
	unsigned irq_delay = 0;		// jiffies to the simulated interrupt; 0: end at once
	unsigned timeout = 0;		// with an interrupt: the queue's request timeout
	unsigned iopoll_weight = 0;	// with an interrupt: complete through a poll instance
	bool write_cache = false;	// a volatile write cache the queue declares for flushes
	bool fua = false;		// with a cache: FUA writes are understood
	unsigned tags = 0;		// with an interrupt: legacy tags of this depth, handed back
					// newest first
	unsigned events = 0;		// DISK_EVENT_*; non-zero makes the medium removable
	unsigned async_events = 0;
	const u8 *image = nullptr;	// initial contents, else zeros
	size_t image_len = 0;
};

// Operations of the trace and of injected failures, as bits.
constexpr unsigned TDISK_READ = 0x1;
constexpr unsigned TDISK_WRITE = 0x2;
constexpr unsigned TDISK_WRITE_SAME = 0x4;
constexpr unsigned TDISK_DISCARD = 0x8;
constexpr unsigned TDISK_FLUSH = 0x10;
constexpr unsigned TDISK_COMMAND = 0x20;	// a pass-through request

// Ways a disk can misbehave (bits).
constexpr unsigned TDISK_MISBEHAVE_FAIL = 0x1;	// every command ends with CHECK CONDITION
constexpr unsigned TDISK_MISBEHAVE_HUGE = 0x2;	// sense and residual lengths out of range
constexpr unsigned TDISK_MISBEHAVE_TWICE = 0x4;	// the interrupt hands a request back twice

struct tdisk_trace_entry {
	unsigned op;		// one TDISK_* bit
	u64 start;
	u32 count;		// sectors
	u32 flags;		// the request's command flags
	u32 bytes;
	u32 timeout;		// the request's own timeout in jiffies (0: the queue's)
	u32 bios;
	u32 first_bio_bytes;
	int tag;		// the request's legacy tag, -1 without
	u8 cdb_len;		// pass-through only
	u8 cdb[16];
};

// What the completion machinery of a disk did so far.
struct tdisk_counts {
	unsigned timeouts;	// rq_timed_out calls
	unsigned ends;		// requests ended through the interrupt path
	unsigned in_flight;	// served, waiting for their interrupt
	unsigned polled;	// requests handed back by the poll instance
};

struct tdisk;

// A new live disk, or null when the config is refused or memory is short.
[[nodiscard]] tdisk *tdisk_create(const tdisk_config &config);
void tdisk_destroy(tdisk *t);
[[nodiscard]] gendisk *tdisk_gendisk(tdisk *t);
[[nodiscard]] u8 *tdisk_ram(tdisk *t);
// The disk named name ("tdisk0"), or null.
[[nodiscard]] tdisk *tdisk_find(const char *name);

// Requests of an operation in ops that cover sector end with error (0 stops failing).
void tdisk_fail(tdisk *t, unsigned ops, u64 sector, int error);
// A new medium: the contents become image (zeros after it) and a media change is pending.
void tdisk_change_medium(tdisk *t, const u8 *image, size_t len);
// The next request is traced but never served or completed (with an interrupt only).
void tdisk_hang_next(tdisk *t);
// rq_timed_out's answers in turn (the last repeats); none: re-arm.
void tdisk_set_answers(tdisk *t, const int *answers, unsigned count);
void tdisk_misbehave(tdisk *t, unsigned how);
[[nodiscard]] tdisk_counts tdisk_counts_of(tdisk *t);
// Requests of the disk's queue allocated now.
[[nodiscard]] unsigned tdisk_requests_held(tdisk *t);
// While held the disk leaves its requests queued; letting go serves them.
void tdisk_hold(tdisk *t, bool held);
// Loses what the write cache holds that no flush or FUA write committed.
void tdisk_power_cut(tdisk *t);
// The driver's checks of the medium so far.
[[nodiscard]] unsigned tdisk_checks(tdisk *t);

// The requests served since the last clear, oldest first (the last 256 are kept).
[[nodiscard]] unsigned tdisk_trace_count(tdisk *t);
[[nodiscard]] tdisk_trace_entry tdisk_trace_at(tdisk *t, unsigned i);
void tdisk_trace_clear(tdisk *t);

// One command of the control file or the boot option: "add KEY=VALUE...", "change NAME",
// "fail NAME OPS SECTOR ERRNO", "clear NAME", "powercut NAME", "hang NAME",
// "answers NAME A[,B...]", "misbehave NAME BITS", "del NAME". 0 or a negative error.
[[nodiscard]] int tdisk_control_apply(char *line);

} // namespace kernel
