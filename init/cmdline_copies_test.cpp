// The command line's copies live in boot memory, outside the image, 32-byte aligned, and the
// saved one still reads as the line start-up printed after the option passes cut up theirs.
#include <kernel/init.h>
#include <kernel/ktest.h>
#include <lib/string.h>

extern "C" char _end[];

namespace kernel {

KTEST(start_up, command_line_copies_are_made_in_boot_memory)
{
	char *const copies[] = {cmdline_saved, cmdline_level_scratch, cmdline_options};
	for (char *copy : copies) {
		KTEST_EXPECT(copy != nullptr);
		KTEST_EXPECT(uintptr_t(copy) >= uintptr_t(_end));
		KTEST_EXPECT_EQ(uintptr_t(copy) & 31, 0u);
	}
	KTEST_EXPECT_STREQ(cmdline_saved, cmdline_boot);
	KTEST_EXPECT_EQ(strncmp(cmdline_options, "console=ttyS0", 13), 0);
}

} // namespace kernel
