// The kernel log ring inside the log's own code (printk, consoles, syslog, dumpers): the
// record layout, the ring positions, the continuation-line buffer and the text rendering.
//
// Lock: everything here is guarded by disabling interrupts (one processor). Functions named
// _locked expect interrupts disabled by the caller.
#pragma once

#include <stddef.h>

#include <kernel/sched/task_state.h>
#include <kernel/types.h>

namespace kernel {

// log_record::flags_level bits 0-4
enum : u8 {
	LOG_NOCONS = 1,		// already shown from the continuation buffer: consoles skip it once
	LOG_NEWLINE = 2,	// the message ended with a newline
	LOG_PREFIX = 4,		// carried its own level marker or a dictionary: starts a new line
	LOG_CONT = 8,		// a fragment of a line stored without its end
};

// One record of the ring, 8-byte aligned; text, dictionary and zero padding follow it up to
// len bytes. A record with len 0 marks the end of the used space before a wrap. Readers of
// the ring (syslog, /dev/kmsg, the crash log) see this exact layout.
struct log_record {
	u64 ts_nsec;		// time stamp in nanoseconds
	u16 len;		// 16 + text + dictionary, rounded up to 8; 0 = wrap marker
	u16 text_len;
	u16 dict_len;
	u8 facility;		// 0 for kernel messages
	u8 flags_level;		// bits 0-4 flags, bits 5-7 level
};
static_assert(sizeof(log_record) == 16);
static_assert(offsetof(log_record, ts_nsec) == 0);
static_assert(offsetof(log_record, len) == 8);
static_assert(offsetof(log_record, text_len) == 10);
static_assert(offsetof(log_record, dict_len) == 12);
static_assert(offsetof(log_record, facility) == 14);
static_assert(offsetof(log_record, flags_level) == 15);

inline u8 log_record_flags(const log_record *r) { return r->flags_level & 0x1f; }
inline int log_record_level(const log_record *r) { return r->flags_level >> 5; }
inline const char *log_record_text(const log_record *r) { return reinterpret_cast<const char *>(r + 1); }
inline const char *log_record_dict(const log_record *r) { return log_record_text(r) + r->text_len; }

constexpr u32 LOG_BUF_STATIC_LEN = 1u << 17;	// 128 KB, from the first instruction on
constexpr size_t LOG_LINE_MAX = 992;		// one message, and the continuation buffer

// The ring and its positions: sequence numbers count records, indexes are byte offsets.
struct log_ring_state {
	char *buf = nullptr;
	u32 len = 0;		// a power of two
	u64 first_seq = 0;		// the oldest record still held
	u32 first_idx = 0;
	u64 next_seq = 0;		// the slot for the next record
	u32 next_idx = 0;
	u64 syslog_seq = 0;		// the syslog reader
	u32 syslog_idx = 0;
	u8 syslog_prev = 0;		// flags of the record before it
	size_t syslog_partial = 0;	// bytes of the current record already read
	u64 console_seq = 0;	// the consoles
	u32 console_idx = 0;
	u8 console_prev = 0;
	u64 clear_seq = 0;		// start of what syslog's read-all returns
	u32 clear_idx = 0;
};
extern log_ring_state log_ring;
extern char log_buf_static[LOG_BUF_STATIC_LEN];

// The record at idx (the one at 0 when idx holds the wrap marker) and the index after it.
log_record *log_record_at(u32 idx);
u32 log_record_next_index(u32 idx);

// Stores one record, dropping the oldest ones for room; returns the text length stored
// (with a truncation note when the record had to be cut), 0 when nothing could be stored.
// ts_nsec 0 takes the scheduler clock.
size_t log_store_record_locked(int facility, int level, u8 flags, u64 ts_nsec, const char *dict,
	size_t dict_len, const char *text, size_t text_len);

// Renders a record as text lines: after each line start (unless the line continues the
// previous record) a prefix of "<facility*8+level>" in syslog form and the time stamp when
// printk.time is on. With buf null only the length is counted. prev_flags are the flags of
// the record rendered before it.
size_t log_record_format_text(const log_record *r, u8 prev_flags, bool syslog, char *buf,
	size_t size);
// "[%5lu.%06lu] " of ts_nsec into buf (at least 32 bytes), or its length with buf null;
// 0 when printk.time is off.
size_t log_print_time(u64 ts_nsec, char *buf);

// The continuation-line buffer: fragments of one line from one task, shown on the consoles
// as they come and stored as one record when the line ends.
struct log_cont_buffer {
	char buf[LOG_LINE_MAX];
	size_t len;		// bytes held
	size_t cons;		// bytes already shown on the consoles
	task_struct *owner;	// writer of the first fragment
	u64 ts_nsec;		// time of the first fragment
	u8 level;
	u8 facility;
	u8 flags;		// the flags it was stored with
	bool sealed;		// stored as a record, still being shown on the consoles
};
extern log_cont_buffer log_cont;

// Stores the buffer as a record with flags (callers skip a sealed buffer).
void log_cont_flush_locked(u8 flags);
// Appends a fragment; false when it does not fit (the buffer is then flushed) or when the
// buffer is sealed.
bool log_cont_append_locked(int facility, int level, const char *text, size_t len);

// The log's readers (syslog(2), /proc/kmsg) that sleep on the log's wait queue; provided by
// the syslog side. log_wait_active: whether any reader sleeps; log_wait_wake wakes them.
bool log_wait_active();
void log_wait_wake();

// Test support: puts the ring on buf (len a power of two), empties it and every position and
// the continuation buffer.
void log_ring_reset(char *buf, u32 len);

} // namespace kernel
