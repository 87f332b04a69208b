// The two processor models the board can carry, and their lookup by option name.
//
// "4kec": the board's core, a MIPS32 release 2 4KEc (PRId company 1, implementation 0x90,
// revision 0x6c). "4kec-r1": the release 1 4KEc (implementation 0x84, revision 0x48), for
// checking that the kernel copes without EBase, IntCtl, HWREna, rdhwr, the release 2 bit
// operations and vectored interrupts. Neither has an FPU.
#include <cstring>
#include <initializer_list>

#include "cpu.h"

namespace board {

const cpu_model cpu_4kec = {"4kec", 0x0001906c, true, false};
const cpu_model cpu_4kec_r1 = {"4kec-r1", 0x00018448, false, false};

const cpu_model *
cpu_model_find(const char *name)
{
	if (!name)
		return nullptr;
	for (const cpu_model *m : {&cpu_4kec, &cpu_4kec_r1})
		if (std::strcmp(m->name, name) == 0)
			return m;
	return nullptr;
}

} // namespace board
