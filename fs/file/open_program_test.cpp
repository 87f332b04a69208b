// The open and attribute programs of usr/ as user processes: each builds its fixture tree
// under a directory of its own in "/" and must report every case passed.
#include <kernel/ktest.h>
#include <ktest/user_program_runner.h>

extern "C" const kernel::u8 user_program_open_paths[], user_program_open_paths_end[];
extern "C" const kernel::u8 user_program_file_attributes[], user_program_file_attributes_end[];

namespace kernel {

namespace {

// Ticks of 2 million instructions each: far more than the programs need.
constexpr u32 watchdog_ticks = 300;

void
program_passes(ktest_result *ktest_self, const u8 *start, const u8 *end, const char *sample_case)
{
	const u32 mark = ktest_log_mark();
	user_run run = {};
	KTEST_EXPECT_EQ(user_program_run(start, u32(end - start), watchdog_ticks, &run), 0);
	KTEST_EXPECT(run.exited);
	KTEST_EXPECT_EQ(run.status, 0);
	KTEST_EXPECT(ktest_logged_since(mark, " passed, 0 failed"));
	KTEST_EXPECT(ktest_logged_since(mark, sample_case));
}

} // namespace

KTEST(open_program, open_paths_passes_every_case)
{
	program_passes(ktest_self, user_program_open_paths, user_program_open_paths_end,
		       "ok rename_a_directory_over_an_empty_one");
}

KTEST(open_program, file_attributes_passes_every_case)
{
	program_passes(ktest_self, user_program_file_attributes, user_program_file_attributes_end,
		       "ok explicit_times_on_a_foreign_file");
}

} // namespace kernel
