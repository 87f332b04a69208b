// The die path: a kernel access to an unmapped kernel address without a fix-up reports an
// oops and ends the run. It runs only when its suite alone is named on the boot arguments
// ("ktest=mips_die"), for the boot test that expects the report and the panic status; under
// "ktest=all" it passes without acting.
#include <asm/setup.h>
#include <kernel/init/init.h>
#include <kernel/ktest.h>
#include <lib/string.h>

namespace kernel {

namespace {


} // namespace

KTEST(mips_die, unmapped_kernel_access_oopses)
{
	if (!ktest_named_alone("mips_die"))
		return;
	(void)*reinterpret_cast<volatile u32 *>(uintptr_t(0xfff00010));
	ktest_fail(ktest_self, __FILE__, __LINE__, "the access to an unmapped address returned");
}

} // namespace kernel
