// A program that dies of SIGSEGV in a function of its own (crash_here), storing a known word
// to an unmapped address, so that a core shows where it stopped and with which registers.
#include <usr/program.h>

namespace {

constexpr unsigned long bad_address = 0x10;	// below the lowest mappable address

} // namespace

extern "C" __attribute__((noinline)) void
crash_here(unsigned long value)
{
	*reinterpret_cast<volatile unsigned long *>(bad_address) = value;
}

int
main()
{
	crash_here(0x12345678);
	return 0;
}
