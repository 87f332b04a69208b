// What unpacking costs: the default entries every image carries (two directories and the
// console node, with owners, modes and times), and the body of a 64 KiB file.
#include <kernel/kbench.h>
#include <ktest/namei_test_fixture.h>
#include <lib/string.h>
#include <lib/text/vsprintf.h>

#include "initramfs.h"

extern "C" const char __initramfs_start[];

namespace kernel {

namespace {

constexpr unsigned body_kib = 64;
// One file entry (header, name "f" and padding) with its body, then the trailer.
char file_archive[128 + body_kib * 1024 + 128];

unsigned
file_archive_build()
{
	unsigned n = unsigned(snprintf(file_archive, sizeof(file_archive),
				       "070701%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X",
				       1u, 0x81a4u, 0u, 0u, 1u, 0u, body_kib * 1024, 0u, 0u, 0u, 0u,
				       2u, 0u));
	memcpy(file_archive + n, "f\0\0\0", 4);	// header and name end on a multiple of 4
	n += 4;
	memset(file_archive + n, 'x', body_kib * 1024);
	n += body_kib * 1024;
	n += unsigned(snprintf(file_archive + n, sizeof(file_archive) - n,
			       "070701%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X", 0u, 0u,
			       0u, 0u, 1u, 0u, 0u, 0u, 0u, 0u, 0u, 11u, 0u));
	memcpy(file_archive + n, "TRAILER!!!\0\0\0", 14);
	return n + 14;
}

} // namespace

KBENCH(initramfs_default_entries, "archive")
{
	namei_fixture f;
	if (!f.ready())
		return 1;
	kbench_setup_done();
	(void)initramfs_unpack(__initramfs_start, 512);
	kbench_teardown_begins();
	return 1;
}

KBENCH(initramfs_file_body, "KiB")
{
	namei_fixture f;
	if (!f.ready())
		return 1;
	const unsigned length = file_archive_build();
	kbench_setup_done();
	(void)initramfs_unpack(file_archive, length);
	kbench_teardown_begins();
	return body_kib;
}

} // namespace kernel
