// Services of parts of the kernel that are not built yet, referenced weakly by the
// exception code (the die notifier chain and the module loader); each caller tests for null
// and says what happens without the service. The headers below bring the services that are
// always linked: interrupt dispatch, the scheduler, signals, tasks, user copies, the system
// calls' callees and the tracer.
#pragma once

#include <asm/exception_frame.h>
#include <asm/processor.h>
#include <asm/ptrace.h>
#include <asm/signal.h>
#include <kernel/extable.h>
#include <kernel/fs/pipe_fs.h>
#include <kernel/irq/irq.h>
#include <kernel/mm/mm.h>
#include <kernel/sched/exit.h>
#include <kernel/sched/fork.h>
#include <kernel/sched/process_arch.h>
#include <kernel/sched/sched.h>
#include <kernel/sched/sched_core.h>
#include <kernel/sched/sched_sleep.h>
#include <kernel/sched/task_ident.h>
#include <kernel/signal/signal.h>
#include <kernel/types.h>
#include <kernel/uaccess.h>
#include <kernel/user_ptr.h>

namespace kernel {

// The die notifier chain of the infrastructure (0x8001 = stop).
[[nodiscard]] int die_notifier_notify(int action, const char *message, exception_frame *frame,
				      long error, int trap, int signal);

} // namespace kernel
