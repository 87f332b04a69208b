// Consoles: the drivers that show the kernel log, the list they are registered in, and the
// console lock whose release prints everything pending. The lock is a sleeping lock taken in
// process context; console_trylock may be used anywhere. The console list only changes under
// the console lock.
#pragma once

#include <kernel/types.h>

namespace kernel {

struct tty_driver;

// console::flags
enum : u16 {
	CON_REPLAY = 1,		// replay the log when registered
	CON_PREFERRED = 2,	// the preferred console device: the head of the list
	CON_ENABLED = 4,
	CON_BOOT = 8,		// a boot console, replaced by the first real one
};

// One console driver, filled by its driver and linked by register_console. Every operation
// may be null; write is called with interrupts disabled and must not sleep.
struct console {
	char name[16];		// NUL-terminated: "ttyS", "early"
	void (*write)(console *con, const char *text, unsigned length);
	int (*read)(console *con, char *buf, unsigned length);	// not called by the log
	tty_driver *(*device)(console *con, int *index);	// the console's tty and line
	void (*unblank)();
	int (*setup)(console *con, char *options);		// 0 when usable
	int (*early_setup)();					// before matching
	u16 flags;
	s16 index;		// the line; -1 for any line
	int cflag;		// the driver's own
	void *data;		// the driver's own
	console *next;
};

// One console= choice of the command line: name, line index, and the options text (a pointer
// into the command line) or null.
struct console_choice {
	char name[16];
	int index;
	char *options;
};
constexpr int CONSOLE_CHOICES_MAX = 8;

// The head of the console list; the preferred console device, when there is one, is first.
extern console *console_drivers;

// Registers con: enables it when it matches a console= choice (or, without choices, when
// it is the first usable console), links it, replays the log when asked and retires the boot
// consoles once a real preferred console is up. May sleep.
void register_console(console *con);
// 0, or 1 when con was not registered; con loses its enabled flag either way. May sleep.
[[nodiscard]] int unregister_console(console *con);
void console_stop(console *con);
void console_start(console *con);

// The console lock. console_lock sleeps until the lock is free; console_trylock returns 1
// when it took the lock (no rescheduling during output), else 0. console_unlock prints all
// pending records on the consoles, then releases.
void console_lock();
[[nodiscard]] int console_trylock();
void console_unlock();
// Yields the processor when the lock holder allowed rescheduling.
void console_conditional_schedule();

void console_unblank_all();
// Prints everything pending whether or not the console lock could be taken (panic).
void console_panic_flush();
// The tty of the first console whose device operation names one, or null. May sleep.
[[nodiscard]] tty_driver *console_get_tty_driver(int *index);

// Records a console= choice and selects it: 0, or -E2BIG when all eight entries are taken.
[[nodiscard]] int console_choice_add(const char *name, int index, char *options);

// Boot options; the option table calls these with the text after the option's name.
// "console=" (value: name with line index, then ",options"): returns 1 (taken).
int console_setup(char *value);
// "no_console_suspend": returns 1 (taken).
int console_suspend_disable_setup(char *value);
// Early "ignore_loglevel" and "keep_bootcon": return 0.
int ignore_loglevel_setup(char *value);
int keep_bootcon_setup(char *value);
// Late init level: unregisters the boot consoles still registered unless "keep_bootcon".
int printk_late_drop_boot_consoles();

// Module parameters "printk.ignore_loglevel" (off) and "printk.console_suspend" (on; the
// serial core reads it when it suspends a port).
extern bool printk_ignore_loglevel;
extern bool printk_console_suspend;

} // namespace kernel
