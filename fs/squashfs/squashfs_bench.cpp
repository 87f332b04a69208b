// What reading a squashfs file costs, per byte that reaches the reader: cold page cache, so
// every block is read through the buffer cache and decompressed by xz. Two block sizes:
// mksquashfs's default 128 KiB, and 4 KiB.
#include <kernel/kbench.h>

#include "squashfs_test_fixture.h"

namespace kernel {

namespace {

u8 bench_buffer[16384];

// Reads the file (at most limit bytes) once from a fresh mount: the bytes read (0 when the
// mount failed).
u32
file_read(const fixture_image &image, const char *name, u32 limit)
{
	image_mount im(image);
	if (im.mount())
		return 0;
	kbench_setup_done();
	u32 total = 0;
	while (total < limit) {
		ssize_t n = im.read(name, s64(total), bench_buffer, sizeof bench_buffer);
		if (n <= 0)
			break;
		total += u32(n);
	}
	kbench_teardown_begins();
	return total;
}

} // namespace

KBENCH(squashfs_xz_read_128k_blocks, "byte")
{
	return file_read(full_image, "big.bin", ~0u);
}

KBENCH(squashfs_xz_read_4k_blocks, "byte")
{
	return file_read(long_image, "long", 1u << 20);
}

} // namespace kernel
