// Error numbers and signal codes copied or spelled in every way the check must find, each
// line marked as planted, beside what it must let through.
#include <kernel/errno.h>
#include <uapi/signal.h>

namespace {

constexpr int kEINVAL = 22;				// planted: code
constexpr int GPIO_ENOTSUPP = 524;			// planted: code
constexpr int SEGV_MAPERR_CODE = 0x30001;		// planted: code
constexpr long RESTART_ERESTARTSYS = 512;		// planted: code
#define EINTR_NUMBER 4					/* planted: code */
enum : int { TRAP_SIGTRAP = 5 };			// planted: code

int
spelled(int err, bool fault)
{
	if (err == -16)					// planted: code
		return -14;				// planted: code
	return fault ? -62 : 0;				// planted: code
}

// Let through: names that only hold a code's name, with another number; the names
// themselves; -1 and -2 as "none"; and numbers in arithmetic.
constexpr unsigned FAULT_RES_SIGSEGV = 0x2;
constexpr unsigned AS_ENOSPC = 1;
constexpr int EP_MAX_NESTS = 4;
constexpr int local_code = -EINVAL;
constexpr int restart = -ERESTARTSYS;
constexpr int fault_code = SEGV_MAPERR;

int
let_through(int result, int count)
{
	if (result == -1)
		return -2;
	return count - 14 + local_code + restart + fault_code;
}

} // namespace
