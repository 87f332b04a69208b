// The .xz decoder against streams the host's xz makes at run time: every check type and
// LZMA2 option taken, multi-block and empty streams, in one call and in 1-byte steps; then
// truncated, corrupted and refused streams giving their result code.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include <lib/xz.h>

#include "host_env.h"

namespace {

using kernel::xz_ret;
using bytes = std::vector<unsigned char>;

// Text-like data with repeats, then a run of noise that LZMA2 stores uncompressed.
bytes
sample(size_t text, size_t noise)
{
	static const char *const words[] = {"flash ", "block ", "inode ", "squash ", "node ",
					    "erase ", "0x1f ", "\n"};
	bytes d;
	unsigned x = 12345;
	while (d.size() < text) {
		x = x * 1103515245 + 12345;
		for (const char *w = words[(x >> 16) % 8]; *w; w++)
			d.push_back(static_cast<unsigned char>(*w));
	}
	d.resize(text);
	for (size_t i = 0; i < noise; i++) {
		x = x * 1103515245 + 12345;
		d.push_back(static_cast<unsigned char>(x >> 23));
	}
	return d;
}

bytes
read_file(const std::string &path)
{
	std::ifstream f(path, std::ios::binary);
	return bytes(std::istreambuf_iterator<char>(f), {});
}

// The host's xz run over data with the options given.
bytes
compress(const bytes &data, const std::string &options)
{
	char in[] = "/tmp/xz_test_in_XXXXXX";
	int fd = mkstemp(in);
	EXPECT_GE(fd, 0);
	EXPECT_EQ(write(fd, data.data(), data.size()), ssize_t(data.size()));
	close(fd);
	std::string out = std::string(in) + ".xz";
	std::string cmd = "xz -c -q " + options + " " + in + " > " + out;
	EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
	bytes xz = read_file(out);
	unlink(in);
	unlink(out.c_str());
	return xz;
}

struct decoded {
	xz_ret ret;
	bytes out;
};

// Runs the decoder over in, giving at most in_step input and out_step output bytes more
// per call, into an output area of out_cap bytes. Goes on past XZ_UNSUPPORTED_CHECK.
decoded
decode(kernel::xz_dec *s, const bytes &in, size_t in_step, size_t out_step, size_t out_cap)
{
	decoded d{kernel::XZ_OK, bytes(out_cap + 1)};
	kernel::xz_buf b{in.data(), 0, 0, d.out.data(), 0, 0};
	kernel::xz_dec_reset(s);
	for (size_t calls = 0; calls < 4 * (in.size() + out_cap) + 100; calls++) {
		b.in_size = std::min(b.in_pos + in_step, in.size());
		b.out_size = std::min(b.out_pos + out_step, out_cap);
		d.ret = kernel::xz_dec_run(s, &b);
		if (d.ret != kernel::XZ_OK && d.ret != kernel::XZ_UNSUPPORTED_CHECK)
			break;
	}
	d.out.resize(b.out_pos);
	return d;
}

struct good_case {
	const char *options;
	size_t text, noise;
	kernel::xz_mode mode;
	uint32_t dict_max;
	xz_ret first;		// XZ_UNSUPPORTED_CHECK when the check is passed over
};

constexpr uint32_t MiB = 1u << 20;

const good_case good_cases[] = {
	{"--check=none -6", 60000, 0, kernel::XZ_DYNALLOC, 64 * MiB, kernel::XZ_OK},
	{"--check=crc32 -6", 60000, 0, kernel::XZ_DYNALLOC, 64 * MiB, kernel::XZ_OK},
	{"--check=crc64 -6", 60000, 0, kernel::XZ_DYNALLOC, 64 * MiB, kernel::XZ_OK},
	{"--check=sha256 -1", 20000, 0, kernel::XZ_DYNALLOC, 64 * MiB, kernel::XZ_UNSUPPORTED_CHECK},
	{"-0", 60000, 3000, kernel::XZ_DYNALLOC, 64 * MiB, kernel::XZ_OK},
	{"-9e", 60000, 3000, kernel::XZ_DYNALLOC, 64 * MiB, kernel::XZ_OK},
	{"--check=crc32 --lzma2=dict=128KiB", 200000, 70000, kernel::XZ_PREALLOC, 128 * 1024,
	 kernel::XZ_OK},
	{"--lzma2=dict=4KiB", 60000, 0, kernel::XZ_PREALLOC, 8192, kernel::XZ_OK},
	{"--lzma2=dict=192KiB", 300000, 0, kernel::XZ_PREALLOC, 196608, kernel::XZ_OK},
	{"--lzma2=preset=6,lc=4,lp=0,pb=0", 60000, 100, kernel::XZ_DYNALLOC, 64 * MiB,
	 kernel::XZ_OK},
	{"--lzma2=preset=6,lc=0,lp=4,pb=4", 60000, 100, kernel::XZ_DYNALLOC, 64 * MiB,
	 kernel::XZ_OK},
	{"--lzma2=preset=1,mode=fast,nice=8", 60000, 0, kernel::XZ_DYNALLOC, 64 * MiB,
	 kernel::XZ_OK},
	{"--check=crc64 --block-size=16KiB -6", 100000, 20000, kernel::XZ_DYNALLOC, 64 * MiB,
	 kernel::XZ_OK},
	{"--check=crc32 --lzma2=dict=8KiB", 0, 0, kernel::XZ_PREALLOC, 8192,
	 kernel::XZ_STREAM_END},
	{"--check=crc32 --lzma2=dict=8KiB", 0, 1, kernel::XZ_PREALLOC, 8192, kernel::XZ_OK},
	{"--check=crc32", 0, 70000, kernel::XZ_DYNALLOC, 64 * MiB, kernel::XZ_OK},
};

TEST(XzTest, HostStreamsDecodeInOneCallAndInSingleByteSteps)
{
	for (const good_case &c : good_cases) {
		SCOPED_TRACE(c.options);
		bytes data = sample(c.text, c.noise);
		bytes xz = compress(data, c.options);
		kernel::xz_dec *s = kernel::xz_dec_init(c.mode, c.dict_max);
		ASSERT_NE(s, nullptr);
		for (size_t step : {xz.size() + data.size() + 1, size_t(1)}) {
			decoded d = decode(s, xz, step, step, data.size());
			EXPECT_EQ(d.ret, kernel::XZ_STREAM_END) << "step " << step;
			EXPECT_TRUE(d.out == data) << "step " << step;
		}
		// With no output room the first call reports an unknown check type or ends an
		// empty stream; the one-call pass above showed decoding goes on past the first.
		kernel::xz_buf b{xz.data(), 0, xz.size(), nullptr, 0, 0};
		kernel::xz_dec_reset(s);
		EXPECT_EQ(kernel::xz_dec_run(s, &b), c.first);
		kernel::xz_dec_end(s);
	}
}

struct refused_case {
	const char *options;
	kernel::xz_mode mode;
	uint32_t dict_max;
	xz_ret ret;
};

const refused_case refused_cases[] = {
	{"--x86 --lzma2", kernel::XZ_DYNALLOC, 64 * MiB, kernel::XZ_OPTIONS_ERROR},
	{"--arm --lzma2", kernel::XZ_DYNALLOC, 64 * MiB, kernel::XZ_OPTIONS_ERROR},
	{"--delta --lzma2", kernel::XZ_DYNALLOC, 64 * MiB, kernel::XZ_OPTIONS_ERROR},
	{"-6", kernel::XZ_PREALLOC, 131072, kernel::XZ_MEMLIMIT_ERROR},
	{"--lzma2=dict=256KiB", kernel::XZ_DYNALLOC, 196608, kernel::XZ_MEMLIMIT_ERROR},
	{"--format=lzma", kernel::XZ_DYNALLOC, 64 * MiB, kernel::XZ_FORMAT_ERROR},
};

TEST(XzTest, FiltersAndDictionariesBeyondTheDecoderAreRefused)
{
	bytes data = sample(5000, 0);
	for (const refused_case &c : refused_cases) {
		SCOPED_TRACE(c.options);
		bytes xz = compress(data, c.options);
		kernel::xz_dec *s = kernel::xz_dec_init(c.mode, c.dict_max);
		ASSERT_NE(s, nullptr);
		EXPECT_EQ(decode(s, xz, xz.size(), data.size(), data.size()).ret, c.ret);
		EXPECT_EQ(decode(s, xz, 1, 1, data.size()).ret, c.ret);
		kernel::xz_dec_end(s);
	}
}

// A decoder whose memory runs out at any of its blocks is not made and keeps none of them;
// one that is made gives every block back at its end, and decodes in between.
TEST(XzTest, DecodersThatCannotGetTheirMemoryKeepNone)
{
	bytes data = sample(20000, 3000);
	bytes xz = compress(data, "--check=crc32 --lzma2=dict=64KiB");
	for (kernel::xz_mode mode : {kernel::XZ_SINGLE, kernel::XZ_PREALLOC, kernel::XZ_DYNALLOC}) {
		SCOPED_TRACE(mode);
		int taken = 0;
		for (;; taken++) {
			host_double::reset_env();
			host_double::fail_alloc_after = taken;
			const int before = host_double::live_allocations;
			kernel::xz_dec *s = kernel::xz_dec_init(mode, 64 * 1024);
			if (s) {
				host_double::fail_alloc_after = -1;
				if (mode != kernel::XZ_SINGLE) {
					EXPECT_EQ(decode(s, xz, xz.size(), data.size(), data.size()).ret,
						  kernel::XZ_STREAM_END);
				}
				kernel::xz_dec_end(s);
			}
			EXPECT_EQ(host_double::live_allocations, before) << "after " << taken;
			if (s)
				break;
		}
		// The record and the probabilities, and the dictionary when made at once.
		EXPECT_EQ(taken, mode == kernel::XZ_PREALLOC ? 3 : 2);
	}
	host_double::reset_env();
}

// Every proper prefix of a stream leaves the decoder asking for input it never gets.
TEST(XzTest, TruncatedStreamsEndInBufError)
{
	for (const char *options : {"--check=crc64 --block-size=700", "--check=none -0"}) {
		SCOPED_TRACE(options);
		bytes data = sample(3000, 300);
		bytes xz = compress(data, options);
		kernel::xz_dec *s = kernel::xz_dec_init(kernel::XZ_DYNALLOC, 64 * MiB);
		ASSERT_NE(s, nullptr);
		for (size_t len = 0; len < xz.size(); len++) {
			bytes part(xz.begin(), xz.begin() + long(len));
			decoded d = decode(s, part, part.size() + 1, data.size(), data.size());
			ASSERT_EQ(d.ret, kernel::XZ_BUF_ERROR) << "length " << len;
		}
		// Output room that ends one byte short stops the same way.
		EXPECT_EQ(decode(s, xz, xz.size(), data.size(), data.size() - 1).ret,
			  kernel::XZ_BUF_ERROR);
		kernel::xz_dec_end(s);
	}
}

// Every byte of a checked stream is covered: changing any one is caught, never crashes.
TEST(XzTest, CorruptedStreamsAreCaught)
{
	for (const char *options : {"--check=crc64 --block-size=1000", "--check=crc32 -0"}) {
		SCOPED_TRACE(options);
		bytes data = sample(2500, 200);
		bytes xz = compress(data, options);
		kernel::xz_dec *s = kernel::xz_dec_init(kernel::XZ_DYNALLOC, 64 * MiB);
		ASSERT_NE(s, nullptr);
		for (size_t i = 0; i < xz.size(); i++) {
			for (unsigned char flip : {0x01, 0x80}) {
				bytes bad = xz;
				bad[i] ^= flip;
				decoded d = decode(s, bad, bad.size(), data.size() + 64,
						   data.size() + 64);
				ASSERT_NE(d.ret, kernel::XZ_STREAM_END) << "byte " << i;
				ASSERT_NE(d.ret, kernel::XZ_OK) << "byte " << i;
			}
		}
		// The magic is what says "not .xz"; the header's CRC32 is what says "corrupt".
		bytes bad = xz;
		bad[0] ^= 1;
		EXPECT_EQ(decode(s, bad, bad.size(), 64, 64).ret, kernel::XZ_FORMAT_ERROR);
		bad = xz;
		bad[8] ^= 1;
		EXPECT_EQ(decode(s, bad, bad.size(), 64, 64).ret, kernel::XZ_DATA_ERROR);
		kernel::xz_dec_end(s);
	}
}

TEST(XzTest, Crc64MatchesTheCheckValue)
{
	EXPECT_EQ(kernel::xz_crc64(0, "123456789", 9), 0x995dc9bbdf1939faULL);
	uint64_t split = kernel::xz_crc64(kernel::xz_crc64(0, "1234", 4), "56789", 5);
	EXPECT_EQ(split, 0x995dc9bbdf1939faULL);
}

} // namespace
