// The "%p" forms of the library, and forms owned by subsystems above it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <kernel/printk/printk.h>
#include <lib/text/vsprintf.h>
#include <uapi/net/sockaddr.h>

#include "format.h"
#include "host_env.h"
#include "kernel_errno.h"

#pragma GCC diagnostic ignored "-Wformat"

namespace {

TEST(PointerFormatTest, MacAndIpv4)
{
	const kernel::u8 mac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
	EXPECT_EQ(fmt("%pM", mac), "00:11:22:33:44:55");
	EXPECT_EQ(fmt("%pMR", mac), "55:44:33:22:11:00");
	EXPECT_EQ(fmt("%pMF", mac), "00-11-22-33-44-55");
	EXPECT_EQ(fmt("%pm", mac), "001122334455");
	EXPECT_EQ(fmt("%pmR", mac), "554433221100");
	const kernel::u8 ip[4] = {192, 168, 1, 2};
	EXPECT_EQ(fmt("%pI4", ip), "192.168.1.2");
	EXPECT_EQ(fmt("%pi4", ip), "192.168.001.002");
	EXPECT_EQ(fmt("%pI4n|%pI4b", ip, ip), "192.168.1.2|192.168.1.2");
	kernel::u32 word = 0xc0a80102;	// host order, stored little-endian
	EXPECT_EQ(fmt("%pI4h", &word), "192.168.1.2");
	EXPECT_EQ(fmt("%pI4l", &word), "192.168.1.2");
	EXPECT_EQ(fmt("%16pI4|", ip), "     192.168.1.2|");
}

void
ipv6(kernel::u8 *out, std::initializer_list<kernel::u16> groups)
{
	int i = 0;
	for (auto g : groups) {
		out[i++] = g >> 8;
		out[i++] = g & 0xff;
	}
}

TEST(PointerFormatTest, Ipv6FullAndCompressed)
{
	kernel::u8 a[16];
	struct {
		std::initializer_list<kernel::u16> groups;
		const char *compressed;
	} cases[] = {
		{{0, 0, 0, 0, 0, 0, 0, 0}, "::"},
		{{0, 0, 0, 0, 0, 0, 0, 1}, "::1"},
		{{0x2001, 0xdb8, 0, 0, 0, 0, 0, 1}, "2001:db8::1"},
		{{1, 0, 0, 1, 0, 0, 0, 1}, "1:0:0:1::1"},
		{{1, 0, 1, 0, 1, 0, 1, 0}, "1:0:1:0:1:0:1:0"},
		{{1, 0, 0, 2, 0, 0, 3, 4}, "1::2:0:0:3:4"},
		{{1, 2, 3, 4, 5, 6, 0, 0}, "1:2:3:4:5:6::"},
		{{0, 0, 0, 0, 0, 0xffff, 0xc0a8, 0x0101}, "::ffff:192.168.1.1"},
		{{0xfe80, 0, 0, 0, 0, 0x5efe, 0x0a00, 0x0001}, "fe80::5efe:10.0.0.1"},
		{{0xfe80, 0, 0, 0, 0x0200, 0x5efe, 0x0a00, 0x0001}, "fe80::200:5efe:10.0.0.1"},
	};
	for (auto &c : cases) {
		ipv6(a, c.groups);
		EXPECT_EQ(fmt("%pI6c", a), c.compressed);
	}
	ipv6(a, {0x2001, 0xdb8, 0, 0, 0, 0, 0, 1});
	EXPECT_EQ(fmt("%pI6", a), "2001:0db8:0000:0000:0000:0000:0000:0001");
	EXPECT_EQ(fmt("%pi6", a), "20010db8000000000000000000000001");
}

TEST(PointerFormatTest, SocketAddresses)
{
	kernel::sockaddr_in sin{};
	sin.sin_family = kernel::AF_INET;
	sin.sin_port = 0x5000;	// 80 in network order on a little-endian host
	const kernel::u8 addr4[4] = {10, 0, 0, 1};
	memcpy(sin.sin_addr, addr4, 4);
	EXPECT_EQ(fmt("%pIS", &sin), "10.0.0.1");
	EXPECT_EQ(fmt("%pISp", &sin), "10.0.0.1:80");
	EXPECT_EQ(fmt("%piSp", &sin), "010.000.000.001:80");

	kernel::sockaddr_in6 sin6{};
	sin6.sin6_family = kernel::AF_INET6;
	sin6.sin6_port = 0xbb01;	// 443
	const kernel::u8 flow[4] = {0xf1, 0x23, 0x45, 0x67};
	memcpy(&sin6.sin6_flowinfo, flow, 4);
	sin6.sin6_scope_id = 3;
	ipv6(sin6.sin6_addr, {0xfe80, 0, 0, 0, 0, 0, 0, 1});
	EXPECT_EQ(fmt("%pISc", &sin6), "fe80::1");
	EXPECT_EQ(fmt("%pISpc", &sin6), "[fe80::1]:443");
	EXPECT_EQ(fmt("%pISpfsc", &sin6), "[fe80::1]:443/19088743%3");
	EXPECT_EQ(fmt("%pISs", &sin6), "[fe80:0000:0000:0000:0000:0000:0000:0001]%3");

	kernel::sockaddr_in other{};
	other.sin_family = 1;
	EXPECT_EQ(fmt("%pIS", &other), "(invalid address)");
}

TEST(PointerFormatTest, UuidsNumbersAndAddresses)
{
	kernel::u8 uuid[16];
	for (int i = 0; i < 16; i++)
		uuid[i] = i;
	EXPECT_EQ(fmt("%pUb", uuid), "00010203-0405-0607-0809-0a0b0c0d0e0f");
	EXPECT_EQ(fmt("%pU", uuid), "00010203-0405-0607-0809-0a0b0c0d0e0f");
	EXPECT_EQ(fmt("%pUB", uuid), "00010203-0405-0607-0809-0A0B0C0D0E0F");
	EXPECT_EQ(fmt("%pUl", uuid), "03020100-0504-0706-0809-0a0b0c0d0e0f");
	EXPECT_EQ(fmt("%pUL", uuid), "03020100-0504-0706-0809-0A0B0C0D0E0F");
	kernel::u64 features = 0x1234;
	EXPECT_EQ(fmt("%pNF", &features), "0x0000000000001234");
	kernel::u32 phys = 0x1f000000;
	EXPECT_EQ(fmt("%pa", &phys), "0x1f000000");
	EXPECT_EQ(fmt("%pap", &phys), "0x1f000000");
}

TEST(PointerFormatTest, HexAndEscapedBuffers)
{
	const kernel::u8 bytes[] = {0xde, 0xad, 0xbe, 0xef};
	EXPECT_EQ(fmt("%*phC", 4, bytes), "de:ad:be:ef");
	EXPECT_EQ(fmt("%*phD", 4, bytes), "de-ad-be-ef");
	EXPECT_EQ(fmt("%*phN", 4, bytes), "deadbeef");
	EXPECT_EQ(fmt("%4ph", bytes), "de ad be ef");
	EXPECT_EQ(fmt("%ph", bytes), "de");
	EXPECT_EQ(fmt("[%*ph]", 0, bytes), "[]");
	EXPECT_EQ(fmt("%ph", reinterpret_cast<void *>(8)), "(null)");
	char small[6];
	// Only whole bytes that fit are written, and only those count.
	EXPECT_EQ(kernel::snprintf(small, sizeof(small), "%*ph", 4, bytes), 6);
	EXPECT_STREQ(small, "de ad");

	const char raw[] = "a\n\x01\\";
	EXPECT_EQ(fmt("%*pE", 4, raw), "a\\n\\001\\");	// printable bytes stay
	EXPECT_EQ(fmt("%*pEh", 4, raw), "\\x61\\x0a\\x01\\x5c");
	EXPECT_EQ(fmt("%*pEs", 4, raw), "a\\n\x01\\");
	EXPECT_EQ(fmt("%*pEhp", 3, raw), "a\\x0a\\x01");
	EXPECT_EQ(fmt("%pE|", raw), "a|");
	EXPECT_EQ(kernel::snprintf(small, sizeof(small), "%*pE", 4, raw), 3);
	EXPECT_STREQ(small, "a\\n");
}

void
nested(char *buf, size_t size, int *ret, const char *format, ...)
{
	va_list args;
	va_start(args, format);
	kernel::va_format vaf{format, &args};
	*ret = kernel::snprintf(buf, size, "<%pV>", &vaf);
	va_end(args);
}

TEST(PointerFormatTest, NestedFormat)
{
	char buf[32];
	int n;
	nested(buf, sizeof(buf), &n, "%s=%d", "x", 5);
	EXPECT_STREQ(buf, "<x=5>");
	EXPECT_EQ(n, 5);
	nested(buf, 4, &n, "%s=%d", "x", 5);
	EXPECT_STREQ(buf, "<x=");
	EXPECT_EQ(n, 5);
	nested(nullptr, 0, &n, "%s=%d", "xyz", 5);
	EXPECT_EQ(n, 7);
}

// The lookup of code regions is registered above the library; this one knows one region
// when a test gives it.
const kernel::code_region *known_region;

bool
test_code_region(unsigned long addr, kernel::code_region *region)
{
	const kernel::code_region *r = known_region;
	auto base = reinterpret_cast<unsigned long>(r ? r->base : nullptr);
	if (!r || addr < base || addr - base >= r->size)
		return false;
	*region = *r;
	return true;
}

CODE_REGION_LOOKUP(test_region_lookup, test_code_region);

TEST(PointerFormatTest, CodeAddressesAndModules)
{
	host_double::reset_env();
	known_region = nullptr;
	EXPECT_EQ(fmt("%pS", reinterpret_cast<void *>(0x80001000ul)), "0x80001000");
	EXPECT_EQ(fmt("%pSR", reinterpret_cast<void *>(0x80001001ul)), "0x80001000");
	const kernel::code_region tulip{"tulip", reinterpret_cast<void *>(0xc0100000ul), 0x2000};
	known_region = &tulip;
	EXPECT_EQ(fmt("%pS", reinterpret_cast<void *>(0xc0100000ul - 1)), "0xc00fffff");
	EXPECT_EQ(fmt("%pS", reinterpret_cast<void *>(0xc0100010ul)), "0xc0100010 [tulip@c0100000+0x2000]");
	EXPECT_EQ(fmt("%.10pF|", reinterpret_cast<void *>(0xc0100010ul)), "0xc0100010|");
	EXPECT_EQ(fmt("%12ps|", reinterpret_cast<void *>(0x10ul)), "        0x10|");
	known_region = nullptr;
}

// The hiding policy of "%pK" is registered above the library; this one does what a test
// asks: show, hide (the pointer becomes null) or refuse.
enum class hiding { show, hide, refuse };
hiding hiding_mode = hiding::show;
const void *filtered;

int
test_pointer_filter(const void **ptr)
{
	filtered = *ptr;
	if (hiding_mode == hiding::refuse)
		return -kEPERM;
	if (hiding_mode == hiding::hide)
		*ptr = nullptr;
	return 0;
}

POINTER_POLICY(test_pointer_policy, test_pointer_filter);

TEST(PointerFormatTest, RestrictedPointersFollowTheRegisteredPolicy)
{
	void *p = reinterpret_cast<void *>(0x80001234ul);
	const struct {
		hiding mode;
		const void *ptr;
		const char *format;
		const char *shown;
	} cases[] = {
		{hiding::show, p, "%pK", "80001234"},
		{hiding::show, nullptr, "%pK", "00000000"},
		{hiding::show, p, "%12pK|", "    80001234|"},
		{hiding::hide, p, "%pK", "00000000"},
		{hiding::hide, p, "%-10pK|", "0         |"},	// as "%-10p" prints null
		{hiding::refuse, p, "%pK", "pK-error"},
		{hiding::refuse, nullptr, "%pK", "pK-error"},	// null is not printed either
	};
	for (const auto &c : cases) {
		hiding_mode = c.mode;
		filtered = reinterpret_cast<const void *>(1);
		EXPECT_EQ(fmt(c.format, c.ptr), c.shown) << c.format;
		EXPECT_EQ(filtered, c.ptr) << "the policy sees the pointer itself";
	}
	hiding_mode = hiding::show;
	EXPECT_EQ(fmt("%p", p), "80001234") << "plain %p is not the policy's";
}

// A form owned above the library: "%pZ" prints the string it points to, with the digit
// after the letter repeated that many times.
void
repeat_print(kernel::printf_text *text, const void *ptr, const char *letters)
{
	int times = letters[1] >= '1' && letters[1] <= '9' ? letters[1] - '0' : 1;
	for (int i = 0; i < times; i++) {
		if (i)
			kernel::printf_text_put(text, '/');
		kernel::printf_text_puts(text, static_cast<const char *>(ptr));
	}
}

POINTER_FORMAT(repeat_format, 'Z', repeat_print);

TEST(PointerFormatTest, OwnedFormsTakeWidthAndPrecision)
{
	EXPECT_EQ(fmt("%pZ", "net"), "net");
	EXPECT_EQ(fmt("%pZ3|", "ab"), "ab/ab/ab|");
	EXPECT_EQ(fmt("%.5pZ3|", "ab"), "ab/ab|");
	EXPECT_EQ(fmt("%8pZ|", "net"), "     net|");
	EXPECT_EQ(fmt("%-8pZ|", "net"), "net     |");
	EXPECT_EQ(fmt("%2pZ|", "net"), "net|");
	EXPECT_EQ(fmt("%pZ|%pZ2", "a", "b"), "a|b/b");

	// Cut by the buffer: the full length still counts, and padding moves what fitted.
	char small[6];
	EXPECT_EQ(kernel::snprintf(small, sizeof(small), "%8pZ", "net"), 8);
	EXPECT_STREQ(small, "     ");
	char mid[8];
	EXPECT_EQ(kernel::snprintf(mid, sizeof(mid), "%8pZ", "net"), 8);
	EXPECT_STREQ(mid, "     ne");
	EXPECT_EQ(kernel::snprintf(mid, sizeof(mid), "%-9pZ2|", "ab"), 10);
	EXPECT_STREQ(mid, "ab/ab  ");
	// Null never reaches the owner.
	EXPECT_EQ(fmt("%pZ", static_cast<void *>(nullptr)), "  (null)");
}

TEST(PointerFormatTest, LettersWithoutOwnerPrintThePointer)
{
	void *p = reinterpret_cast<void *>(0x1234ul);
	EXPECT_EQ(fmt("%pR|%pd|%pD", p, p, p), "00001234|00001234|00001234");
}

TEST(PointerFormatTest, NullPointersPrintNull)
{
	void *null = nullptr;
	EXPECT_EQ(fmt("%pM|%pI4|%pR|%pUb|%pd", null, null, null, null, null),
		  "  (null)|  (null)|  (null)|  (null)|  (null)");
	EXPECT_EQ(fmt("%*phC", 4, null), "(null)");
	EXPECT_EQ(fmt("%3pI4", null), "(null)");
}

} // namespace
