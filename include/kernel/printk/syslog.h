// The readers of the kernel log ring: the syslog actions (one shared read position that
// consumes records as text, the clear position of read-all, the console level switches),
// the wait queue their readers sleep on, and /dev/kmsg, which returns one structured record
// per read. /proc/kmsg and the syslog system call drive the actions with their own source.
#pragma once

#include <kernel/types.h>
#include <kernel/uaccess/user_ptr.h>

namespace kernel {

struct file_operations;
struct wait_queue_head;

// Actions (the syslog(2) numbering).
constexpr int SYSLOG_ACTION_CLOSE = 0;
constexpr int SYSLOG_ACTION_OPEN = 1;
constexpr int SYSLOG_ACTION_READ = 2;
constexpr int SYSLOG_ACTION_READ_ALL = 3;
constexpr int SYSLOG_ACTION_READ_CLEAR = 4;
constexpr int SYSLOG_ACTION_CLEAR = 5;
constexpr int SYSLOG_ACTION_CONSOLE_OFF = 6;
constexpr int SYSLOG_ACTION_CONSOLE_ON = 7;
constexpr int SYSLOG_ACTION_CONSOLE_LEVEL = 8;
constexpr int SYSLOG_ACTION_SIZE_UNREAD = 9;
constexpr int SYSLOG_ACTION_SIZE_BUFFER = 10;

// Who asks: the system call checks every action, the proc file only its open.
constexpr int SYSLOG_FROM_READER = 0;
constexpr int SYSLOG_FROM_PROC = 1;

// Runs one action: open/close 0 or -EPERM; read waits interruptibly for unread text and
// copies records as "<level>" prefixed lines, consuming them (the bytes copied, -EINVAL for
// a null buffer or negative length, -EFAULT, -ERESTARTSYS); read-all copies the newest whole
// records that fit from the clear position on without consuming them (read-clear then moves
// the clear position to the end); clear, console off/on/level change the log's state;
// size-unread gives the bytes a read could return now, or for the proc file the number of
// unread records; size-buffer the ring's length. Other actions: -EINVAL. May sleep.
[[nodiscard]] int syslog_do_action(int action, user_ptr<char> buf, int len, int source);

// The permission rule: the syslog capability, or system administration with a one-time
// warning; 0 or -EPERM. Read-all and the buffer size are free unless dmesg_restrict is set.
[[nodiscard]] int syslog_check_permission(int action, int source);

// The system call (o32 4103): the actions as an outside reader.
[[nodiscard]] long syslog_sys_call(int action, user_ptr<char> buf, int len);

// The sysctl "dmesg_restrict": non-zero makes every action need the syslog capability.
extern int dmesg_restrict;

// The file operations of /dev/kmsg (character device 1:11): one record per read with its
// "<prefix>,<seq>,<usec>,<flags>;" header, messages written from user space logged.
extern const file_operations kmsg_dev_fops;

// The queue readers of unread log text sleep on; printk wakes it.
extern wait_queue_head log_wait;

} // namespace kernel
