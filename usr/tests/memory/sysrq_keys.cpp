// The SysRq keys "j" and "p" written to /proc/sysrq-trigger: "j" thaws every frozen file
// system from a work item and reports when it is done; "p" shows the registers of an
// interrupted frame, and a write to the file interrupts nothing, so it shows none.
#include <uapi/errno.h>
#include <usr/check.h>
#include <usr/process.h>
#include <usr/program.h>
#include <usr/syscalls.h>
#include <usr/text.h>

using namespace kernel;
using namespace usr;

namespace {

constexpr char proc_root[] = "/proc-sysrq_keys";
constexpr char trigger[] = "/proc-sysrq_keys/sysrq-trigger";

char kernel_log[16384];

const char *
log_read()
{
	const long n = sys_syslog(3, kernel_log, sizeof kernel_log - 1);
	kernel_log[n > 0 ? n : 0] = '\0';
	return kernel_log;
}

// Whether needle shows up in the log within a second of the board's time.
bool
logged_soon(const char *needle)
{
	for (int i = 0; i < 20; i++) {
		if (text_find(log_read(), needle))
			return true;
		sleep_ms(50);
	}
	return false;
}

void
j_thaws_from_a_work_item()
{
	(void)sys_syslog(5, 0, 0);
	check_eq("j_accepted", write_file(trigger, "j"), 1);
	check("j_message", logged_soon("SysRq : Emergency Thaw of all frozen filesystems\n"));
	check("thaw_completes", logged_soon("Emergency Thaw complete\n"));
}

void
p_from_the_file_shows_no_frame()
{
	(void)sys_syslog(5, 0, 0);
	check_eq("p_accepted", write_file(trigger, "p"), 1);
	check("p_message", logged_soon("SysRq : Show Regs\n"));
	check("no_frame_shown", !text_find(log_read(), "epc   :"));
}

} // namespace

int
main()
{
	(void)sys_mkdir(proc_root, 0755);
	const long mounted = sys_mount("proc", proc_root, "proc", 0, nullptr);
	check_eq("mount_proc", mounted, 0);
	if (mounted == 0) {
		j_thaws_from_a_work_item();
		p_from_the_file_shows_no_frame();
		(void)sys_umount(proc_root);
	}
	(void)sys_rmdir(proc_root);
	return check_summary();
}
