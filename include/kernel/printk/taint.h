// Kernel taint flags: marks that the running kernel left its tested state (a forced module,
// a dangerous option set by the user, ...). Oops reports print them.
#pragma once

namespace kernel {

constexpr unsigned TAINT_USER = 6;	// "U": the user set something dangerous

// Whether lock-dependency checking stays trustworthy after the taint.
enum lockdep_ok : int {
	LOCKDEP_STILL_OK = 0,
	LOCKDEP_NOW_UNRELIABLE = 1,
};

// Sets taint flag number flag; never fails.
void add_taint(unsigned flag, lockdep_ok lockdep);

} // namespace kernel
