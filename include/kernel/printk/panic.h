// The kernel's last-resort reporting: panic, the taint mask, the brackets around an oops
// report, and the settings of the boot options "oops", "crash_kexec_post_notifiers" and
// "reboot=" with the parameters "panic" and "pause_on_oops".
#pragma once

#include <kernel/printk/taint.h>
#include <kernel/types.h>
#include <lib/env.h>

namespace kernel {

struct atomic_notifier_head;

// Called by panic with action 0 and the panic message as data, before the log dumpers run;
// interrupts are off and callbacks must not sleep.
extern atomic_notifier_head panic_notifier_list;

// panic (declared with the library's environment, lib/env.h) prints the message, dumps the
// log, flushes the consoles and ends the board run with PANIC_EXIT_STATUS (after the "panic"
// countdown, or at once when it is negative).

// The status a panic ends the board run with. The board takes bits 8-15 of the software-reset
// write as its exit status; 80 (0x50, 'P') differs from every status the board program uses
// for its own failures (64-70, 124, 125) and from 0, a clean stop.
constexpr int PANIC_EXIT_STATUS = 80;

// The board's last act after a panic: on this board a software reset carrying status in bits
// 8-15, which ends an emulated run with that status. Returns only when the board cannot stop.
void board_panic_stop(int status);

// Parameter "panic": seconds until the restart after a panic; 0 stays halted, a negative
// value restarts at once (1).
extern int panic_reboot_seconds;
// Sysctl "panic_on_oops" and option "oops=panic": an oops report ends in panic (1).
extern int panic_on_oops;
// Parameter "pause_on_oops": seconds an oops report pauses (0).
extern int pause_on_oops;
// Called while the halted system waits after a panic, with the blink state; returns the
// milliseconds it spent. A driver may set it; panic installs one that does nothing.
extern long (*panic_blink_hook)(int state);

// Bracket the architecture's oops report: oops_begin turns lock debugging off and pauses,
// oops_end pauses, prints the end marker and runs the kernel-message dumpers.
void oops_begin();
void oops_end();
// "---[ end trace <id> ]---" at warning level with a fresh report id.
void print_oops_end_marker();
// The number printed by the end marker: random at first, then one more per marker.
extern u64 oops_report_id;
// Late init level: makes the first report id.
int oops_report_id_init();

// Taint bits beyond TAINT_USER (include/kernel/taint.h), with the letter each shows.
constexpr unsigned TAINT_FORCED_MODULE = 1;	// F
constexpr unsigned TAINT_CPU_OUT_OF_SPEC = 2;	// S
constexpr unsigned TAINT_FORCED_RMMOD = 3;	// R
constexpr unsigned TAINT_MACHINE_CHECK = 4;	// M
constexpr unsigned TAINT_BAD_PAGE = 5;		// B
constexpr unsigned TAINT_DIE = 7;		// D
constexpr unsigned TAINT_FIRMWARE_TABLE = 8;	// A
constexpr unsigned TAINT_WARN = 9;		// W
constexpr unsigned TAINT_STAGING = 10;		// C
constexpr unsigned TAINT_FIRMWARE_WORKAROUND = 11;	// I
constexpr unsigned TAINT_OOT_MODULE = 12;	// O
constexpr unsigned TAINT_UNSIGNED_MODULE = 13;	// E
constexpr unsigned TAINT_SOFTLOCKUP = 14;	// L

[[nodiscard]] bool test_taint(unsigned flag);
[[nodiscard]] unsigned long taint_mask_get();
// "Not tainted", or "Tainted: " and one letter or blank per flag; a static buffer.
const char *taint_string();

// Boot options. Early "oops" (value "panic" sets panic_on_oops): 0, -EINVAL without value.
[[nodiscard]] int oops_setup(char *value);
// Early "crash_kexec_post_notifiers": accepted, no effect (there is no crash kernel): 0.
int crash_kexec_post_notifiers_setup(char *value);
// "reboot=" (comma-separated items): returns 1 (taken), or a negative error for a CPU
// number that does not parse.
[[nodiscard]] int reboot_setup(char *value);

// What "reboot=" leaves for the restart code.
enum reboot_mode_value : int {
	REBOOT_COLD = 0,
	REBOOT_WARM = 1,
	REBOOT_HARD = 2,
	REBOOT_SOFT = 3,
	REBOOT_GPIO = 4,
};
extern reboot_mode_value reboot_mode;
extern int reboot_cpu;
extern char reboot_type;	// 'a' (default), 'b', 'e', 'k', 'p' or 't'
extern bool reboot_force;
extern bool reboot_default;	// no "reboot=" item was given

} // namespace kernel
