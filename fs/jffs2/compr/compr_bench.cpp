/*
 * Times jffs2_compress and jffs2_decompress on one 4 KiB text page, with the compressed buffer and
 * its length handed over in file-level variables.
 */
#include <kernel/kbench.h>
#include <lib/string.h>

#include "../host_image_fixture.h"
#include "compr.h"

namespace kernel {
namespace {

constexpr u32 BENCH_PAGES = 4;
alignas(8) u8 bench_page[4096];
alignas(8) u8 bench_back[4096];
u8 *bench_compressed;
u32 bench_clen;

// A page of the fixture's text: what a configuration file looks like to the compressor.
u16
compress_text_page()
{
	memcpy(bench_page, host_text.start, sizeof bench_page);
	u32 datalen = sizeof bench_page;
	// Room on entry, produced length on return: without this reset the next pass would offer only
	// the previous compressed size.
	bench_clen = sizeof bench_page;
	return jffs2_compress(nullptr, nullptr, bench_page, &bench_compressed, &datalen,
			      &bench_clen);
}

} // namespace

KBENCH(jffs2_lzma_compress_per_page, "4 KiB page")
{
	memcpy(bench_page, host_text.start, sizeof bench_page);
	kbench_setup_done();
	for (u32 i = 0; i < BENCH_PAGES; i++) {
		compress_text_page();
		// Frees this pass's output; a page stored raw comes back as bench_page itself and is left
		// alone.
		jffs2_compr_buffer_free(bench_compressed, bench_page);
	}
	return BENCH_PAGES;
}

KBENCH(jffs2_lzma_decompress_per_page, "4 KiB page")
{
	// One compressed copy serves all passes, so it is freed after the loop.
	compress_text_page();
	kbench_setup_done();
	for (u32 i = 0; i < BENCH_PAGES; i++)
		(void)jffs2_decompress(nullptr, nullptr, JFFS2_COMPR_LZMA, bench_compressed,
				       bench_back, bench_clen, sizeof bench_back);
	kbench_teardown_begins();
	jffs2_compr_buffer_free(bench_compressed, bench_page);
	return BENCH_PAGES;
}

} // namespace kernel
