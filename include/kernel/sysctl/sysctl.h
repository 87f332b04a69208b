// Sysctl entries: the tunables /proc/sys shows as files. A subsystem describes each value by
// a sysctl_table entry (an array of them, ended by an entry with a null name) and a handler
// that reads the value into, or writes it from, a user buffer. The generic handlers below
// serve almost every entry; an owner's special handler usually calls one of them first and
// acts after a successful write.
#pragma once

#include <kernel/sched/wait.h>
#include <kernel/types.h>
#include <kernel/uaccess/user_ptr.h>
#include <lib/atomic.h>

namespace kernel {

struct sysctl_table;

// Reads (write 0) or writes (write 1) the entry's value from the user buffer. *lenp holds
// the buffer's length on entry and what was consumed or produced on return; *ppos is the
// file position and advances by the same amount. 0 or a negative error.
using proc_handler = int (*)(const sysctl_table *table, int write, user_ptr<void> buffer,
			     size_t *lenp, s64 *ppos);

// Lets readers poll an entry for changes: the event count rises on every change.
struct sysctl_poll {
	atomic_t event;
	wait_queue_head wait;
};

struct sysctl_table {
	const char *procname;		// null ends the array
	void *data;
	int maxlen;			// bytes of data
	u16 mode;
	const sysctl_table *child;	// a directory's entries
	proc_handler handler;
	sysctl_poll *poll;
	const void *extra1;		// the minimum, for the bounded handlers
	const void *extra2;		// the maximum
};

// The registered tree the registry of /proc/sys hands back; opaque here.
struct sysctl_registration;

// Strictness of writes at a non-zero position: -1 as at position 0, 0 the same after a
// warning, 1 string writes go on at the position and vector writes are ignored.
extern int sysctl_writes_strict;

// The generic handlers. Integers are decimal on the outside ("0x" hexadecimal and leading
// "0" octal are accepted on writes); vectors are separated by tabs on reads and by blanks,
// tabs or newlines on writes. A read at a non-zero position produces nothing.
[[nodiscard]] int proc_dostring(const sysctl_table *table, int write, user_ptr<void> buffer,
				size_t *lenp, s64 *ppos);
[[nodiscard]] int proc_dointvec(const sysctl_table *table, int write, user_ptr<void> buffer,
				size_t *lenp, s64 *ppos);
// Bounds in extra1/extra2 (int pointers, either may be null); a value out of bounds is
// -EINVAL and nothing is stored.
[[nodiscard]] int proc_dointvec_minmax(const sysctl_table *table, int write, user_ptr<void> buffer,
				       size_t *lenp, s64 *ppos);
// Stored in jiffies, shown and written in seconds.
[[nodiscard]] int proc_dointvec_jiffies(const sysctl_table *table, int write, user_ptr<void> buffer,
					size_t *lenp, s64 *ppos);
// Stored in jiffies, shown and written in user ticks (100 a second).
[[nodiscard]] int proc_dointvec_userhz_jiffies(const sysctl_table *table, int write,
					       user_ptr<void> buffer, size_t *lenp, s64 *ppos);
// Stored in jiffies, shown and written in milliseconds.
[[nodiscard]] int proc_dointvec_ms_jiffies(const sysctl_table *table, int write,
					   user_ptr<void> buffer, size_t *lenp, s64 *ppos);
// Unsigned longs with bounds in extra1/extra2 (unsigned long pointers); a written value out
// of bounds or negative is skipped and the rest goes on.
[[nodiscard]] int proc_doulongvec_minmax(const sysctl_table *table, int write,
					 user_ptr<void> buffer, size_t *lenp, s64 *ppos);
// The same, stored in jiffies and shown and written in milliseconds.
[[nodiscard]] int proc_doulongvec_ms_jiffies_minmax(const sysctl_table *table, int write,
						    user_ptr<void> buffer, size_t *lenp, s64 *ppos);

// proc_dointvec_minmax whose writes need CAP_SYS_ADMIN (-EPERM otherwise).
[[nodiscard]] int sysctl_int_minmax_admin(const sysctl_table *table, int write,
					  user_ptr<void> buffer, size_t *lenp, s64 *ppos);

// A bitmap of maxlen bits at data, in the list form ("0,3-5"); writes at a non-zero
// position add to it. A bit at or beyond maxlen or a reversed range is -EINVAL.
[[nodiscard]] int sysctl_large_bitmap(const sysctl_table *table, int write, user_ptr<void> buffer,
				      size_t *lenp, s64 *ppos);
// The binary sysctl call: its argument record checked and the caller named in the log once
// per name; always -ENOSYS when the record is sound.
[[nodiscard]] long sysctl_binary_sys_call(user_ptr<const void> args);
// The base tree ("kernel", "vm", "fs", "debug", "dev"), for the registry and for lookups.
extern const sysctl_table sysctl_base_table[];

// The system-name tree: "kernel" with "ostype", "osrelease", "version", "hostname" and
// "domainname", over the caller's system-name record.
extern const sysctl_table *const uts_sysctl_table;

// Registers the base tree with the /proc/sys registry; 0 (a failure is ignored).
int sysctl_base_init();
// Registers the system-name entries of "kernel"; 0 (a failure is ignored).
int uts_sysctl_init();

// Tells pollers of the system-name entry that changed: 3 the host name, 4 the domain name.
void uts_change_notify(int kind);

} // namespace kernel
