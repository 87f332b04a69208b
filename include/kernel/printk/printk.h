// The kernel log: printk and its relatives, the console levels, the printk rate limits and
// the header lines of stack dumps. Every message goes into one ring of records (see
// kernel/printk/log_ring.h) and from there to the consoles. The "kptr_restrict" setting that
// decides whether "%pK" may show kernel addresses is declared here for the formatter.
#pragma once

#include <stdarg.h>

#include <lib/env.h>
#include <lib/types.h>

namespace kernel {

// The level markers (KERN_INFO ...) and printk itself are the library's environment
// (lib/env.h). The marker is removed before the text is stored.

// Level -1 asks vprintk_emit to take the level from the marker, else the default.
constexpr int LOGLEVEL_FROM_MARKER = -1;
// Internal: like -1, but the consoles are not touched (printk_from_scheduler).
constexpr int LOGLEVEL_SCHED = -2;

// printk logs a kernel message (facility 0); it is callable from any context: interrupts
// are disabled while the ring is written, and the consoles are only tried (the holder of the
// console lock prints what others logged). vprintk is the same over an argument list.
int vprintk(const char *fmt, va_list args) __attribute__((format(printf, 1, 0)));
// The general form: a facility, a level (-1 = from the marker), and an optional dictionary of
// NUL-separated KEY=value items.
int printk_emit(int facility, int level, const char *dict, size_t dict_len, const char *fmt, ...)
	__attribute__((format(printf, 5, 6)));
int vprintk_emit(int facility, int level, const char *dict, size_t dict_len, const char *fmt,
	va_list args) __attribute__((format(printf, 5, 0)));
// For callers holding scheduler or timekeeping locks: stores the message and leaves the
// console output to the printk interrupt work.
int printk_from_scheduler(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// The four console levels, in this order: console level (messages below it reach the
// consoles), default message level, minimum console level, default console level. The
// sysctl "printk" reads and writes the array.
extern int console_printk[4];
inline int &console_loglevel = console_printk[0];
inline int &default_message_loglevel = console_printk[1];
inline int &minimum_console_loglevel = console_printk[2];
inline int &default_console_loglevel = console_printk[3];

// Module parameter "printk.time": time stamps in front of every line (on).
extern bool printk_time;
// Sysctl "printk_delay": milliseconds of busy wait before every message (0).
extern int printk_delay_msec;

// Non-zero while an oops or panic report is being printed: printk then forces its locks free
// instead of refusing re-entry, and the consoles are only tried.
extern int oops_in_progress;

// True while the shared limit allows a message (10 per 5 seconds); suppressed messages are
// reported under func at the next allowed one.
[[nodiscard]] bool __printk_ratelimit(const char *func);
#define printk_ratelimit() ::kernel::__printk_ratelimit(__func__)
// True, with *last set to now (ticks), when *last is 0 or more than interval_msecs passed.
[[nodiscard]] bool printk_timed_ratelimit(unsigned long *last, unsigned interval_msecs);

// The header lines of a stack dump and of a register dump, each line after the level prefix.
void dump_stack_print_header(const char *log_lvl);
void show_regs_print_header(const char *log_lvl);
// Sets the hardware name shown by the stack-dump header (init time only).
void dump_stack_set_hardware_name(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// The stack dump itself: the header at the default level and the call trace (the library's).
void dump_stack();

// Asks the printk interrupt work to wake the log's readers, when any wait.
void printk_queue_reader_wakeup();

// Switches the ring to the size that "log_buf_len" asked for, once, early in start-up. With
// early set a failed allocation stops the system; the start routine passes false.
void log_buf_setup(bool early);
// Early boot option "log_buf_len" (value: a size with K/M/G suffix): 0, -EINVAL without value.
[[nodiscard]] int log_buf_len_setup(char *value);

// The sysctl "kptr_restrict" (0-2): 0 shows "%pK" pointers, 1 only to privileged readers
// outside interrupt context, 2 never.
extern int kptr_restrict;

} // namespace kernel
