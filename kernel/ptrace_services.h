// Services of the signal and exit code that tracing and execution domains call.
#pragma once

#include <kernel/exit.h>
#include <kernel/signal.h>
#include <kernel/signal_pending.h>
