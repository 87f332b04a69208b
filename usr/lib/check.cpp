// Case verdicts and the closing count of a test program.
#include <usr/check.h>
#include <usr/print.h>

namespace usr {

namespace {

int passed, failed;

} // namespace

void
check(const char *name, bool ok, const char *why)
{
	if (ok) {
		passed++;
		print("ok %s\n", name);
	} else {
		failed++;
		print("FAIL %s: %s\n", name, why);
	}
}

void
check_eq(const char *name, long got, long want)
{
	if (got == want) {
		check(name, true);
		return;
	}
	failed++;
	print("FAIL %s: %ld, expected %ld\n", name, got, want);
}

int
check_summary()
{
	print("%d passed, %d failed\n", passed, failed);
	print_flush();
	return failed;
}

} // namespace usr
