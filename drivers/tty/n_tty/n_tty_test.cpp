// N_TTY on a fixture terminal whose driver records every byte it is given: one table of
// typed input and settings against the bytes echoed on the wire and what reads return
// (canonical editing, ECHOCARET/ECHOK, the CR/NL maps and output column tracking, PARMRK,
// VMIN/VTIME, UTF-8 erase), and a flood that stops at the ring's size and loses nothing.
#include <kernel/errno.h>
#include <kernel/file/poll.h>
#include <kernel/fs/fs.h>
#include <kernel/ktest.h>
#include <kernel/locking/rwsem.h>
#include <kernel/mm/vmalloc.h>
#include <kernel/sched/wait.h>
#include <kernel/tty/tty.h>
#include <kernel/tty/tty_flow.h>
#include <kernel/tty/tty_ldisc.h>
#include <kernel/tty/tty_termios.h>
#include <ktest/n_tty_test_cases.h>
#include <lib/string.h>
#include <uapi/fs/fcntl.h>

#include "n_tty_state.h"

namespace kernel {

namespace {

// The fixture line: a driver that accepts everything into a wire buffer.
struct wire_record {
	u8 bytes[1024];
	int used;
	int throttled;
	int room;	// what write_room reports
};
wire_record wire;

void
wire_add(const u8 *b, int n)
{
	for (int i = 0; i < n && wire.used < int(sizeof(wire.bytes)); i++)
		wire.bytes[wire.used++] = b[i];
}

int
fixture_write(tty_struct *, const u8 *buf, int count)
{
	wire_add(buf, count);
	return count;
}

int
fixture_put_char(tty_struct *, u8 c)
{
	wire_add(&c, 1);
	return 1;
}

int fixture_write_room(tty_struct *) { return wire.room; }
void fixture_throttle(tty_struct *) { wire.throttled++; }

const tty_driver_operations fixture_ops = {
	.write = fixture_write,
	.put_char = fixture_put_char,
	.write_room = fixture_write_room,
	.throttle = fixture_throttle,
};

struct fixture_terminal {
	tty_driver *driver;
	tty_struct *tty;
	file *nonblocking;
	int error;

	explicit fixture_terminal(const termios &settings)
	{
		driver = static_cast<tty_driver *>(vzalloc(sizeof(tty_driver)));
		tty = static_cast<tty_struct *>(vzalloc(sizeof(tty_struct)));
		nonblocking = static_cast<file *>(vzalloc(sizeof(file)));
		if (!driver || !tty || !nonblocking) {
			error = -ENOMEM;
			return;
		}
		driver->type = 3;	// a serial line: throttled as the ring fills
		tty->driver = driver;
		tty->ops = &fixture_ops;
		tty->count = 1;
		strcpy(tty->name, "ttyfix0");
		init_rwsem(&tty->termios_rwsem);
		mutex_init(&tty->atomic_write_lock);
		mutex_init(&tty->throttle_mutex);
		init_waitqueue_head(&tty->read_wait);
		init_waitqueue_head(&tty->write_wait);
		tty->termios = settings;
		nonblocking->flags = O_NONBLOCK;
		wire.used = 0;
		wire.throttled = 0;
		wire.room = 4096;
		error = n_tty_ops.open(tty);
	}
	~fixture_terminal()
	{
		if (tty && tty->disc_data)
			n_tty_ops.close(tty);
		vfree(nonblocking);
		vfree(tty);
		vfree(driver);
	}

	// Typed input arrives one byte per delivery, as from a keyboard.
	void
	type(const u8 *bytes, const u8 *flags, int n)
	{
		const char *fp = reinterpret_cast<const char *>(flags);
		for (int i = 0; i < n; i++)
			n_tty_ops.receive_buf(tty, bytes + i, fp ? fp + i : nullptr, 1);
	}
};

termios
case_settings(const ntty_case &c)
{
	return n_tty_case_settings(tty_std_termios, c);
}

void
run_case(ktest_result *ktest_self, const ntty_case &c)
{
	fixture_terminal line(case_settings(c));
	if (line.error) {
		ktest_fail(ktest_self, __FILE__, __LINE__, "%s: open: %d", c.name, line.error);
		return;
	}
	size_t prompt = strlen(c.written);
	if (prompt && n_tty_ops.write(line.tty, line.nonblocking,
				      reinterpret_cast<const u8 *>(c.written),
				      prompt) != ssize_t(prompt))
		ktest_fail(ktest_self, __FILE__, __LINE__, "%s: prompt write", c.name);
	line.type(reinterpret_cast<const u8 *>(c.input), c.flags, c.input_len);
	if (wire.used != c.wire_len || memcmp(wire.bytes, c.wire, size_t(c.wire_len)))
		ktest_fail(ktest_self, __FILE__, __LINE__, "%s: wire has %d bytes, first %02x",
			   c.name, wire.used, wire.used ? wire.bytes[0] : 0);
	for (const ntty_read_step &step : c.reads) {
		if (!step.size)
			break;
		char got[64];
		memset(got, 0x5a, sizeof(got));
		ssize_t n = n_tty_ops.read(line.tty, step.blocking ? nullptr : line.nonblocking,
					   user_ptr<char>(uintptr_t(got)), size_t(step.size));
		if (n != step.result || (step.expect && memcmp(got, step.expect, size_t(n))))
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s: read gave %d, first %02x",
				   c.name, int(n), u8(got[0]));
	}
}

} // namespace

KTEST(n_tty, typed_input_gives_the_expected_echo_and_reads)
{
	for (const ntty_case &c : n_tty_cases)
		run_case(ktest_self, c);
}

KTEST(n_tty, a_flood_fills_the_ring_throttles_and_loses_nothing)
{
	termios t = tty_std_termios;
	t.c_lflag &= ~NTTY_RAW_LFLAGS;
	t.c_iflag = 0;
	fixture_terminal line(t);
	KTEST_ASSERT_EQ(line.error, 0);
	static u8 flood[5000];
	for (unsigned i = 0; i < sizeof(flood); i++)
		flood[i] = u8(i * 7);
	int taken = n_tty_ops.receive_buf_counted(line.tty, flood, nullptr, int(sizeof(flood)));
	KTEST_EXPECT_EQ(taken, int(N_TTY_BUF_SIZE - 1));
	KTEST_EXPECT_EQ(int(n_tty_data(line.tty)->room_starved), 1);
	KTEST_EXPECT_EQ(wire.throttled, 1);
	static char got[N_TTY_BUF_SIZE];
	ssize_t n = n_tty_ops.read(line.tty, line.nonblocking, user_ptr<char>(uintptr_t(got)),
				   sizeof(got));
	KTEST_EXPECT_EQ(n, ssize_t(N_TTY_BUF_SIZE - 1));
	KTEST_EXPECT(!memcmp(got, flood, size_t(N_TTY_BUF_SIZE - 1)));
	// The rest is taken once the reader made room.
	taken = n_tty_ops.receive_buf_counted(line.tty, flood + 4095, nullptr, 5000 - 4095);
	KTEST_EXPECT_EQ(taken, 5000 - 4095);
}

KTEST(n_tty, bytes_readable_counts_complete_lines_without_eof_markers)
{
	fixture_terminal line(tty_std_termios);
	KTEST_ASSERT_EQ(line.error, 0);
	const u8 typed[] = {'a', 'b', '\n', 0x04, 'c', 'd'};
	line.type(typed, nullptr, int(sizeof(typed)));
	u32 count = 99;
	KTEST_EXPECT_EQ(n_tty_ops.ioctl(line.tty, line.nonblocking, 0x467f, uintptr_t(&count)), 0);
	KTEST_EXPECT_EQ(count, 3u);
	line.tty->termios.c_lflag &= ~ICANON;
	n_tty_ops.set_termios(line.tty, &tty_std_termios);
	KTEST_EXPECT_EQ(n_tty_ops.ioctl(line.tty, line.nonblocking, 0x467f, uintptr_t(&count)), 0);
	KTEST_EXPECT_EQ(count, 6u);
}

KTEST(n_tty, a_stalled_driver_keeps_fewer_than_3808_echo_bytes)
{
	termios t = tty_std_termios;
	t.c_lflag &= ~ICANON;
	fixture_terminal line(t);
	KTEST_ASSERT_EQ(line.error, 0);
	wire.room = 0;
	static u8 typed[4000];
	memset(typed, 'x', sizeof(typed));
	line.type(typed, nullptr, int(sizeof(typed)));
	n_tty_state *ld = n_tty_data(line.tty);
	KTEST_EXPECT(ld->echo_in - ld->echo_out < ECHO_DISCARD_WATERMARK);
	KTEST_EXPECT_EQ(wire.used, 0);
	KTEST_EXPECT_EQ(n_tty_stored(ld), 4000u);
}

KTEST(n_tty, poll_with_vmin_4_reports_input_only_at_4_bytes)
{
	termios t = tty_std_termios;
	t.c_lflag &= ~(ICANON | ECHO);
	t.c_cc[VMIN] = 4;
	fixture_terminal line(t);
	KTEST_ASSERT_EQ(line.error, 0);
	const u8 typed[] = {'a', 'b', 'c', 'd'};
	line.type(typed, nullptr, 3);
	u32 mask = n_tty_ops.poll(line.tty, line.nonblocking, nullptr);
	KTEST_EXPECT_EQ(mask & POLLIN, 0u);
	KTEST_EXPECT_EQ(n_tty_data(line.tty)->wake_count, 4u);
	line.type(typed + 3, nullptr, 1);
	mask = n_tty_ops.poll(line.tty, line.nonblocking, nullptr);
	KTEST_EXPECT_EQ(mask & (POLLIN | POLLRDNORM | POLLOUT), POLLIN | POLLRDNORM | POLLOUT);
}

KTEST(n_tty, a_full_canonical_line_with_parmrk_keeps_its_start_and_still_edits)
{
	termios t = tty_std_termios;
	t.c_iflag = PARMRK;
	t.c_lflag = ICANON;
	fixture_terminal line(t);
	KTEST_ASSERT_EQ(line.error, 0);
	static u8 flood[3000];
	memset(flood, 0xff, sizeof(flood));
	flood[0] = 'a';
	n_tty_ops.receive_buf(line.tty, flood, nullptr, int(sizeof(flood)));
	KTEST_EXPECT(n_tty_stored(n_tty_data(line.tty)) <= N_TTY_BUF_SIZE);
	const u8 erase_and_end[] = {0x7f, '\n'};
	n_tty_ops.receive_buf(line.tty, erase_and_end, nullptr, 2);
	static char got[N_TTY_BUF_SIZE];
	ssize_t n = n_tty_ops.read(line.tty, line.nonblocking, user_ptr<char>(uintptr_t(got)),
				   sizeof(got));
	KTEST_EXPECT(n > 2 && n <= ssize_t(N_TTY_BUF_SIZE));
	KTEST_EXPECT_EQ(got[0], 'a');
	KTEST_EXPECT_EQ(n > 0 ? got[n - 1] : 0, '\n');
}

} // namespace kernel
