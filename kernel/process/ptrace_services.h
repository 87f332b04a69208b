// Services of the signal and exit code that tracing and execution domains call.
#pragma once

#include <kernel/sched/exit.h>
#include <kernel/signal/signal.h>
#include <kernel/signal/signal_pending.h>
