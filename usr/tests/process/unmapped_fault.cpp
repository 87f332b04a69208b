// Loads a word from an address no area covers: the fault's SIGSEGV ends the program, which
// the runner observes from the outside.
#include <kernel/types.h>
#include <usr/program.h>
#include <usr/print.h>

int
main()
{
	usr::print("loading from an unmapped address\n");
	usr::print_flush();
	return int(*reinterpret_cast<volatile kernel::u32 *>(0x10000000));
}
