// What the start routine leaves behind: the command line's copies in boot memory (outside
// the image, 32-byte aligned, the saved one still reading as the line start-up printed) and
// the boot processor in every processor mask.
#include <kernel/cpumask.h>
#include <kernel/init/init.h>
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

KTEST(start_up, the_boot_processor_is_in_every_mask)
{
	const unsigned long masks[] = {cpu_possible_bits, cpu_present_bits, cpu_online_bits,
				       cpu_active_bits};
	for (unsigned long mask : masks)
		KTEST_EXPECT_EQ(mask & 1, 1ul);
}

} // namespace kernel
