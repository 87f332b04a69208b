// Line disciplines on a fixture terminal: the registry's number range and its use counts,
// a change to the current number that touches nothing, a change to a discipline whose open
// fails that puts the old one back (open) and returns the error, a change that tells the
// driver, halting that hides the discipline from non-waiting users, and the final release.
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <kernel/tty/tty.h>
#include <kernel/tty/tty_ldisc.h>
#include <lib/err.h>

#include "../tty_fixture_terminal.h"

namespace kernel {

namespace {

// Fixture disciplines: numbers 25 to 27; "bad" refuses to open.
constexpr int num_good = 25, num_other = 26, num_bad = 27;

struct disc_counts {
	int opens, closes;
} good_counts, other_counts, bad_counts;

int good_open(tty_struct *) { good_counts.opens++; return 0; }
void good_close(tty_struct *) { good_counts.closes++; }
int other_open(tty_struct *) { other_counts.opens++; return 0; }
void other_close(tty_struct *) { other_counts.closes++; }
int bad_open(tty_struct *) { bad_counts.opens++; return -ENOSPC; }
void bad_close(tty_struct *) { bad_counts.closes++; }

line_discipline_ops good_ops = {.magic = TTY_LDISC_MAGIC, .name = "good",
				.open = good_open, .close = good_close};
line_discipline_ops other_ops = {.magic = TTY_LDISC_MAGIC, .name = "other",
				 .open = other_open, .close = other_close};
line_discipline_ops bad_ops = {.magic = TTY_LDISC_MAGIC, .name = "bad",
			       .open = bad_open, .close = bad_close};

int ldisc_changed_calls;
void fixture_ldisc_changed(tty_struct *) { ldisc_changed_calls++; }
const tty_driver_operations fixture_ops = {.ldisc_changed = fixture_ldisc_changed};

void
register_fixtures()
{
	good_counts = other_counts = bad_counts = {};
	ldisc_changed_calls = 0;
	(void)tty_register_ldisc(num_good, &good_ops);
	(void)tty_register_ldisc(num_other, &other_ops);
	(void)tty_register_ldisc(num_bad, &bad_ops);
}

} // namespace

KTEST(tty_ldisc, registry_checks_numbers_and_keeps_tables_in_use)
{
	static line_discipline_ops ops = {.magic = TTY_LDISC_MAGIC, .name = "edge"};
	KTEST_EXPECT_EQ(tty_register_ldisc(30, &ops), -EINVAL);
	KTEST_EXPECT_EQ(tty_register_ldisc(-1, &ops), -EINVAL);
	KTEST_EXPECT_EQ(tty_unregister_ldisc(30), -EINVAL);
	KTEST_EXPECT_EQ(tty_register_ldisc(29, &ops), 0);
	KTEST_EXPECT_EQ(ops.num, 29);

	line_discipline_ops *got = ldisc_ops_get(29);
	KTEST_EXPECT(got == &ops);
	KTEST_EXPECT_EQ(ops.refcount, 1);
	KTEST_EXPECT_EQ(tty_unregister_ldisc(29), -EBUSY);
	ldisc_ops_put(got);
	KTEST_EXPECT_EQ(tty_unregister_ldisc(29), 0);
	KTEST_EXPECT_EQ(PTR_ERR(ldisc_ops_get(29)), -EINVAL);
	KTEST_EXPECT_EQ(PTR_ERR(ldisc_ops_get(30)), -EINVAL);
}

KTEST(tty_ldisc, change_restores_the_old_discipline_when_the_new_one_fails_to_open)
{
	static tty_struct tty;
	fixture_terminal_init(&tty, &fixture_ops);
	register_fixtures();
	ldisc_instance *ld = ldisc_instance_new(&tty, num_good);
	KTEST_ASSERT(!IS_ERR(ld));
	tty.ldisc = ld;
	KTEST_EXPECT_EQ(ldisc_setup_pair(&tty, nullptr), 0);
	KTEST_EXPECT_EQ(good_counts.opens, 1);

	// The current number: nothing is closed or opened again.
	KTEST_EXPECT_EQ(tty_change_ldisc(&tty, num_good), 0);
	KTEST_EXPECT_EQ(good_counts.opens, 1);
	KTEST_EXPECT_EQ(good_counts.closes, 0);
	KTEST_EXPECT_EQ(tty_change_ldisc(&tty, NR_LDISCS), -EINVAL);

	// A discipline that will not open: the old one is back, open, and the error returned.
	KTEST_EXPECT_EQ(tty_change_ldisc(&tty, num_bad), -ENOSPC);
	KTEST_EXPECT_EQ(bad_counts.opens, 1);
	KTEST_EXPECT_EQ(bad_counts.closes, 0);
	KTEST_EXPECT(tty.ldisc && tty.ldisc->ops == &good_ops);
	KTEST_EXPECT_EQ(good_counts.closes, 1);
	KTEST_EXPECT_EQ(good_counts.opens, 2);
	KTEST_EXPECT(tty_flag_test(&tty, TTYF_LDISC_OPEN));
	KTEST_EXPECT_EQ(tty.termios.c_line, num_good);
	KTEST_EXPECT_EQ(bad_ops.refcount, 0);
	KTEST_EXPECT_EQ(good_ops.refcount, 1);
	KTEST_EXPECT_EQ(ldisc_changed_calls, 0);
	KTEST_EXPECT(!tty_flag_test(&tty, TTYF_LDISC_HALTED));

	// A working change tells the driver and drops the old table.
	KTEST_EXPECT_EQ(tty_change_ldisc(&tty, num_other), 0);
	KTEST_EXPECT(tty.ldisc->ops == &other_ops);
	KTEST_EXPECT_EQ(tty.termios.c_line, num_other);
	KTEST_EXPECT_EQ(ldisc_changed_calls, 1);
	KTEST_EXPECT_EQ(good_ops.refcount, 0);
	KTEST_EXPECT_EQ(tty_unregister_ldisc(num_other), -EBUSY);

	// Halted: users that may not wait get nothing; resumed: the discipline again.
	KTEST_EXPECT_EQ(ldisc_halt_pair(&tty, nullptr, 1), 0);
	KTEST_EXPECT(tty_flag_test(&tty, TTYF_LDISC_HALTED));
	KTEST_EXPECT(tty_ldisc_ref(&tty) == nullptr);
	KTEST_EXPECT_EQ(ldisc_halt_pair(&tty, nullptr, 1), -EBUSY);
	ldisc_resume_pair(&tty, nullptr);
	ld = tty_ldisc_ref(&tty);
	KTEST_EXPECT(ld == tty.ldisc);
	if (ld)
		tty_ldisc_deref(ld);

	// A hang-up that is running or done makes a change fail without touching anything.
	tty_flag_set(&tty, TTYF_HUNG_UP);
	KTEST_EXPECT_EQ(tty_change_ldisc(&tty, num_good), -EIO);
	KTEST_EXPECT(tty.ldisc->ops == &other_ops);
	KTEST_EXPECT_EQ(good_ops.refcount, 0);
	tty_flag_clear(&tty, TTYF_HUNG_UP);

	// Final release: closed, freed, c_line back to 0.
	ldisc_release_pair(&tty, nullptr);
	KTEST_EXPECT(tty.ldisc == nullptr);
	KTEST_EXPECT_EQ(other_counts.closes, 1);
	KTEST_EXPECT_EQ(tty.termios.c_line, 0);
	KTEST_EXPECT_EQ(atomic_read(&tty.ldisc_sem.count), 0);
	KTEST_EXPECT_EQ(tty_unregister_ldisc(num_good), 0);
	KTEST_EXPECT_EQ(tty_unregister_ldisc(num_other), 0);
	KTEST_EXPECT_EQ(tty_unregister_ldisc(num_bad), 0);
}

} // namespace kernel
