// Compiler helpers shared by the library and all kernel code: branch hints and the
// boot-only sections.
#pragma once

#define likely(x) __builtin_expect(!!(x), 1)
#define unlikely(x) __builtin_expect(!!(x), 0)

// Boot-only code and data: freed once the first user program is about to run.
#define __init __attribute__((section(".init.text"), cold))
#define __initdata __attribute__((section(".init.data")))
