// A compute-bound loop for the speed comparison: a pseudo-random walk over a table mixing
// multiplication, shifts, loads, stores and data-dependent branches, about 3e8 instructions
// in all. The checksum it prints lets the runner see that both machines computed the same.
//
// The table has pages of its own, so that the loop measures plain execution. Built with
// TABLE_BESIDE_CODE the table shares its pages with the code instead: every store then
// lands on a page the machine has translated code for, which measures how each handles
// self-modifying code.
#include <stdint.h>

#include "console.h"

namespace {

constexpr unsigned table_words = 1024;
constexpr unsigned rounds = 16000;

#ifdef TABLE_BESIDE_CODE
__attribute__((section(".text.table"), aligned(16))) uint32_t table[table_words];
#else
alignas(4096) uint32_t table[table_words];
#endif

uint32_t
walk(uint32_t seed)
{
	uint32_t x = seed, sum = 0;
	for (unsigned r = 0; r < rounds; r++) {
		for (unsigned i = 0; i < table_words; i++) {
			x = x * 1664525u + 1013904223u;
			uint32_t v = table[x >> 22];
			if (v & 1) {
				sum += v ^ x;
				table[(x >> 12) % table_words] ^= sum;
			} else {
				sum -= v >> 3;
			}
			table[i] = v + x;
		}
	}
	return sum;
}

}

extern "C" int
main()
{
	console_puts("checksum ");
	console_hex(walk(1));
	console_puts("\n");
	return 0;
}
