// The multi-queue RAM test disk of the test images: disks "tmq0", "tmq1", ... whose tag set
// takes its depth, reserved tags, hardware queues, merge flag and command size from the
// config; a disk may share the tag set of an earlier one. Requests are served at once in
// queue_request and handed back through blk_mq_complete_request, at once or from a timer
// (the simulated interrupt). On command the disk answers busy, error or any other value,
// holds its requests until released, or leaves the next one unanswered for the timeout
// scan. Made by the in-kernel tests, by the "tmq=" boot option and through debugfs
// ("tmq/control": "answer NAME VALUE COUNT", "hold NAME", "release NAME", "hang NAME",
// "twice NAME", "clear NAME", "del NAME"; "tmq/trace": "NAME OP START COUNT TAG FLAGS").
#pragma once

#include <kernel/types.h>

namespace kernel {

struct block_queue;
struct gendisk;
struct mq_tagset;

struct tmq_config {
	u64 sectors = 2048;
	u32 depth = 64;
	u32 reserved = 0;
	u32 hw_queues = 1;
	bool merge = false;
	u32 cmd_size = 0;
	unsigned irq_delay = 0;		// jiffies to the simulated interrupt; 0: at once
	unsigned timeout = 0;		// the tag set's request timeout (jiffies)
	int share = -1;			// index of the disk whose tag set this one uses
	bool write_cache = false;
	bool fua = false;
};

constexpr unsigned TMQ_READ = 0x1;
constexpr unsigned TMQ_WRITE = 0x2;
constexpr unsigned TMQ_FLUSH = 0x4;

struct tmq_trace_entry {
	unsigned op;
	u64 start;
	u32 count;
	int tag;
	u32 flags;
};

struct tmq;

// A live disk, or null; *error (when given) gets the tag set's refusal.
[[nodiscard]] tmq *tmq_create(const tmq_config &config, int *error);
void tmq_destroy(tmq *t);
[[nodiscard]] gendisk *tmq_gendisk(tmq *t);
[[nodiscard]] block_queue *tmq_queue(tmq *t);
[[nodiscard]] mq_tagset *tmq_tag_set(tmq *t);
[[nodiscard]] u8 *tmq_ram(tmq *t);
[[nodiscard]] tmq *tmq_find(const char *name);
// The next count answers of queue_request (count 0: every one from now on).
void tmq_answer(tmq *t, int answer, unsigned count);
// Held requests are started and kept until released, then completed in order.
void tmq_hold(tmq *t, bool held);
void tmq_hang_next(tmq *t);
void tmq_complete_twice(tmq *t, bool twice);
[[nodiscard]] unsigned tmq_trace_count(tmq *t);
[[nodiscard]] tmq_trace_entry tmq_trace_at(tmq *t, unsigned i);
void tmq_trace_clear(tmq *t);
[[nodiscard]] unsigned tmq_timeouts(tmq *t);
[[nodiscard]] int tmq_control_apply(char *line);

} // namespace kernel
