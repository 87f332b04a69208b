// A controller of the tests' own: it writes every operation it is asked for into a log, so
// that a test can compare the sequence of chip calls a flow handler makes. Lines 24-31 have
// no board controller behind them; the tests borrow them and give them back with
// irq_free_descs, which puts a line back as it was at start-up.
#pragma once

#include <kernel/irq/interrupt.h>
#include <kernel/irq/irqdesc.h>
#include <kernel/irq/irqflags.h>
#include <lib/string.h>

#include "internals.h"

namespace kernel::irq_test {

constexpr unsigned first_free_line = 24;

struct call_log {
	char text[160];
	int handler_runs;
	int retriggers;
};

inline call_log calls;

inline void
log_reset()
{
	calls = {};
}

inline void
log_call(const char *what)
{
	if (calls.text[0])
		strlcat(calls.text, " ", sizeof calls.text);
	strlcat(calls.text, what, sizeof calls.text);
}

inline void chip_mask(irq_data *) { log_call("mask"); }
inline void chip_unmask(irq_data *) { log_call("unmask"); }
inline void chip_ack(irq_data *) { log_call("ack"); }
inline void chip_mask_ack(irq_data *) { log_call("mask_ack"); }
inline void chip_eoi(irq_data *) { log_call("eoi"); }
inline int chip_retrigger(irq_data *) { calls.retriggers++; return 1; }

// mask, unmask and ack; no enable, disable or retrigger (so disabling is lazy).
inline const irq_chip plain_chip = {
	.name = "ktest",
	.ack = chip_ack,
	.mask = chip_mask,
	.unmask = chip_unmask,
	.eoi = chip_eoi,
};

inline const irq_chip mask_ack_chip = {
	.name = "ktest",
	.ack = chip_ack,
	.mask = chip_mask,
	.mask_ack = chip_mask_ack,
	.unmask = chip_unmask,
};

// The board controller's shape: acknowledging a line is masking it.
inline const irq_chip ack_is_mask_chip = {
	.name = "ktest",
	.ack = chip_mask,
	.mask = chip_mask,
	.unmask = chip_unmask,
};

inline const irq_chip retrigger_chip = {
	.name = "ktest",
	.ack = chip_ack,
	.mask = chip_mask,
	.unmask = chip_unmask,
	.retrigger = chip_retrigger,
};

inline int
handler_claims(unsigned, void *)
{
	calls.handler_runs++;
	log_call("H");
	return IRQ_CLAIMED;
}

inline int
handler_counts(unsigned, void *)
{
	calls.handler_runs++;
	return IRQ_CLAIMED;
}

inline int
handler_unclaimed(unsigned, void *)
{
	return IRQ_UNCLAIMED;
}

// Raises the line as the board dispatcher would, with interrupts disabled.
inline void
raise(unsigned irq)
{
	irq_guard off;
	(void)generic_handle_irq(irq);
}

// Warnings of the core, recorded instead of reported (a report would fail the run).
struct warning_recorder {
	char last[160];
	int count;
};

inline warning_recorder warnings;

inline void
record_warning(const char *, int, const char *message)
{
	strlcpy(warnings.last, message, sizeof warnings.last);
	warnings.count++;
}

class warnings_recorded {
public:
	warnings_recorded() : saved(irq_warn_hook)
	{
		warnings = {};
		irq_warn_hook = record_warning;
	}
	~warnings_recorded() { irq_warn_hook = saved; }

private:
	void (*saved)(const char *, int, const char *);
};

} // namespace kernel::irq_test
