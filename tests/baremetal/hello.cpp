// The smallest program: a greeting on the console, then a clean exit.
#include "console.h"

// Called by the start code; C linkage because a freestanding main is an ordinary function.
extern "C" int
main()
{
	console_puts("Hello from the board\n");
	return 0;
}
