// SysRq: one key, entered as a break and a character on the serial console or written to
// /proc/sysrq-trigger, runs an emergency action. Each action belongs to a class of
// operations that the enable mask (sysctl kernel.sysrq) allows or forbids.
#pragma once

#include <kernel/sysctl/sysctl.h>
#include <kernel/types.h>

namespace kernel {

// One key's action. mask_bit is the class in the enable mask; 0 means no class (allowed
// whenever the mask is not 0 from the console).
struct sysrq_action {
	void (*handler)(int key);
	const char *help;	// "reboot(b)"
	const char *message;	// printed before the handler runs
	int mask_bit;
};

// The enable-mask classes.
enum : int {
	SYSRQ_ENABLE_LOG = 0x2,
	SYSRQ_ENABLE_DUMP = 0x8,
	SYSRQ_ENABLE_SYNC = 0x10,
	SYSRQ_ENABLE_REMOUNT = 0x20,
	SYSRQ_ENABLE_SIGNAL = 0x40,
	SYSRQ_ENABLE_BOOT = 0x80,
	SYSRQ_ENABLE_RTNICE = 0x100,
};

// The enable mask: 1 allows every action, 0 turns the console keys off.
extern int sysrq_enabled;
// "kernel/sysrq": the enable mask's entry.
int sysctl_sysrq(const sysctl_table *table, int write, user_ptr<void> buffer, size_t *lenp,
		 s64 *ppos);

// A key from the serial driver (may be interrupt context): runs it with the mask check when
// the mask is not 0 or SysRq is always enabled; otherwise ignores it.
void handle_sysrq(int key);
// Runs key, checking the enable mask when check_mask is set; an unknown key prints the help.
void sysrq_dispatch(int key, bool check_mask);
// Installs action in key's empty slot / takes it out of its slot: 0 or -1. May sleep (waits
// for running dispatches to finish).
[[nodiscard]] int register_sysrq_key(int key, const sysrq_action *action);
[[nodiscard]] int unregister_sysrq_key(int key, const sysrq_action *action);
// The sysctl's setter: 0.
int sysrq_set_enable_mask(int mask);

} // namespace kernel
