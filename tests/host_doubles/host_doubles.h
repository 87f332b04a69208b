// Host doubles of the kernel services that the portable kernel code calls when it runs in
// the host tests, and the knobs and records the tests use. The host tests run one thread
// and no other task: a double that would sleep or wait for another task fails the test
// instead. reset() puts every knob and record back to its start value.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <kernel/cred/cred.h>
#include <kernel/init/init_options.h>
#include <kernel/module/module.h>
#include <kernel/types.h>

#include "host_env.h"

namespace kernel {
struct task_struct;
}

namespace host_double {

void reset();

// Taint flags added, in order.
extern std::vector<unsigned> taints;

// Allocation beyond the environment's blocks, which share its knobs (host_env.h): whether
// the object allocator counts as up.
extern bool slab_ready;

// Tasks: get_current() is current (a task nobody dereferences, task(0) at first); every
// task has the command name comm (host_env.h) and the number pid.
extern kernel::task_struct *current;
extern int pid;
kernel::task_struct *task(int n);
// The scheduler: schedule runs on_schedule (standing for the other tasks that run
// meanwhile; a sleep nobody can end fails the test); the last state set and the tasks
// woken.
extern std::function<void()> on_schedule;
extern long task_state;
extern std::vector<kernel::task_struct *> woken_tasks;
// The signal state of every task.
extern bool signal_is_pending;
extern bool fatal_signal_is_pending;
// Wait-queue wake-ups; the queue keeps its entries linked as the real one does and wakes
// them through wake_up_process.
extern int wake_up_calls;

// Credentials: the running task's, and whether it holds CAP_SYSLOG.
extern kernel::cred credentials;
extern bool has_syslog;

// Pages: frames 0 .. page_frames − 1 are real, page-aligned host memory; page_to_pfn,
// pfn_to_page, page_address and virt_to_page convert within them (anything else ends the
// test). __get_free_pages shares the allocation knobs and counts here.
constexpr unsigned long page_frames = 32;
unsigned char *frame_memory(unsigned long pfn);
extern int live_page_allocations;
extern unsigned last_page_order;

// Locks: misuse of the semaphore that a real kernel would deadlock on (a writer entering
// while the semaphore is held, a mutex taken twice), and who holds the semaphore.
extern int lock_faults;
extern int readers;
extern bool writer;

// Modules: the one loaded module __module_address knows, or null; a message it logs first
// when set, as a fault inside printk would; module names asked of the loader, in order;
// references held (try_module_get refuses a module named "going").
extern kernel::module *loaded_module;
extern const char *nested_message;
extern std::vector<std::string> module_requests;
extern int module_refs;

// The clock and the delay loop: sched_clock() is clock_ns; total busy wait.
extern kernel::u64 clock_ns;
extern unsigned long udelay_us;

// The log's neighbours: kmsg_dumpers_run calls, dump_stack calls, the lock-debugging
// switch, and whether the boot allocator has nothing.
extern std::vector<int> dump_reasons;
extern int dump_stack_calls;
extern bool debug_locks;
extern bool bootmem_fails;

// The board's panic stop throws this, so that a test sees the end of a panic.
struct board_stopped {
	int status;
};

// The boot-option table the option passes walk.
extern std::vector<kernel::boot_option> boot_options;

} // namespace host_double
