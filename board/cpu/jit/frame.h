// The fields translated code shares with the processor: its budget and limits while it runs,
// the values it carries across a delay slot, and the jump caches that take it from an
// indirect jump straight into the translated code of the target.
#pragma once

#include <cstdint>

namespace board::cpu_impl {

struct code_page;

// Entries of translated code by virtual PC, one table per mode. An entry stands only while
// the fetch software TLB still maps the PC's page to `page`, which the code checks.
constexpr unsigned jump_cache_bits = 10;
constexpr unsigned jump_cache_size = 1u << jump_cache_bits;

struct jump_cache_entry {
	uint32_t pc;
	uint32_t unused0;
	const code_page *page;
	const void *code;
	uint64_t unused1;	// a power-of-two size, so that the code scales the index
};
static_assert(sizeof(jump_cache_entry) == 32, "translated code indexes entries by pc << 3");

struct jit_frame {
	// Instructions that may still start before `limit`, less those of the running block
	// that have not started; `until` is the run's own end.
	int64_t left = 0;
	uint64_t limit = 0, until = 0;
	uintptr_t chain_site = 0;	// the jump an exit asks to have patched
	uint32_t target = 0;		// a jump's target while its delay slot runs
	uint8_t cond = 0;		// a branch's decision while its delay slot runs
	bool code_changed = false;	// a helper dropped translated code
	bool volatile_read = false;	// a helper read a device register that may change
	const void *where = nullptr;	// the calling instruction's jit_site
	uint32_t spin[8] = {};		// a polling loop's registers at its start
	jump_cache_entry jump_cache[2][jump_cache_size] = {};	// kernel, user
};

} // namespace board::cpu_impl
