// The engine the board's tests run the processor on. With BOARD_TEST_ENGINE=interpreter in
// the environment they run on the interpreter; otherwise on the translator, translating all
// code at first sight, so that the tests exercise its code rather than the interpreter it
// leaves rare instructions and cold code to. The test list runs the tests both ways.
#pragma once

#include <cstdlib>
#include <cstring>

#include "board.h"
#include "cpu/cpu.h"

namespace board::test {

inline bool
interpreting()
{
	const char *e = std::getenv("BOARD_TEST_ENGINE");
	return e && std::strcmp(e, "interpreter") == 0;
}

inline void
use_test_engine(cpu &c)
{
	c.set_engine(interpreting() ? cpu_engine::interpreter : cpu_engine::translator);
	c.set_translate_after(1);
}

inline machine_config
test_config()
{
	machine_config cfg;
	cfg.engine = interpreting() ? cpu_engine::interpreter : cpu_engine::translator;
	cfg.translate_after = 1;
	return cfg;
}

} // namespace board::test
