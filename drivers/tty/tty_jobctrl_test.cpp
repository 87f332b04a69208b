// Hang-up on a fixture terminal with open files: terminal files are cut off (hung-up file
// operations), the discipline is reset (N_TTY with the driver's initial settings when the
// driver asks for fresh settings, else the same discipline reopened), the driver's hangup
// runs once, a second hang-up does nothing, and with a /dev/console file open the driver's
// close stands in for its hangup, once per terminal file.
#include <kernel/fs/fs.h>
#include <kernel/ktest.h>
#include <kernel/tty/tty.h>
#include <kernel/tty/tty_jobctrl.h>
#include <kernel/tty/tty_ldisc.h>
#include <kernel/tty/tty_termios.h>
#include <lib/err.h>

#include "tty_fixture_terminal.h"

namespace kernel {

namespace {

constexpr int num_reopened = 24;

struct hangup_log {
	int hangups, closes;
	int disc_opens, disc_closes;
} hlog;

void log_hangup(tty_struct *) { hlog.hangups++; }
void log_close(tty_struct *, file *) { hlog.closes++; }
int disc_open(tty_struct *) { hlog.disc_opens++; return 0; }
void disc_close(tty_struct *) { hlog.disc_closes++; }

const tty_driver_operations hangup_ops = {.close = log_close, .hangup = log_hangup};
line_discipline_ops reopened_ops = {.magic = TTY_LDISC_MAGIC, .name = "reopened",
				    .open = disc_open, .close = disc_close};

struct fixture {
	tty_struct tty;
	tty_driver driver;
	file files[3];
	tty_file_link links[3];
};

// A terminal running the "reopened" discipline with n files open, the first one a
// /dev/console file when console is set.
void
fixture_setup(fixture *fx, unsigned long driver_flags, int n, bool console)
{
	hlog = {};
	fixture_terminal_init(&fx->tty, &hangup_ops);
	fx->driver = {};
	fx->driver.flags = driver_flags;
	fx->driver.init_termios = tty_std_termios;
	fx->tty.driver = &fx->driver;
	fx->tty.termios = tty_std_termios;
	fx->tty.termios.c_lflag = 0;
	for (int i = 0; i < n; i++) {
		fx->files[i] = {};
		fx->files[i].ops = (console && i == 0) ? &console_file_ops : &tty_file_ops;
		fx->links[i] = {&fx->tty, &fx->files[i], {}};
		list_add_tail(&fx->links[i].list, &fx->tty.tty_files);
	}
	fx->tty.count = n;
	(void)tty_register_ldisc(num_reopened, &reopened_ops);
	ldisc_instance *ld = ldisc_instance_new(&fx->tty, num_reopened);
	if (IS_ERR(ld))
		return;
	fx->tty.ldisc = ld;
	fx->tty.termios.c_line = num_reopened;
	(void)ldisc_setup_pair(&fx->tty, nullptr);
}

void
fixture_teardown(fixture *fx)
{
	ldisc_release_pair(&fx->tty, nullptr);
	(void)tty_unregister_ldisc(num_reopened);
}

} // namespace

KTEST(tty_jobctrl, hangup_cuts_off_files_and_starts_n_tty_afresh)
{
	static fixture fx;
	fixture_setup(&fx, TTYDRV_FRESH_TERMIOS, 2, false);
	KTEST_ASSERT(fx.tty.ldisc != nullptr);

	tty_hangup_now(&fx.tty, 0);
	KTEST_EXPECT(fx.files[0].ops == &tty_hung_up_file_ops);
	KTEST_EXPECT(fx.files[1].ops == &tty_hung_up_file_ops);
	KTEST_EXPECT(tty_flag_test(&fx.tty, TTYF_HUNG_UP));
	KTEST_EXPECT(!tty_flag_test(&fx.tty, TTYF_HANGUP_RUNNING));
	KTEST_EXPECT(!tty_flag_test(&fx.tty, TTYF_LDISC_HALTED));
	KTEST_EXPECT_EQ(hlog.hangups, 1);
	KTEST_EXPECT_EQ(hlog.closes, 0);
	KTEST_EXPECT_EQ(hlog.disc_closes, 1);
	KTEST_EXPECT(fx.tty.ldisc && fx.tty.ldisc->ops == &n_tty_ops);
	KTEST_EXPECT(tty_flag_test(&fx.tty, TTYF_LDISC_OPEN));
	KTEST_EXPECT_EQ(fx.tty.termios.c_lflag, tty_std_termios.c_lflag);
	KTEST_EXPECT_EQ(fx.tty.termios.c_line, N_TTY);
	KTEST_EXPECT_EQ(fx.tty.termios.c_ospeed, 38400u);

	// Hung up already: nothing happens again.
	tty_hangup_now(&fx.tty, 0);
	KTEST_EXPECT_EQ(hlog.hangups, 1);
	fixture_teardown(&fx);
}

KTEST(tty_jobctrl, hangup_with_a_console_file_open_closes_instead)
{
	static fixture fx;
	fixture_setup(&fx, 0, 3, true);
	KTEST_ASSERT(fx.tty.ldisc != nullptr);

	tty_hangup_now(&fx.tty, 0);
	KTEST_EXPECT(fx.files[0].ops == &console_file_ops);
	KTEST_EXPECT(fx.files[1].ops == &tty_hung_up_file_ops);
	KTEST_EXPECT(fx.files[2].ops == &tty_hung_up_file_ops);
	KTEST_EXPECT_EQ(hlog.hangups, 0);
	KTEST_EXPECT_EQ(hlog.closes, 2);
	// Not fresh: the same discipline again, reopened, settings kept.
	KTEST_EXPECT(fx.tty.ldisc && fx.tty.ldisc->ops == &reopened_ops);
	KTEST_EXPECT_EQ(hlog.disc_opens, 2);
	KTEST_EXPECT_EQ(hlog.disc_closes, 1);
	KTEST_EXPECT_EQ(fx.tty.termios.c_lflag, 0u);
	KTEST_EXPECT_EQ(fx.tty.termios.c_line, num_reopened);
	fixture_teardown(&fx);
}

} // namespace kernel
