// The syslog actions over the kernel log ring: one shared read position that consumes
// records as text, and the wait queue its readers sleep on. /proc/kmsg is a thin file over
// them; the syslog system call would be another caller with its own source value.
#pragma once

#include <kernel/types.h>
#include <kernel/user_ptr.h>

namespace kernel {

struct wait_queue_head;

// Actions (the syslog(2) numbering).
constexpr int SYSLOG_ACTION_CLOSE = 0;
constexpr int SYSLOG_ACTION_OPEN = 1;
constexpr int SYSLOG_ACTION_READ = 2;
constexpr int SYSLOG_ACTION_SIZE_UNREAD = 9;

// Who asks: the system call checks every action, the proc file only its open.
constexpr int SYSLOG_FROM_READER = 0;
constexpr int SYSLOG_FROM_PROC = 1;

// Runs one action: open/close 0 or -EPERM; read waits interruptibly for unread text and
// copies whole records as "<level>" prefixed lines, consuming them (the bytes copied,
// -EINVAL for a null buffer or negative length, -EFAULT, -ERESTARTSYS); size-unread gives
// the bytes a read could return now, or for the proc file the number of unread records.
// Other actions: -EINVAL. May sleep.
[[nodiscard]] int syslog_do_action(int action, user_ptr<char> buf, int len, int source);

// The permission rule: the syslog capability, or system administration with a one-time
// warning; 0 or -EPERM.
[[nodiscard]] int syslog_check_permission(int action, int source);

// The queue readers of unread log text sleep on; printk wakes it.
extern wait_queue_head log_wait;

} // namespace kernel
