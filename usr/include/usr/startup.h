// What the kernel hands a program on its initial stack: argc, the argument and environment
// vectors and the auxiliary vector, found from the stack pointer the start code saved.
#pragma once

#include <kernel/types.h>

extern "C" kernel::u32 usr_initial_sp;

namespace usr {

using kernel::u32;

inline int
startup_argc()
{
	return int(*reinterpret_cast<const u32 *>(usr_initial_sp));
}

inline char **
startup_argv()
{
	return reinterpret_cast<char **>(usr_initial_sp + 4);
}

inline char **
startup_envp()
{
	return startup_argv() + startup_argc() + 1;
}

// The value of auxiliary-vector entry type, or 0 when there is none.
inline u32
startup_auxv(u32 type)
{
	char **p = startup_envp();
	while (*p)
		p++;
	for (const u32 *aux = reinterpret_cast<const u32 *>(p + 1); aux[0]; aux += 2)
		if (aux[0] == type)
			return aux[1];
	return 0;
}

} // namespace usr
