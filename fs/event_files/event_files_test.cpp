// Event files from the outside: the event_files program runs as a process of its own and
// must report every case passed.
#include <kernel/ktest.h>
#include <ktest/user_program_check.h>

extern "C" const kernel::u8 user_program_event_files[], user_program_event_files_end[];

namespace kernel {

KTEST(event_files, the_event_files_program_passes)
{
	(void)user_program_expect_passes(ktest_self, user_program_event_files,
					 user_program_event_files_end, 600);
}

} // namespace kernel
