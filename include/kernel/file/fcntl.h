// fcntl and asynchronous notification: the descriptor and file controls, the SIGIO owner of
// a file, and the lists of files that drivers signal when data arrive (kill_fasync may run
// in interrupt context).
#pragma once

#include <kernel/locking/rcu_head.h>
#include <kernel/types.h>
#include <uapi/fs/fcntl.h>

namespace kernel {

struct file;
struct file_owner;
struct pid;

// The pid type F_SETOWN_EX's thread kind stands for: signal one thread, not its group.
constexpr u32 OWNER_TYPE_THREAD = 3;

// Poll codes of the signal information (the kernel passes them with the poll class).
constexpr int POLL_IN = 1;
constexpr int POLL_OUT = 2;
constexpr int POLL_MSG = 3;
constexpr int POLL_ERR = 4;
constexpr int POLL_PRI = 5;
constexpr int POLL_HUP = 6;

// One file on a driver's notification list.
struct fasync_entry {
	u32 magic;		// FASYNC_MAGIC
	int fd;
	fasync_entry *next;
	kernel::file *file;	// null once removed
	rcu_head rcu;
};
static_assert(sizeof(fasync_entry) == 24);
constexpr u32 FASYNC_MAGIC = 0x4601;

// The controls of one file; the fcntl result or a negative error.
[[nodiscard]] long fcntl_dispatch(unsigned fd, unsigned cmd, unsigned long arg, file *f);

// Owners. __f_setown keeps an owner already set unless force.
void __f_setown(file *f, pid *p, u32 pid_type, bool force);
void f_setown(file *f, long arg, bool force);
void file_owner_clear(file *f);
[[nodiscard]] int file_owner_get(file *f);
// SIGURG to the owner's tasks; 1 when an owner is set, else 0.
int file_owner_send_urgent(file_owner *owner);
// SIGIO (or the owner's signum with the poll band of reason) to the owner's tasks.
void file_owner_signal(file_owner *owner, int fd, int reason);

// Notification lists. on 0: 1 when an entry was removed, else 0. Otherwise 1 when added,
// 0 when the file was listed already (its fd updated), -ENOMEM. May sleep.
[[nodiscard]] int fasync_helper(int fd, file *f, int on, fasync_entry **list);
// Signals every listed file's owner; any context.
void kill_fasync(fasync_entry **list, int sig, int band);

[[nodiscard]] long sys_fcntl(unsigned fd, unsigned cmd, unsigned long arg);
[[nodiscard]] long sys_fcntl64(unsigned fd, unsigned cmd, unsigned long arg);

} // namespace kernel
