#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/mm/vmalloc.h>
#include <lib/string.h>

#include "../host_image_fixture.h"
#include "compr.h"
#include "lzma_encoder.h"

extern "C" {
#include <LzmaDec.h>
}

namespace kernel {
namespace {

alignas(8) u8 out_buf[16384];

// Decodes every data node of the file called name in the image into out_buf; false when a
// node fails to decode. ids collects the compression ids seen (bit per id).
bool
decode_file(const host_image &image, const char *name, u32 *ids)
{
	const jffs2_raw_dirent *rd = host_image_dirent(image, name);
	if (!rd)
		return false;
	bool ok = true;
	*ids = 0;
	host_image_walk(image, [&](u32 offset, const jffs2_node_header &header) {
		auto ri = reinterpret_cast<const jffs2_raw_inode *>(image.start + offset);
		if (header.nodetype != JFFS2_NODETYPE_INODE || ri->ino != rd->ino || !ri->dsize)
			return;
		*ids |= 1u << ri->compr;
		if (ri->offset + ri->dsize > sizeof out_buf ||
		    jffs2_decompress(nullptr, nullptr, u16(ri->compr | ri->usercompr << 8),
				     reinterpret_cast<const u8 *>(ri + 1), out_buf + ri->offset,
				     ri->csize, ri->dsize))
			ok = false;
	});
	return ok;
}

} // namespace

// What the host's mkfs.jffs2 compressed with rtime, or stored raw, reads back as the file.
KTEST(jffs2_compr, host_nodes_decode_to_their_files)
{
	struct {
		const char *name;
		const host_image *source;
		u32 ids;
	} cases[] = {
		{"text", &host_text, 1u << JFFS2_COMPR_RTIME},
		{"random", &host_random, 1u << JFFS2_COMPR_NONE},
	};
	for (auto &c : cases) {
		memset(out_buf, 0xa5, sizeof out_buf);
		u32 ids;
		KTEST_EXPECT(decode_file(host_plain, c.name, &ids));
		KTEST_EXPECT_EQ(ids, c.ids);
		KTEST_EXPECT(!memcmp(out_buf, c.source->start, c.source->size()));
	}
}

namespace {

alignas(8) u8 page_in[4096];
alignas(8) u8 page_back[4096 + 16];

void
fill_page(int kind)
{
	u32 state = 99;
	for (u32 i = 0; i < sizeof page_in; i++) {
		state = state * 1103515245 + 12345;
		page_in[i] = kind == 0 ? 0 : kind == 1 ? host_text.start[i] : u8(state >> 16);
	}
}

} // namespace

// By priority: lzma takes what it can shrink, rtime's turn never comes for such data, and
// data that nothing shrinks is stored raw with the input as output. Each result decodes
// back to the page; "none" as the override stores everything raw.
KTEST(jffs2_compr, pages_compress_by_priority_and_round_trip)
{
	struct {
		const char *what;
		int kind;
		bool override_none;
		u16 id;
	} cases[] = {
		{"zeros", 0, false, JFFS2_COMPR_LZMA},
		{"text", 1, false, JFFS2_COMPR_LZMA},
		{"random", 2, false, JFFS2_COMPR_NONE},
		{"zeros, compr=none", 0, true, JFFS2_COMPR_NONE},
	};
	for (auto &c : cases) {
		fill_page(c.kind);
		jffs2_mount_state mount = {};
		mount.compr_override = c.override_none;
		mount.compr_mode = JFFS2_COMPR_MODE_NONE;
		u8 *out = nullptr;
		u32 datalen = sizeof page_in;
		u32 cdatalen = sizeof page_in;
		u16 id = jffs2_compress(&mount, nullptr, page_in, &out, &datalen, &cdatalen);
		if (id != c.id)
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s: id %u", c.what, id);
		KTEST_EXPECT_EQ(datalen, u32(sizeof page_in));
		if (id == JFFS2_COMPR_NONE) {
			KTEST_EXPECT(out == page_in);
			KTEST_EXPECT_EQ(cdatalen, u32(sizeof page_in));
		} else {
			KTEST_EXPECT(cdatalen < sizeof page_in / 4);
		}
		memset(page_back, 0xa5, sizeof page_back);
		KTEST_EXPECT_EQ(jffs2_decompress(&mount, nullptr, id, out, page_back, cdatalen,
						 datalen), 0);
		KTEST_EXPECT(!memcmp(page_back, page_in, sizeof page_in));
		jffs2_compr_buffer_free(out, page_in);
	}

	// Offered less than the room, raw storage never claims more than was offered.
	jffs2_mount_state raw = {};
	raw.compr_override = true;
	raw.compr_mode = JFFS2_COMPR_MODE_NONE;
	u8 *out = nullptr;
	u32 datalen = 100;
	u32 cdatalen = 4096;
	KTEST_EXPECT_EQ(jffs2_compress(&raw, nullptr, page_in, &out, &datalen, &cdatalen),
			u16(JFFS2_COMPR_NONE));
	KTEST_EXPECT_EQ(datalen, 100u);
	KTEST_EXPECT_EQ(cdatalen, 100u);
}

// Damaged input never makes a decoder write past the output length or read past the
// input: every case fails cleanly and the canary behind the output stays.
KTEST(jffs2_compr, bad_input_is_refused_within_bounds)
{
	static const u8 rtime_long_run[] = {'a', 0, 'a', 200};
	static const u8 rtime_truncated[] = {'a', 3, 'b'};
	static const u8 garbage[] = {0x5d, 0xff, 0x13, 0x77, 0x00, 0x81, 0x42, 0x99, 0xee, 0x01};
	u8 lzma_page[4096];
	fill_page(1);
	u8 *out = nullptr;
	u32 datalen = sizeof page_in, cdatalen = sizeof page_in;
	u16 id = jffs2_compress(nullptr, nullptr, page_in, &out, &datalen, &cdatalen);
	KTEST_EXPECT_EQ(id, u16(JFFS2_COMPR_LZMA));
	memcpy(lzma_page, out, cdatalen);
	jffs2_compr_buffer_free(out, page_in);

	struct {
		const char *what;
		u16 type;
		const u8 *in;
		u32 inlen;
		u32 outlen;
		int result;
	} cases[] = {
		{"rtime run past the output", JFFS2_COMPR_RTIME, rtime_long_run, 4, 100, -EIO},
		{"rtime input cut short", JFFS2_COMPR_RTIME, rtime_truncated, 3, 8, -EIO},
		{"lzma garbage", JFFS2_COMPR_LZMA, garbage, sizeof garbage, 4096, -1},
		{"lzma asked for more than it holds", JFFS2_COMPR_LZMA, lzma_page, cdatalen, 4096 + 16,
		 -1},
		{"lzma stream cut short", JFFS2_COMPR_LZMA, lzma_page, cdatalen / 2, 4096, -1},
		{"raw payload shorter than its size", JFFS2_COMPR_NONE, garbage, sizeof garbage, 64,
		 -EIO},
		{"unknown compressor", 0x33, garbage, sizeof garbage, 64, -EIO},
		// The user-compression byte is ignored only below lzma's id.
		{"lzma with a user compression byte", 0x0108, lzma_page, cdatalen, 4096, -EIO},
		{"rtime with a user compression byte", 0x0102, rtime_long_run, 2, 1, 0},
	};
	for (auto &c : cases) {
		memset(page_back, 0xa5, sizeof page_back);
		u32 mark = ktest_log_mark();
		int result = jffs2_decompress(nullptr, nullptr, c.type, c.in, page_back, c.inlen,
					      c.outlen);
		if (result != c.result)
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s: %d", c.what, result);
		bool canary = true;
		for (u32 i = c.outlen; i < sizeof page_back; i++)
			canary &= page_back[i] == 0xa5;
		if (!canary)
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s: wrote past the output", c.what);
		if (c.type == 0x33)
			KTEST_EXPECT(ktest_logged_since(mark, "compression type 0x33 not available"));
	}
}

} // namespace kernel

namespace kernel {
namespace {

// Taken for the case alone: the test image's static memory is what other tests measure.
struct lzma_buffers {
	u8 in[12288];
	u8 stream[12288 + 1024];
	u8 back[12288 + 16];
};
lzma_buffers *lzma_buf;

// Decodes a raw stream with the SDK's decoder: the length it gives, or -1.
int
sdk_decode(const u8 *props, const u8 *in, u32 in_len, u8 *out, u32 out_len)
{
	SizeT produced = out_len;
	SizeT consumed = in_len;
	ELzmaStatus status;
	ISzAlloc alloc = {[](void *, size_t size) { return kmalloc(size, GFP_KERNEL); },
			  [](void *, void *address) { kfree(address); }};
	SRes res = LzmaDecode(out, &produced, in, &consumed, props, LZMA_PROPS_SIZE,
			      LZMA_FINISH_ANY, &status, &alloc);
	return res == SZ_OK && status != LZMA_STATUS_NOT_FINISHED ? int(produced) : -1;
}

u32
fill_lzma_input(int kind, u32 len)
{
	u32 state = 7;
	for (u32 i = 0; i < len; i++) {
		state = state * 1103515245 + 12345;
		switch (kind) {
		case 0: lzma_buf->in[i] = 0; break;
		case 1: lzma_buf->in[i] = host_text.start[i % host_text.size()]; break;
		case 2: lzma_buf->in[i] = u8(state >> 16); break;
		case 3: lzma_buf->in[i] = u8("abcab"[i % 5]); break;
		// Random bytes, then 600 of them again 8192 bytes later, the farthest a match
		// may reach, and the rest 8193 bytes later, out of reach.
		default:
			lzma_buf->in[i] = i >= 8192 ? lzma_buf->in[i - (i < 8192 + 600 ? 8192 : 8193)]
						    : u8(state >> 16);
			break;
		}
	}
	return len;
}

} // namespace

// The encoder's streams decode with the SDK's decoder to the input, for runs longer than
// the longest match, short inputs, text, repeats at distance 1 and 4, matches at the far
// end of the dictionary and data that does not compress; the property bytes say lc = lp =
// pb = 0 and an 8 KiB dictionary; an output that does not fit is refused without a byte
// written past the room.
KTEST(jffs2_compr, lzma_encoder_streams_decode_to_their_input)
{
	lzma_encoder *enc = lzma_encoder_create();
	lzma_buf = static_cast<lzma_buffers *>(vmalloc(sizeof(lzma_buffers)));
	KTEST_ASSERT(enc != nullptr && lzma_buf != nullptr);
	u8 *const lzma_in = lzma_buf->in;
	u8 *const lzma_stream = lzma_buf->stream;
	u8 *const lzma_back = lzma_buf->back;
	const lzma_encoder_properties props = {.level = 9, .dict_size = 8192, .lc = 0, .lp = 0,
					       .pb = 0, .nice_len = 273};
	KTEST_EXPECT_EQ(lzma_encoder_set_properties(enc, &props), 0);
	u8 header[LZMA_ENCODER_PROPS_SIZE];
	lzma_encoder_write_properties(enc, header);
	const u8 expected_header[] = {0x00, 0x00, 0x20, 0x00, 0x00};
	KTEST_EXPECT(!memcmp(header, expected_header, sizeof header));

	struct {
		const char *what;
		int kind;
		u32 len;
		u32 most;	// the stream's largest acceptable size
	} cases[] = {
		{"one byte", 1, 1, 8},
		{"two bytes", 1, 2, 8},
		{"zeros", 0, 4096, 32},
		{"text page", 1, 4096, 170},
		{"period 5", 3, 4096, 40},
		{"random", 2, 4096, 4096 + 64},
		{"the dictionary's far end", 4, 12288, 11900},
	};
	for (auto &c : cases) {
		fill_lzma_input(c.kind, c.len);
		memset(lzma_stream, 0x5a, sizeof lzma_buf->stream);
		u32 produced = sizeof lzma_buf->stream - 16;
		const int err = lzma_encoder_encode(enc, lzma_stream, &produced, lzma_in, c.len);
		const int back = err ? -1 : sdk_decode(header, lzma_stream, produced, lzma_back,
						       c.len);
		if (err || back != int(c.len) || memcmp(lzma_back, lzma_in, c.len) ||
		    produced > c.most)
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s: error %d, %u bytes, decoded %d",
				   c.what, err, produced, back);
		// Too little room: refused, nothing written past it.
		u32 room = produced - 1;
		memset(lzma_stream, 0x5a, sizeof lzma_buf->stream);
		KTEST_EXPECT_EQ(lzma_encoder_encode(enc, lzma_stream, &room, lzma_in, c.len),
				-ENOSPC);
		KTEST_EXPECT_EQ(lzma_stream[produced - 1], u8(0x5a));
	}

	// The match finder keeps 16-bit positions.
	u32 room = sizeof lzma_buf->stream;
	KTEST_EXPECT_EQ(lzma_encoder_encode(enc, lzma_stream, &room, lzma_in, 65536), -EFBIG);
	lzma_encoder_properties wide = props;
	wide.lc = 3;
	KTEST_EXPECT_EQ(lzma_encoder_set_properties(enc, &wide), -EINVAL);
	lzma_encoder_destroy(enc);
	vfree(lzma_buf);
}

} // namespace kernel
