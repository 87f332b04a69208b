// The shortest first program: it restarts the board at once, so that a boot that runs it
// measures the way from reset to the first user program.
#include <uapi/reboot.h>
#include <usr/program.h>
#include <usr/syscalls.h>

using namespace kernel;

int
main()
{
	return int(sys_reboot(REBOOT_MAGIC1, REBOOT_MAGIC2, REBOOT_CMD_RESTART, 0));
}
