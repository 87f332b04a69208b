// N_TTY's private record and the calls its three files share: the receive side
// (n_tty_receive.cpp) fills the read ring and queues echoes, the output side
// (n_tty_output.cpp) drains echoes and post-processes writes, the read side (n_tty.cpp)
// hands the ring to readers and holds the operation table.
//
// Every index is a free-running 32-bit counter; a ring position is its low 12 bits and a
// difference of two indices is a byte count, wrap-around included. The receive work owns
// the producer indices (rx_head, line_end, echo_in, echo_marked), the reader owns rx_tail
// and line_begin, output_lock guards echo_out, echo_ready's drain and the columns.
#pragma once

#include <kernel/errno.h>
#include <kernel/locking/mutex.h>
#include <kernel/tty/tty.h>
#include <kernel/types.h>

namespace kernel {

constexpr u32 N_TTY_BUF_SIZE = 4096;
constexpr u32 N_TTY_BUF_MASK = N_TTY_BUF_SIZE - 1;

// n_tty_state::mode bits.
constexpr u8 NTTY_NEXT_LITERAL = 0x01;	// LNEXT seen: the next byte is taken as it is
constexpr u8 NTTY_ERASE_VISIBLE = 0x02;	// inside a hard-copy "\...\/" erase sequence
constexpr u8 NTTY_RAW_MODE = 0x04;
constexpr u8 NTTY_RAW_PASSTHROUGH = 0x08;
constexpr u8 NTTY_CANONICAL = 0x10;
constexpr u8 NTTY_LINE_PUSHED = 0x20;	// a partial line became readable when ICANON came on

// Echo ring operations after ECHO_ESC.
constexpr u8 ECHO_ESC = 0xff;
constexpr u8 ECHO_BACK_COL = 0x80;
constexpr u8 ECHO_MARK_CANON_COL = 0x81;
constexpr u8 ECHO_ERASE_TAB = 0x82;

constexpr u32 ECHO_COMMIT_WATERMARK = 256;
constexpr u32 ECHO_BLOCK = 256;
constexpr u32 ECHO_DISCARD_WATERMARK = N_TTY_BUF_SIZE - 256 - 32;

// Below this much room a serial line is throttled; at or below this many readable bytes it
// is unthrottled again.
constexpr int TTY_THRESHOLD_THROTTLE = 128;
constexpr u32 TTY_THRESHOLD_UNTHROTTLE = 128;

struct n_tty_state {
	// Producer side: the receive work.
	u32 rx_head;
	u32 line_end;		// just past the last completed canonical line
	u32 echo_in;
	u32 echo_ready;		// echoes before this may be written out
	u32 echo_marked;	// echoes before this form complete operations
	u32 special_map[8];	// bytes that need special handling
	u32 overrun_since;	// tick of the last overrun report
	int overrun_count;
	u8 room_starved;	// receive_buf_counted refused bytes: restart the flip work
	u8 mode;		// NTTY_
	u8 rx_ring[N_TTY_BUF_SIZE];
	u32 line_ends[N_TTY_BUF_SIZE / 32];	// set where a canonical line ends
	u8 echo_ring[N_TTY_BUF_SIZE];
	u32 wake_count;		// non-canonical readers are woken at this many bytes

	// Consumer side: the reader.
	u32 rx_tail;
	u32 line_begin;

	// output_lock.
	int cursor_col;
	int line_col;		// where the current input line began on screen
	u32 echo_out;

	mutex atomic_read_lock;
	mutex output_lock;
};
static_assert(sizeof(n_tty_state) == 8816);

inline n_tty_state *
n_tty_data(tty_struct *tty)
{
	return static_cast<n_tty_state *>(tty->disc_data);
}

inline u32 n_tty_stored(const n_tty_state *ld) { return ld->rx_head - ld->rx_tail; }
inline u8 &n_tty_rx_at(n_tty_state *ld, u32 index) { return ld->rx_ring[index & N_TTY_BUF_MASK]; }
inline bool
n_tty_line_end_test(const n_tty_state *ld, u32 index)
{
	index &= N_TTY_BUF_MASK;
	return (ld->line_ends[index / 32] >> (index % 32)) & 1;
}
inline void
n_tty_line_end_set(n_tty_state *ld, u32 index)
{
	index &= N_TTY_BUF_MASK;
	ld->line_ends[index / 32] |= 1u << (index % 32);
}
inline void
n_tty_line_end_clear(n_tty_state *ld, u32 index)
{
	index &= N_TTY_BUF_MASK;
	ld->line_ends[index / 32] &= ~(1u << (index % 32));
}

inline bool n_tty_iflag(const tty_struct *tty, tcflag_t f) { return tty->termios.c_iflag & f; }
inline bool n_tty_oflag(const tty_struct *tty, tcflag_t f) { return tty->termios.c_oflag & f; }
inline bool n_tty_lflag(const tty_struct *tty, tcflag_t f) { return tty->termios.c_lflag & f; }
inline u8 n_tty_cc(const tty_struct *tty, int index) { return tty->termios.c_cc[index]; }

inline bool n_tty_is_control(u8 c) { return c < 0x20 || c == 0x7f; }
inline bool n_tty_is_continuation(const tty_struct *tty, u8 c)
{
	return n_tty_iflag(tty, IMULTIBYTE) && (c & 0xc0) == 0x80;
}

// Driver calls with the defaults of a driver that leaves them out.
inline int
n_tty_driver_write_room(tty_struct *tty)
{
	return tty->ops->write_room ? tty->ops->write_room(tty) : 2048;
}
inline int
n_tty_driver_put_char(tty_struct *tty, u8 c)
{
	if (tty->ops->put_char)
		return tty->ops->put_char(tty, c);
	return tty->ops->write ? tty->ops->write(tty, &c, 1) : -EIO;
}
inline void
n_tty_driver_flush_chars(tty_struct *tty)
{
	if (tty->ops->flush_chars)
		tty->ops->flush_chars(tty);
}

// Echo queueing (receive side, one producer) and writing out (n_tty_output.cpp).
void echo_put_char(u8 c, tty_struct *tty);
void echo_put_plain(u8 c, n_tty_state *ld);
void echo_mark_canon_col(n_tty_state *ld);
void echo_back_col(n_tty_state *ld);
void echo_erase_tab(u8 columns, bool after_tab, n_tty_state *ld);
void echo_commit_if_due(tty_struct *tty);
void echo_flush_marked(tty_struct *tty);
// Drains everything queued when ECHO or ECHONL is set: whether anything was due.
bool echo_flush_all(tty_struct *tty);
// One byte of post-processed output: bytes used, 0, or -1 without enough room.
int n_tty_output_char(u8 c, tty_struct *tty, int space);
ssize_t n_tty_write(tty_struct *tty, file *f, const u8 *buf, size_t count);
void n_tty_write_wakeup(tty_struct *tty);

// Receive side (n_tty_receive.cpp).
void n_tty_receive_buf(tty_struct *tty, const u8 *cp, const char *fp, int count);
int n_tty_receive_buf_counted(tty_struct *tty, const u8 *cp, const char *fp, int count);
int n_tty_room(tty_struct *tty);
void n_tty_set_room(tty_struct *tty);
void n_tty_signal_group(int sig, tty_struct *tty);

// Read side (n_tty.cpp).
void n_tty_flush_buffer(tty_struct *tty);
void n_tty_reset_buffers(n_tty_state *ld);

} // namespace kernel
