// The processor models the board can carry, and their lookup by option name.
//
// "4kec": the board's core, a MIPS32 release 2 4KEc (PRId company 1, implementation 0x90,
// revision 0x6c). "4kec-r1": the release 1 4KEc (implementation 0x84, revision 0x48), for
// checking that the kernel copes without EBase, IntCtl, HWREna, rdhwr, the release 2 bit
// operations and vectored interrupts. Neither has an FPU. "24kf": a MIPS32 release 2 24Kf
// (implementation 0x93, revision 0) with its floating-point unit, for hard-float programs.
// "4kec-32k": the 4kec with 32 KB two-way caches, for the kernel's cache-alias paths.
#include <cstring>
#include <initializer_list>

#include "cpu.h"

namespace board {

const cpu_model cpu_4kec = {"4kec", 0x0001906c, true, false};
const cpu_model cpu_4kec_r1 = {"4kec-r1", 0x00018448, false, false};
const cpu_model cpu_24kf = {"24kf", 0x00019300, true, true};
// The 4kec with larger caches: 512 sets of two 32-byte lines each, so a way is 16 KB and
// the data cache aliases (a page has four colours).
const cpu_model cpu_4kec_32k = {"4kec-32k", 0x0001906c, true, false,
				3u << 22 | 4u << 19 | 1u << 16 | 3u << 13 | 4u << 10 | 1u << 7};

const cpu_model *
cpu_model_find(const char *name)
{
	if (!name)
		return nullptr;
	for (const cpu_model *m : {&cpu_4kec, &cpu_4kec_r1, &cpu_24kf, &cpu_4kec_32k})
		if (std::strcmp(m->name, name) == 0)
			return m;
	return nullptr;
}

} // namespace board
