// Loads a word from an address no area covers. The kernel has no signals yet, so what the
// fault path makes of it is observed by the runner from the outside.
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
