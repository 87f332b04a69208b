// System calls as a program sees them: the time calls, the o32 error convention, bad
// pointers, and anonymous memory from brk and mmap, touched page by page. One line per case
// and the closing count; the exit status is the number of failed cases.
#include <uapi/errno.h>
#include <uapi/sysctl.h>
#include <uapi/time.h>
#include <usr/program.h>
#include <usr/check.h>
#include <usr/print.h>
#include <usr/syscalls.h>
#include <usr/text.h>

using namespace kernel;
using namespace usr;

namespace {

constexpr long page = 4096;
constexpr long prot_rw = 0x3;
constexpr long map_anon_private = 0x802;
// Nothing is mapped here, and kernel memory is never a user address.
const auto unmapped = reinterpret_cast<void *>(0x10000000);
const auto kernel_address = reinterpret_cast<void *>(0x80001000);

void
time_calls()
{
	s32 stored = -1;
	const long now = sys_time(&stored);
	check("time_returns_and_stores_the_seconds", now >= 0 && now == stored);

	timeval tv = {-1, -1};
	check_eq("gettimeofday_succeeds", sys_gettimeofday(&tv, 0), 0);
	check("gettimeofday_agrees_with_time",
	      tv.tv_usec >= 0 && tv.tv_usec < 1000000 && tv.tv_sec - now >= 0 && tv.tv_sec - now <= 1);

	timespec a = {-1, -1}, b = {-1, -1};
	check("clock_gettime_monotonic_never_goes_back",
	      sys_clock_gettime(CLOCK_MONOTONIC, &a) == 0 && sys_clock_gettime(CLOCK_MONOTONIC, &b) == 0 &&
		      a.tv_nsec >= 0 && a.tv_nsec < 1000000000 &&
		      (b.tv_sec > a.tv_sec || (b.tv_sec == a.tv_sec && b.tv_nsec >= a.tv_nsec)));
	timespec res = {-1, -1};
	check("clock_getres_is_at_most_a_tick",
	      sys_clock_getres(CLOCK_MONOTONIC, &res) == 0 && res.tv_sec == 0 && res.tv_nsec > 0 &&
		      res.tv_nsec <= 10000000);
}

// Calls that must fail (or succeed) with one exact result; each is made as the table is
// built, in order.
void
error_results()
{
	timespec ts = {0, 0};
	const timespec too_many_ns = {0, 1000000000}, negative = {-1, 0};
	const struct {
		const char *name;
		long got, want;
	} cases[] = {
		{"clock_gettime_of_an_unknown_clock", sys_clock_gettime(99, &ts), -EINVAL},
		{"clock_gettime_to_an_unmapped_address", sys_clock_gettime(CLOCK_MONOTONIC, unmapped), -EFAULT},
		{"clock_gettime_to_kernel_memory", sys_clock_gettime(CLOCK_MONOTONIC, kernel_address), -EFAULT},
		{"clock_getres_without_a_result", sys_clock_getres(CLOCK_REALTIME, 0), 0},
		{"gettimeofday_to_an_unmapped_address", sys_gettimeofday(unmapped, 0), -EFAULT},
		{"time_to_an_unmapped_address", sys_time(unmapped), -EFAULT},
		{"nanosleep_of_a_billion_nanoseconds", sys_nanosleep(&too_many_ns, 0), -EINVAL},
		{"nanosleep_of_negative_seconds", sys_nanosleep(&negative, 0), -EINVAL},
		{"nanosleep_from_an_unmapped_address", sys_nanosleep(unmapped, 0), -EFAULT},
		{"write_from_an_unmapped_address", sys_write(1, unmapped, 4), -EFAULT},
		{"write_to_a_closed_descriptor", sys_write(7, "x", 1), -EBADF},
		{"write_of_nothing", sys_write(1, "", 0), 0},
		{"mmap_without_a_mapping_type", sys_mmap(0, page, prot_rw, 0x800, -1, 0), -EINVAL},
		{"mmap_offset_from_the_stack_must_be_aligned", sys_mmap(0, page, prot_rw, map_anon_private, -1, 4097), -EINVAL},
		{"munmap_of_an_unaligned_address", sys_munmap(0x10000800, page), -EINVAL},
	};
	for (const auto &c : cases)
		check_eq(c.name, c.got, c.want);
}

// The convention itself: v0 and a3 as the kernel left them.
void
raw_results()
{
	const struct {
		const char *name;
		u32 number, arg0;
		u32 v0, a3;
	} cases[] = {
		{"number_above_the_table_is_enosys", 4356, 0, ENOSYS, 1},
		{"number_below_the_table_is_enosys", 3999, 0, ENOSYS, 1},
		{"slot_without_a_call_is_enosys", __NR_break, 0, ENOSYS, 1},
		{"success_clears_a3", __NR_clock_getres, CLOCK_MONOTONIC, 0, 0},
		{"error_sets_a3_and_a_positive_number", __NR_clock_getres, 99, EINVAL, 1},
		{"indirect_call_of_itself_is_enosys", __NR_syscall, __NR_syscall, ENOSYS, 1},
	};
	for (const auto &c : cases) {
		raw_call call = {c.number, {c.arg0}, 0xdead, 0, 0xdead};
		sys_call_raw(&call);
		const bool ok = call.v0 == c.v0 && call.a3 == c.a3;
		check(c.name, ok, "v0 or a3 differ");
		if (!ok)
			print("  v0 %u a3 %u, expected v0 %u a3 %u\n", call.v0, call.a3, c.v0, c.a3);
	}
	// The indirect call makes the call its first argument names.
	raw_call call = {__NR_syscall, {__NR_clock_getres, CLOCK_MONOTONIC}, 0xdead, 0, 0xdead};
	sys_call_raw(&call);
	check("indirect_call_makes_the_named_call", call.v0 == 0 && call.a3 == 0);
}

// Every page reads as zero first, then keeps what was written to it.
bool
pages_work(u32 start, long length)
{
	volatile u32 *words = reinterpret_cast<volatile u32 *>(start);
	const long count = length / 4;
	for (long i = 0; i < count; i += 256)
		if (words[i] != 0)
			return false;
	for (long i = 0; i < count; i += 256)
		words[i] = start + u32(i);
	for (long i = 0; i < count; i += 256)
		if (words[i] != start + u32(i))
			return false;
	return true;
}

void
anonymous_memory()
{
	const long base = sys_brk(0);
	check("brk_starts_page_aligned_above_the_program", base > 0x400000 && base % page == 0);
	check_eq("brk_grows_to_the_asked_break", sys_brk(base + 3 * page), base + 3 * page);
	check("brk_pages_are_zeroed_and_writable", pages_work(u32(base), 3 * page));
	check_eq("brk_shrinks_back", sys_brk(base), base);
	check_eq("brk_below_its_start_is_refused", sys_brk(0x1000), base);

	const long mapped = sys_mmap(0, 3 * page, prot_rw, map_anon_private, -1, 0);
	check("mmap_gives_a_page_aligned_user_address",
	      mapped > 0 && mapped % page == 0 && u32(mapped) < 0x80000000);
	check("mmap_pages_are_zeroed_and_writable", mapped > 0 && pages_work(u32(mapped), 3 * page));
	check_eq("munmap_of_the_mapping", sys_munmap(mapped, 3 * page), 0);

	const long mapped2 = sys_mmap2(0, 2 * page, prot_rw, map_anon_private, -1, 0);
	check("mmap2_pages_are_zeroed_and_writable", mapped2 > 0 && pages_work(u32(mapped2), 2 * page));
	check_eq("munmap_of_the_mmap2_mapping", sys_munmap(mapped2, 2 * page), 0);
}

// The binary sysctl call is not served: its argument record is still checked, and each
// distinct name is reported in the log once.
void
binary_sysctl()
{
	s32 version_name[2] = {1, 4}, other_name[3] = {1, 99, 7};
	u32 old_length = 5;
	char old_value[8];
	sysctl_args args = {u32(uintptr_t(version_name)), 2, 0, 0, 0, 0, {}};
	check_eq("sysctl_of_kernel_version_is_enosys", sys__sysctl(&args), -ENOSYS);
	args.nlen = 11;
	check_eq("sysctl_of_a_name_of_11_numbers_is_enotdir", sys__sysctl(&args), -ENOTDIR);
	args.nlen = -1;
	check_eq("sysctl_of_a_negative_name_length_is_enotdir", sys__sysctl(&args), -ENOTDIR);
	args.nlen = 2;
	args.oldval = u32(uintptr_t(old_value));
	check_eq("sysctl_old_value_without_its_length_is_efault", sys__sysctl(&args), -EFAULT);
	args.oldlenp = u32(uintptr_t(&old_length));
	args.name = u32(uintptr_t(other_name));
	args.nlen = 3;
	check_eq("sysctl_of_another_name_is_enosys", sys__sysctl(&args), -ENOSYS);
	check_eq("sysctl_keeps_the_old_length", old_length, 5u);
	check_eq("sysctl_of_an_unmapped_record_is_efault", sys__sysctl(unmapped), -EFAULT);
	static char log[16384];
	const long n = sys_syslog(3, log, sizeof log - 1);
	log[n > 0 ? n : 0] = '\0';
	check("sysctl_names_its_caller_in_the_log",
	      text_find(log, "used the deprecated sysctl system call with 1.99.7.") != nullptr);
	check("sysctl_of_kernel_version_is_not_reported",
	      text_find(log, "system call with 1.4.") == nullptr);
}

} // namespace

int
main()
{
	time_calls();
	error_results();
	raw_results();
	binary_sysctl();
	anonymous_memory();
	return check_summary();
}
