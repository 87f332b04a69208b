// Clock adjustment as a time daemon sees it through adjtimex: the unsynchronised state at
// boot, the frequency and tick written and read back, the single-shot offset reporting what
// is left of it, the tick range, and the refusals for a caller without the right to set the
// time and for a record the kernel cannot reach.
#include <uapi/errno.h>
#include <kernel/types.h>
#include <uapi/timex.h>
#include <usr/check.h>
#include <usr/program.h>
#include <usr/syscalls.h>

using namespace kernel;
using namespace usr;

namespace {

long
adjust(timex *t)
{
	return sys_adjtimex(t);
}

void
reading_and_writing()
{
	timex t = {};
	check_eq("an_unsynchronised_clock_reports_time_error", adjust(&t), TIME_ERROR);
	check("the_status_says_unsynchronised", t.status & STA_UNSYNC);
	check_eq("a_tick_is_10000_microseconds", t.tick, 10000);

	t = {};
	t.modes = ADJ_FREQUENCY;
	t.freq = 10 << 16;	// 10 ppm
	(void)adjust(&t);
	t = {};
	(void)adjust(&t);
	check_eq("the_frequency_reads_back", t.freq, 10 << 16);
	t = {};
	t.modes = ADJ_FREQUENCY;
	(void)adjust(&t);

	t = {};
	t.modes = ADJ_TICK;
	t.tick = 8999;
	check_eq("a_tick_below_the_range_is_einval", adjust(&t), -EINVAL);
	t.tick = 11001;
	check_eq("a_tick_above_the_range_is_einval", adjust(&t), -EINVAL);
	t.tick = 10001;
	check("a_tick_in_the_range_is_taken", adjust(&t) >= 0);
	t = {};
	(void)adjust(&t);
	check_eq("and_reads_back", t.tick, 10001);
	t = {};
	t.modes = ADJ_TICK;
	t.tick = 10000;
	(void)adjust(&t);

	// A single-shot offset is slewed away at 500 ppm: 20 ms take 40 s, so nearly all of
	// it is still left when asked again at once.
	t = {};
	t.modes = ADJ_OFFSET_SINGLESHOT;
	t.offset = 20000;
	(void)adjust(&t);
	t = {};
	t.modes = ADJ_OFFSET_SS_READ;
	(void)adjust(&t);
	check("the_offset_left_is_reported", t.offset > 19000 && t.offset <= 20000);
	t = {};
	t.modes = ADJ_OFFSET_SINGLESHOT;
	(void)adjust(&t);

	check_eq("an_unmapped_record_is_efault", sys_adjtimex(reinterpret_cast<void *>(0x10000000)),
		 -EFAULT);
}

// An ordinary user may read the state but change nothing.
void
without_the_right_to_set_the_time()
{
	const long child = sys_fork();
	if (child == 0) {
		int failed = 0;
		if (sys_setresuid(1000, 1000, 1000) != 0)
			failed = 1;
		timex t = {};
		if (adjust(&t) != TIME_ERROR)
			failed = 1;
		t.modes = ADJ_FREQUENCY;
		if (adjust(&t) != -EPERM)
			failed = 1;
		sys_exit(failed);
	}
	int status = -1;
	(void)sys_wait4(child, &status, 0, 0);
	check_eq("an_ordinary_user_reads_but_may_not_change", status, 0);
}

} // namespace

int
main()
{
	reading_and_writing();
	without_the_right_to_set_the_time();
	return check_summary();
}
