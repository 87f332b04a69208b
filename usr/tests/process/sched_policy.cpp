// The scheduling-policy calls as a program sees them: priority ranges, policies with the
// reset-on-fork flag, the round-robin interval, the attribute record's size rules, deadline
// parameters and admission, affinity and nice. It starts as root, then drops to uid 1000
// with no real-time priority and nice 0 as its best, and checks what it no longer may. One
// line per case and the closing count; the exit status is the number of failed cases.
#include <uapi/errno.h>
#include <uapi/resource.h>
#include <uapi/sched.h>
#include <uapi/sched_attr.h>
#include <uapi/time.h>
#include <usr/check.h>
#include <usr/print.h>
#include <usr/program.h>
#include <usr/syscalls.h>

using namespace kernel;
using namespace usr;

namespace {

// The address is non-null on purpose: policies() expects -EINVAL for a null record but -EFAULT for
// this one, so the two cases stay apart.
const auto unmapped = reinterpret_cast<void *>(0x10000000);

// Takes microseconds and stores nanoseconds, so deadline(60000, 100000) asks for 60000000 ns in
// every 100000000 ns, a share of 0.6. sched_period stays 0, which the kernel reads as equal to the
// deadline; attribute_records() sees 100000000 come back.
sched_attr
deadline(u64 runtime_us, u64 period_us)
{
	sched_attr a = {};
	a.size = sizeof a;
	a.sched_policy = SCHED_DEADLINE;
	a.sched_runtime = runtime_us * 1000;
	a.sched_deadline = period_us * 1000;
	return a;
}

void
ranges()
{
	check_eq("max_of_fifo_is_99", sys_sched_get_priority_max(SCHED_FIFO), 99);
	check_eq("min_of_rr_is_1", sys_sched_get_priority_min(SCHED_RR), 1);
	check_eq("max_of_normal_is_0", sys_sched_get_priority_max(SCHED_NORMAL), 0);
	check_eq("max_of_the_unassigned_policy_4_is_einval", sys_sched_get_priority_max(4), -EINVAL);
}

// Pid 0 names the calling process, so each accepted call changes this program's own policy. It
// must end at SCHED_NORMAL, because attribute_records() expects to read that policy.
void
policies()
{
	sched_param p = {0};
	check_eq("fifo_without_a_priority_is_einval", sys_sched_setscheduler(0, SCHED_FIFO, &p), -EINVAL);
	check_eq("a_negative_policy_is_einval", sys_sched_setscheduler(0, -1, &p), -EINVAL);
	check_eq("a_missing_record_is_einval", sys_sched_setscheduler(0, SCHED_NORMAL, 0), -EINVAL);
	check_eq("an_unmapped_record_is_efault", sys_sched_setscheduler(0, SCHED_NORMAL, unmapped), -EFAULT);
	check_eq("an_unknown_pid_is_esrch", sys_sched_getscheduler(77777), -ESRCH);

	p.sched_priority = 50;
	check_eq("fifo_50_with_reset_on_fork", sys_sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &p),
		 0);
	check_eq("getscheduler_shows_the_flag", sys_sched_getscheduler(0), SCHED_FIFO | SCHED_RESET_ON_FORK);
	sched_param got = {};
	check_eq("getparam_succeeds", sys_sched_getparam(0, &got), 0);
	check_eq("getparam_reads_50", got.sched_priority, 50);
	// Starting from nonzero values shows that the zeros checked below were written by the call.
	timespec ts = {9, 9};
	check_eq("rr_interval_of_fifo", sys_sched_rr_get_interval(0, &ts), 0);
	check("fifo_has_no_slice", ts.tv_sec == 0 && ts.tv_nsec == 0);

	p.sched_priority = 10;
	check_eq("rr_10", sys_sched_setscheduler(0, SCHED_RR, &p), 0);
	check_eq("rr_interval_succeeds", sys_sched_rr_get_interval(0, &ts), 0);
	check("the_slice_is_100_ms", ts.tv_sec == 0 && ts.tv_nsec == 100000000);
	check_eq("rr_interval_to_an_unmapped_record", sys_sched_rr_get_interval(0, unmapped), -EFAULT);
	p.sched_priority = 0;
	check_eq("back_to_normal", sys_sched_setscheduler(0, SCHED_NORMAL, &p), 0);
	check_eq("normal_again", sys_sched_getscheduler(0), SCHED_NORMAL);
}

void
attribute_records()
{
	// The 8 spare bytes keep the later size of 56 (48 + 8) inside the object, so the tail the
	// kernel inspects is memory the test controls.
	struct {
		sched_attr attr;
		u8 extra[8];
	} rec = {};
	rec.attr.size = 0;
	rec.attr.sched_nice = 5;
	check_eq("size_0_is_read_as_48", sys_sched_setattr(0, &rec, 0), 0);
	sched_attr out = {};
	check_eq("getattr_succeeds", sys_sched_getattr(0, &out, sizeof out, 0), 0);
	check("getattr_reads_nice_5", out.size == 48 && out.sched_policy == SCHED_NORMAL && out.sched_nice == 5);
	rec.attr.size = 56;
	// Sets the last byte of the tail, offset 55, so the kernel must look through all of it to
	// refuse the record.
	rec.extra[7] = 0xff;
	check_eq("unknown_nonzero_tail_is_e2big", sys_sched_setattr(0, &rec, 0), -E2BIG);
	check_eq("the_kernel_size_is_written_back", rec.attr.size, 48);
	check_eq("getattr_with_a_short_size_is_einval", sys_sched_getattr(0, &out, 40, 0), -EINVAL);
	// The size is 48 again after the write-back, so the nonzero tail no longer counts and the
	// flags argument is what gets refused.
	check_eq("setattr_with_flags_is_einval", sys_sched_setattr(0, &rec, 1), -EINVAL);

	sched_attr bad = deadline(1, 10000);
	// Set directly because deadline() works in whole microseconds: 1 would give 1000 ns, not 1023.
	bad.sched_runtime = 1023;
	check_eq("a_runtime_of_1023_ns_is_einval", sys_sched_setattr(0, &bad, 0), -EINVAL);
	bad = deadline(1000, 10000);
	bad.sched_deadline = 0;
	check_eq("a_deadline_of_0_is_einval", sys_sched_setattr(0, &bad, 0), -EINVAL);
	bad = deadline(1000, 10000);
	// 5000000 ns lies under the 10000000 ns deadline that deadline() filled in.
	bad.sched_period = 5000000;
	check_eq("a_period_below_the_deadline_is_einval", sys_sched_setattr(0, &bad, 0), -EINVAL);

	sched_attr dl = deadline(60000, 100000);
	check_eq("a_reservation_of_0_6_is_admitted", sys_sched_setattr(0, &dl, 0), 0);
	check_eq("getattr_of_the_deadline_task", sys_sched_getattr(0, &out, sizeof out, 0), 0);
	check("getattr_reads_the_reservation", out.sched_policy == SCHED_DEADLINE &&
						      out.sched_runtime == 60000000 &&
						      out.sched_period == 100000000);
	sched_attr more = deadline(96000, 100000);
	check_eq("growing_to_0_96_is_ebusy", sys_sched_setattr(0, &more, 0), -EBUSY);
	// The new reservation replaces the old one instead of adding to it: 0.6 + 0.9 would be 1.5,
	// yet 0.9 is admitted. The refused 0.96 left the 0.6 in place.
	sched_attr less = deadline(90000, 100000);
	check_eq("growing_to_0_9_is_admitted", sys_sched_setattr(0, &less, 0), 0);
	// A zeroed record means SCHED_NORMAL with nice 0, which gives back the reservation before the
	// nice tests.
	sched_attr normal = {};
	normal.size = sizeof normal;
	check_eq("leaving_the_deadline_policy", sys_sched_setattr(0, &normal, 0), 0);
}

void
affinity_and_nice()
{
	// The second word is a guard: an 8-byte buffer is offered, but 4 bytes are to be written, so
	// the pattern must survive.
	u32 mask[2] = {0, 0xaaaaaaaa};
	check_eq("getaffinity_of_2_bytes_is_einval", sys_sched_getaffinity(0, 2, mask), -EINVAL);
	check_eq("getaffinity_of_8_bytes_returns_4", sys_sched_getaffinity(0, 8, mask), 4);
	check("the_mask_is_processor_0", mask[0] == 1 && mask[1] == 0xaaaaaaaa);
	u32 none = 2;
	check_eq("a_mask_without_processor_0_is_einval", sys_sched_setaffinity(0, 4, &none), -EINVAL);
	check_eq("setaffinity_of_processor_0", sys_sched_setaffinity(0, 4, mask), 0);

	check_eq("nice_100", sys_nice(100), 0);
	sched_attr out = {};
	(void)sys_sched_getattr(0, &out, sizeof out, 0);
	check_eq("nice_is_clamped_to_19", out.sched_nice, 19);
	// The argument is an increment, so 19 - 19 gives 0. Lowering nice needs privilege, so this
	// runs before as_user().
	check_eq("nice_minus_19_as_root", sys_nice(-19), 0);
	(void)sys_sched_getattr(0, &out, sizeof out, 0);
	check_eq("nice_is_0_again", out.sched_nice, 0);
}

void
as_user()
{
	// The best nice value allowed is 20 minus the limit, so 20 permits 0, while -5 would need 25.
	rlimit no_rt = {0, 0}, nice_0 = {20, 20};
	check_eq("rtprio_limit_0", sys_setrlimit(RLIMIT_RTPRIO, &no_rt), 0);
	check_eq("nice_limit_20", sys_setrlimit(RLIMIT_NICE, &nice_0), 0);
	// Real, effective and saved ids all change, so root cannot be regained and nothing that needs
	// it may follow.
	check_eq("setresuid_1000", sys_setresuid(1000, 1000, 1000), 0);

	sched_param p = {50};
	check_eq("fifo_without_a_limit_is_eperm", sys_sched_setscheduler(0, SCHED_FIFO, &p), -EPERM);
	check_eq("nice_minus_5_is_eperm", sys_nice(-5), -EPERM);
	check_eq("nice_5_is_allowed", sys_nice(5), 0);
	// A share of 0.1 is a valid request that would fit, so the refusal comes from missing
	// privilege and not from the parameters or admission.
	sched_attr dl = deadline(1000, 10000);
	check_eq("deadline_is_eperm", sys_sched_setattr(0, &dl, 0), -EPERM);
	u32 mask = 1;
	check_eq("affinity_of_a_root_process_is_eperm", sys_sched_setaffinity(1, 4, &mask), -EPERM);
	check_eq("getscheduler_of_another_process", sys_sched_getscheduler(1), SCHED_NORMAL);
}

} // namespace

int
main()
{
	// The functions share one process and its scheduling state. as_user() has to stay last, since
	// its drop of privilege is permanent.
	ranges();
	policies();
	attribute_records();
	affinity_and_nice();
	as_user();
	return check_summary();
}
