// The flip buffer: the receive queue of a terminal port between its driver (the producer,
// usually an interrupt handler) and the line discipline (the consumer, a work item). The
// queue is a chain of chunks from head (oldest, being read) to tail (being filled); a chunk
// holds size characters and, unless it is a normal chunk, size flag bytes after them.
//
// Producers take no lock and never sleep: one producer per port at a time is the caller's
// duty (the UART lock with interrupts off, for example). The consumer holds the buffer
// mutex. The hand-over is commit: the producer stores characters, then commit, then the
// next link; the consumer reads next before commit.
#pragma once

#include <kernel/locking/mutex.h>
#include <kernel/types.h>
#include <kernel/workqueue/work_queue.h>
#include <lib/atomic.h>
#include <lib/list/llist.h>

namespace kernel {

struct tty_port;
struct tty_struct;

// Flag byte values, one per received character.
constexpr u8 TTY_NORMAL = 0;
constexpr u8 TTY_BREAK = 1;
constexpr u8 TTY_FRAME = 2;
constexpr u8 TTY_PARITY = 3;
constexpr u8 TTY_OVERRUN = 4;

// tty_buffer::flags.
constexpr int TTYB_NORMAL = 1;	// no flag area: every character is normal, 2 x size fit

// One chunk. Its storage follows the header: size characters, then size flag bytes.
struct tty_buffer {
	union {
		tty_buffer *next;	// the next (younger) chunk of the queue
		llist_node free;	// the same word, on the free list
	};
	int used;	// written by the producer
	int size;	// capacity: a multiple of 256; 0 for the sentinel
	int commit;	// published to the consumer (<= used)
	int read;	// handed to the discipline (<= commit)
	int flags;	// TTYB_NORMAL

	u8 *char_buf(int offset) { return reinterpret_cast<u8 *>(this + 1) + offset; }
	u8 *flag_buf(int offset) { return char_buf(size + offset); }
};
static_assert(sizeof(tty_buffer) == 24);

constexpr int TTY_BUFFER_UNIT = 256;		// chunk sizes are multiples of this
constexpr int TTY_BUFFER_PAGE = 1792;		// largest flagged chunk whose header fits a page
constexpr int TTY_BUFFER_DEFAULT_LIMIT = 65536;

// The head of a port's flip buffer; the first member of every tty_port.
struct flip_head {
	tty_buffer *head;	// oldest chunk; the consumer reads here (never null)
	work_struct work;	// flip_feed_ldisc on system_wq
	mutex lock;		// "&buf->lock": the consumer, discard, exclusive access
	atomic_t priority;	// pending exclusive-access requests: a running feed yields
	tty_buffer sentinel;	// size 0: head and tail of an empty queue
	llist_head free;	// recycled chunks of size 256
	atomic_t mem_used;	// sizes of the queued chunks (not free ones, not the sentinel)
	int mem_limit;
	tty_buffer *tail;	// the chunk being filled (never null)
};

// Producer side. Counts returned may be short (memory limit or no memory); never sleep.
[[nodiscard]] int tty_insert_flip_string_fixed_flag(tty_port *port, const u8 *chars, u8 flag,
						    size_t n);
[[nodiscard]] int tty_insert_flip_string_flags(tty_port *port, const u8 *chars,
					       const u8 *flags, size_t n);
[[nodiscard]] inline int
tty_insert_flip_string(tty_port *port, const u8 *chars, size_t n)
{
	return tty_insert_flip_string_fixed_flag(port, chars, TTY_NORMAL, n);
}
// Reserves up to n normal characters; *chars points where the caller writes them.
[[nodiscard]] int tty_prepare_flip_string(tty_port *port, u8 **chars, size_t n);
// Room for n characters with flag bytes; the room granted.
[[nodiscard]] int tty_buffer_request_room(tty_port *port, size_t n);
// Publishes the tail and queues the feed. Any context.
void tty_flip_buffer_push(tty_port *port);
void tty_schedule_flip(tty_port *port);
// Memory limit minus memory used, never below 0.
[[nodiscard]] int tty_buffer_space_avail(tty_port *port);
// 0, or -EINVAL for a limit below 256.
[[nodiscard]] int tty_buffer_set_limit(tty_port *port, int limit);

// Consumer and control side; these sleep.
void flip_head_init(tty_port *port);
void flip_feed_ldisc(work_struct *work);
void tty_buffer_lock_exclusive(tty_port *port);
void tty_buffer_unlock_exclusive(tty_port *port);
// Drops what was committed but not consumed; uncommitted characters stay.
void tty_buffer_discard(tty_struct *tty);
// Waits until the port's feed work has finished.
void tty_buffer_wait_feed(tty_struct *tty);
// Frees every chunk; the feed work must be cancelled first.
void flip_head_release_all(tty_port *port);
void flip_chunk_release(tty_port *port, tty_buffer *chunk);

// The flip head is the first member of tty_port (asserted in tty_port.h).
inline flip_head *
tty_port_flip(tty_port *port)
{
	return reinterpret_cast<flip_head *>(port);
}

// One character, the serial core's fast path: straight into the tail while it has room
// (the bound is size even in a normal chunk) and the flag suits it.
[[nodiscard]] inline int
tty_insert_flip_char(tty_port *port, u8 ch, u8 flag)
{
	tty_buffer *tail = tty_port_flip(port)->tail;
	bool normal = tail->flags & TTYB_NORMAL;
	if ((normal && flag != TTY_NORMAL) || tail->used >= tail->size)
		return tty_insert_flip_string_flags(port, &ch, &flag, 1);
	if (!normal)
		*tail->flag_buf(tail->used) = flag;
	*tail->char_buf(tail->used++) = ch;
	return 1;
}

} // namespace kernel
