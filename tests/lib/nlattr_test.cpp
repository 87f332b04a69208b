// Netlink attributes: validation against policies, walking hostile streams and reading
// payloads back. Streams under test live in exactly sized heap blocks, so that the
// sanitizer catches any read past their end.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <kernel/time/jiffies.h>
#include <lib/netlink.h>

#include "host_env.h"
#include "kernel_errno.h"

namespace {

using kernel::netlink_attr;
using kernel::nla_policy;
using kernel::u16;
using kernel::u8;

// The kernel's (MIPS) error numbers; the host's errno macros hide the kernel's names.

// A stream in a heap block of exactly its own size.
class stream {
public:
	// An empty stream still gets a block of one byte, and the copy is skipped because an empty
	// vector's data pointer may be null.
	explicit stream(std::vector<u8> bytes) : size_(bytes.size()), data_(new u8[size_ ? size_ : 1])
	{
		if (size_)
			std::memcpy(data_, bytes.data(), size_);
	}
	~stream() { delete[] data_; }
	// The object owns its block, and a copy would free it a second time.
	stream(const stream &) = delete;
	stream &operator=(const stream &) = delete;

	const netlink_attr *head() const { return reinterpret_cast<const netlink_attr *>(data_); }
	int len() const { return static_cast<int>(size_); }
	const u8 *bytes() const { return data_; }

private:
	// Must be declared before data_: members are initialised in declaration order, and the
	// allocation reads this size.
	size_t size_;
	u8 *data_;
};

// Writes length and then type, low byte first, so type 0x8002 becomes 02 80. The length is taken
// as given, which lets a test claim more than it supplies.
void
append_header(std::vector<u8> &out, u16 len, u16 type)
{
	out.push_back(static_cast<u8>(len));
	out.push_back(static_cast<u8>(len >> 8));
	out.push_back(static_cast<u8>(type));
	out.push_back(static_cast<u8>(type >> 8));
}

// One well-formed attribute with its padding.
void
append_attr(std::vector<u8> &out, u16 type, const std::vector<u8> &payload)
{
	append_header(out, static_cast<u16>(4 + payload.size()), type);
	out.insert(out.end(), payload.begin(), payload.end());
	while (out.size() % 4)
		out.push_back(0);
}

// The explicit count lets a caller include the terminator, leave it out or keep a NUL in the
// middle.
std::vector<u8>
bytes_of(const char *s, size_t n)
{
	return std::vector<u8>(s, s + n);
}

class NlattrTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		// Clears the log that leftover_warnings reads, so a test sees just its own lines.
		host_double::reset_env();
		// A fresh rate-limit interval for every test, so earlier warnings do not hide ours.
		kernel::jiffies = kernel::jiffies + 10000;
	}

	// The leftover warnings logged so far.
	std::vector<std::string> leftover_warnings()
	{
		std::vector<std::string> found;
		for (const auto &line : host_double::log)
			if (line.find("bytes leftover after parsing attributes") != std::string::npos)
				found.push_back(line);
		return found;
	}
};

// The meaning of policy_len depends on the code: a maximum for strings and binary data, a minimum
// for fixed types, and the size of the leading structure for a compat nest.
struct validation_case {
	const char *what;
	u16 code;
	u16 policy_len;
	std::vector<u8> payload;
	int expected;
};

// Builds a structure, its padding and one inner header, then cuts or fills to total. With 6 and 16
// the structure is padded to 8 and the inner attribute has 16 - 8 = 8 bytes, header included, so
// an inner length of 8 fits and 12 does not.
std::vector<u8>
nested_compat_payload(int structlen, u16 inner_len, size_t total)
{
	std::vector<u8> p(static_cast<size_t>(structlen), 0x11);
	while (p.size() % 4)
		p.push_back(0);
	append_header(p, inner_len, 1);
	p.resize(total, 0);
	return p;
}

TEST_F(NlattrTest, ValidatesEachPolicyCodeByPayloadLength)
{
	// The limit of a string excludes its NUL, so "eth0" in 5 bytes passes a limit of 4. For NUL
	// strings the terminator must lie within the first limit + 1 bytes: "abc" with limit 2 has
	// none there and gives -kEINVAL, while "ab\0d" has one but is too long and gives -kERANGE. A
	// compat payload of 10 bytes fails because the padded structure and an inner header need 8 + 4
	// = 12.
	const validation_case cases[] = {
		{"string, NUL not counted", kernel::NLA_STRING, 4, bytes_of("eth0", 5), 0},
		{"string too long", kernel::NLA_STRING, 3, bytes_of("eth0", 5), -kERANGE},
		{"empty string", kernel::NLA_STRING, 0, {}, -kERANGE},
		{"string without limit", kernel::NLA_STRING, 0, bytes_of("x", 1), 0},
		{"NUL string without NUL", kernel::NLA_NUL_STRING, 0, bytes_of("abc", 3), -kEINVAL},
		{"NUL string", kernel::NLA_NUL_STRING, 3, bytes_of("abc", 4), 0},
		{"NUL only beyond the limit", kernel::NLA_NUL_STRING, 2, bytes_of("abc", 4), -kEINVAL},
		{"empty NUL string", kernel::NLA_NUL_STRING, 0, {}, -kEINVAL},
		{"NUL string too long", kernel::NLA_NUL_STRING, 2, bytes_of("ab\0d", 4), -kERANGE},
		{"flag with payload", kernel::NLA_FLAG, 0, {1}, -kERANGE},
		{"flag", kernel::NLA_FLAG, 0, {}, 0},
		{"u32 short", kernel::NLA_U32, 0, {1, 2}, -kERANGE},
		{"u32 longer", kernel::NLA_U32, 0, {1, 2, 3, 4, 5, 6}, 0},
		{"u8 empty", kernel::NLA_U8, 0, {}, -kERANGE},
		{"u16 minimum", kernel::NLA_U16, 0, {1, 2}, 0},
		{"u64 short", kernel::NLA_U64, 0, {1, 2, 3, 4, 5, 6, 7}, -kERANGE},
		{"msecs short", kernel::NLA_MSECS, 0, {1, 2, 3, 4}, -kERANGE},
		{"s64 short", kernel::NLA_S64, 0, {1, 2, 3, 4, 5, 6, 7}, -kERANGE},
		{"s8", kernel::NLA_S8, 0, {1}, 0},
		{"policy length overrides", kernel::NLA_U8, 3, {1, 2}, -kERANGE},
		{"unspecified with minimum", kernel::NLA_UNSPEC, 3, {1, 2}, -kERANGE},
		{"unspecified unchecked", kernel::NLA_UNSPEC, 0, {}, 0},
		{"binary over", kernel::NLA_BINARY, 2, {1, 2, 3}, -kERANGE},
		{"binary within", kernel::NLA_BINARY, 2, {1, 2}, 0},
		{"empty nest", kernel::NLA_NESTED, 0, {}, 0},
		{"nest shorter than a header", kernel::NLA_NESTED, 0, {1, 2}, -kERANGE},
		{"nest", kernel::NLA_NESTED, 0, {4, 0, 1, 0}, 0},
		{"compat below structure", kernel::NLA_NESTED_COMPAT, 6, std::vector<u8>(5), -kERANGE},
		{"compat structure only", kernel::NLA_NESTED_COMPAT, 6, std::vector<u8>(6), 0},
		{"compat no room for inner header", kernel::NLA_NESTED_COMPAT, 6, std::vector<u8>(10),
		 -kERANGE},
		{"compat inner fits", kernel::NLA_NESTED_COMPAT, 6, nested_compat_payload(6, 8, 16), 0},
		{"compat inner over-long", kernel::NLA_NESTED_COMPAT, 6, nested_compat_payload(6, 12, 16),
		 -kERANGE},
	};
	for (const auto &c : cases) {
		std::vector<u8> raw;
		append_attr(raw, 1, c.payload);
		stream s(raw);
		// The policy is indexed by attribute type, so the entry for type 1 follows an empty one
		// for type 0, and a maximum type of 1 needs two entries.
		const nla_policy policy[2] = {{}, {c.code, c.policy_len}};
		EXPECT_EQ(kernel::nla_validate(s.head(), s.len(), 1, policy), c.expected) << c.what;
	}
}

TEST_F(NlattrTest, UnknownPolicyCodeStopsTheSystem)
{
	std::vector<u8> raw;
	append_attr(raw, 1, {1});
	stream s(raw);
	// Code 16 is none of the known ones. EXPECT_DEATH runs the call in a child process, so the
	// stop does not end the test program.
	const nla_policy policy[2] = {{}, {16, 0}};
	EXPECT_DEATH((void)kernel::nla_validate(s.head(), s.len(), 1, policy), "policy type 16");
}

TEST_F(NlattrTest, ParseIndexesByMaskedTypeAndKeepsTheLastDuplicate)
{
	std::vector<u8> raw;
	append_attr(raw, 2, {1, 0, 0, 0});
	// The top bit is a flag that is masked off, so this is type 2 again and its value 2 must
	// replace the 1 stored before.
	append_attr(raw, 0x8002, {2, 0, 0, 0});
	append_attr(raw, 0, {9});		// type 0: skipped
	append_attr(raw, 7, {1});		// above the maximum: skipped unvalidated
	append_attr(raw, 1, {});
	stream s(raw);
	const nla_policy policy[4] = {{}, {kernel::NLA_FLAG, 0}, {kernel::NLA_U32, 0}, {}};
	netlink_attr *tb[4];
	// Fills the table with non-null pointers, so the null entries below prove that nla_parse
	// cleared it. It needs one slot more than the maximum type.
	std::memset(tb, 0xff, sizeof(tb));

	ASSERT_EQ(kernel::nla_parse(tb, 3, s.head(), s.len(), policy), 0);
	EXPECT_EQ(tb[0], nullptr);
	ASSERT_NE(tb[1], nullptr);
	ASSERT_NE(tb[2], nullptr);
	EXPECT_EQ(tb[3], nullptr);
	EXPECT_EQ(*static_cast<u8 *>(kernel::nla_data(tb[2])), 2);
	EXPECT_EQ(kernel::nla_type(tb[2]), 2);
	EXPECT_TRUE(leftover_warnings().empty());
}

TEST_F(NlattrTest, ParseStopsAtTheFirstPolicyError)
{
	std::vector<u8> raw;
	append_attr(raw, 1, {1, 2, 3, 4});
	append_attr(raw, 2, {1});		// a u32 of one byte
	append_attr(raw, 3, {1, 2, 3, 4});
	stream s(raw);
	const nla_policy policy[4] = {{}, {kernel::NLA_U32, 0}, {kernel::NLA_U32, 0},
				      {kernel::NLA_U32, 0}};
	netlink_attr *tb[4];
	EXPECT_EQ(kernel::nla_parse(tb, 3, s.head(), s.len(), policy), -kERANGE);
	// The table keeps what was stored before the error, so after a failure it is partly filled;
	// the third attribute was not reached and its slot is null.
	EXPECT_NE(tb[1], nullptr);
	EXPECT_EQ(tb[3], nullptr);
	EXPECT_EQ(kernel::nla_validate(s.head(), s.len(), 3, policy), -kERANGE);
	// Without a policy nothing is validated.
	EXPECT_EQ(kernel::nla_parse(tb, 3, s.head(), s.len(), nullptr), 0);
	// With a null policy the short second attribute no longer stops the walk, and the third one is
	// stored.
	EXPECT_NE(tb[3], nullptr);
}

struct hostile_case {
	const char *what;
	std::vector<u8> raw;
	int stored;		// attributes that reach the table
	int leftover;		// bytes in the warning; 0 for none
};

// Joins the parts as they are, without the padding that append_attr adds, so a stream may end
// anywhere.
std::vector<u8>
raw_of(std::initializer_list<std::vector<u8>> parts)
{
	std::vector<u8> out;
	for (const auto &p : parts)
		out.insert(out.end(), p.begin(), p.end());
	return out;
}

TEST_F(NlattrTest, HostileStreamsStopTheWalkWithoutOverrun)
{
	// A length is refused if it is below the 4 header bytes or beyond what remains, and the rest
	// then counts as leftover: a claim of 12 in 8 bytes leaves 8. The unpadded attribute of 7
	// bytes would end at 8 once aligned, past the stream, yet it is stored and gives no warning.
	const hostile_case cases[] = {
		{"truncated header", {5, 0, 1}, 0, 3},
		{"length beyond the stream", {12, 0, 1, 0, 1, 2, 3, 4}, 0, 8},
		{"length below a header", {2, 0, 1, 0, 8, 0, 1, 0}, 0, 8},
		{"valid then over-long", raw_of({{8, 0, 1, 0, 1, 2, 3, 4}, {0xff, 0xff, 2, 0}}), 1, 4},
		{"unpadded last attribute", {7, 0, 1, 0, 1, 2, 3}, 1, 0},
		{"stray bytes", raw_of({{8, 0, 1, 0, 1, 2, 3, 4}, {0, 0}}), 1, 2},
		{"empty stream", {}, 0, 0},
	};
	for (const auto &c : cases) {
		// Each row must see just its own warning. Five rows log one, which stays under the ten
		// that the limiter allows in an interval.
		host_double::log.clear();
		stream s(c.raw);
		netlink_attr *tb[3];
		ASSERT_EQ(kernel::nla_parse(tb, 2, s.head(), s.len(), nullptr), 0) << c.what;
		EXPECT_EQ((tb[1] != nullptr) + (tb[2] != nullptr), c.stored) << c.what;
		auto warnings = leftover_warnings();
		if (c.leftover) {
			ASSERT_EQ(warnings.size(), 1u) << c.what;
			EXPECT_NE(warnings[0].find("netlink: " + std::to_string(c.leftover) +
						   " bytes leftover after parsing attributes in process "
						   "`stub-task'.\n"),
				  std::string::npos)
				<< c.what;
		} else {
			EXPECT_TRUE(warnings.empty()) << c.what;
		}
		// Type 2 appears just once in these rows, with a length of 65535 in 4 bytes, and the
		// search must not return such an attribute.
		EXPECT_EQ(kernel::nla_find(s.head(), s.len(), 2), nullptr) << c.what;
	}
}

TEST_F(NlattrTest, NestedStreamIsBoundedByItsParent)
{
	// The inner second attribute claims 8 bytes but only 4 of the parent's payload remain;
	// the bytes after the parent must not be taken as its rest.
	std::vector<u8> inner = {8, 0, 1, 0, 1, 2, 3, 4, 8, 0, 2, 0};
	std::vector<u8> raw;
	append_attr(raw, kernel::NLA_F_NESTED | 1, inner);
	append_attr(raw, 2, {5, 6, 7, 8});
	stream s(raw);
	const nla_policy outer_policy[3] = {{}, {kernel::NLA_NESTED, 0}, {kernel::NLA_U32, 0}};
	netlink_attr *tb[3];
	// The outer parse checks the nest's length but not the attributes inside, so the bad inner
	// length shows up only in the second parse.
	ASSERT_EQ(kernel::nla_parse(tb, 2, s.head(), s.len(), outer_policy), 0);
	ASSERT_NE(tb[1], nullptr);

	netlink_attr *nested[3];
	// The bound is the parent's payload length, 12 bytes. The first inner attribute uses 8 of
	// them, which leaves the 4 reported below.
	ASSERT_EQ(kernel::nla_parse(nested, 2, static_cast<netlink_attr *>(kernel::nla_data(tb[1])),
				    kernel::nla_len(tb[1]), nullptr),
		  0);
	ASSERT_NE(nested[1], nullptr);
	EXPECT_EQ(nested[2], nullptr);
	auto warnings = leftover_warnings();
	ASSERT_EQ(warnings.size(), 1u);
	EXPECT_NE(warnings[0].find(" 4 bytes leftover"), std::string::npos);
}

TEST_F(NlattrTest, LeftoverWarningIsRateLimited)
{
	// An attribute of 8 bytes followed by 2 stray ones, so each parse has something to warn about.
	stream s({8, 0, 1, 0, 1, 2, 3, 4, 0, 0});
	netlink_attr *tb[2];
	// Start a limiter interval, then open a fresh one.
	ASSERT_EQ(kernel::nla_parse(tb, 1, s.head(), s.len(), nullptr), 0);
	// The limiter keeps its state between calls, so the first parse gives it a known start and
	// this step moves past its interval, making the count below begin at zero.
	kernel::jiffies = kernel::jiffies + 1000;
	host_double::log.clear();
	for (int i = 0; i < 12; i++)
		ASSERT_EQ(kernel::nla_parse(tb, 1, s.head(), s.len(), nullptr), 0);
	// Ten of the twelve warnings pass and two are held back.
	EXPECT_EQ(leftover_warnings().size(), 10u);

	// The next parse in a new interval logs its own warning, the eleventh, and also reports the 2
	// suppressed before it.
	kernel::jiffies = kernel::jiffies + 1000;
	ASSERT_EQ(kernel::nla_parse(tb, 1, s.head(), s.len(), nullptr), 0);
	EXPECT_EQ(leftover_warnings().size(), 11u);
	bool named = false;
	for (const auto &line : host_double::log)
		named |= line.find("nla_parse: 2 callbacks suppressed") != std::string::npos;
	EXPECT_TRUE(named);
}

TEST_F(NlattrTest, ReadersCopyAndCompareThePayload)
{
	// Type 1 carries its terminator, 7 bytes for six letters, and type 2 does not, so the readers
	// must cope with both.
	std::vector<u8> raw;
	append_attr(raw, 1, bytes_of("abcdef", 7));
	append_attr(raw, 2, bytes_of("abc", 3));
	stream s(raw);
	const netlink_attr *with_nul = s.head();
	const netlink_attr *without_nul = kernel::nla_find(s.head(), s.len(), 2);
	ASSERT_NE(without_nul, nullptr);

	char buf[8];
	std::memset(buf, 'x', sizeof(buf));
	// The result is the full text length without NUL, 6, even though just three characters and a
	// terminator fit. The untouched 'x' shows that nothing was written past the given size.
	EXPECT_EQ(kernel::nla_strlcpy(buf, with_nul, 4), 6u);
	EXPECT_STREQ(buf, "abc");
	EXPECT_EQ(buf[4], 'x');
	EXPECT_EQ(kernel::nla_strlcpy(buf, without_nul, sizeof(buf)), 3u);
	EXPECT_STREQ(buf, "abc");
	EXPECT_EQ(buf[7], '\0');	// cleared to the full size
	// With size 0 the destination is not written, so it may be null, and the length is still
	// returned.
	EXPECT_EQ(kernel::nla_strlcpy(nullptr, with_nul, 0), 6u);

	// Copies the smaller of the count and the payload, and returns that number: 3 of 7 bytes, then
	// 3 although 8 were allowed.
	EXPECT_EQ(kernel::nla_memcpy(buf, with_nul, 3), 3);
	EXPECT_EQ(kernel::nla_memcpy(buf, without_nul, 8), 3);

	EXPECT_EQ(kernel::nla_memcmp(without_nul, "abc", 3), 0);
	// Lengths are compared before contents, so 3 against 4 gives -1; bytes decide only when the
	// lengths match.
	EXPECT_EQ(kernel::nla_memcmp(without_nul, "abcd", 4), -1);
	EXPECT_GT(kernel::nla_memcmp(without_nul, "abb", 3), 0);
	// A trailing NUL in the payload does not count, so both forms equal their plain text. "abc"
	// against "ab" gives the length difference 3 - 2 = 1.
	EXPECT_EQ(kernel::nla_strcmp(with_nul, "abcdef"), 0);
	EXPECT_EQ(kernel::nla_strcmp(without_nul, "abc"), 0);
	EXPECT_EQ(kernel::nla_strcmp(without_nul, "ab"), 1);
	EXPECT_LT(kernel::nla_strcmp(without_nul, "abd"), 0);
}

TEST_F(NlattrTest, PolicyLengthSumsTotalSizes)
{
	// Each nonzero size adds 4 header bytes and is rounded up to a multiple of 4: a u8 takes 5, so
	// 8, and a string of 5 takes 9, so 12. The sum is 8 + 12 + 12 = 32. Entries without a size add
	// nothing, not even a header for the flag.
	const nla_policy policy[] = {
		{kernel::NLA_UNSPEC, 0},	// nothing
		{kernel::NLA_U8, 0},		// 8
		{kernel::NLA_U64, 0},		// 12
		{kernel::NLA_STRING, 5},	// 12
		{kernel::NLA_FLAG, 0},		// nothing
	};
	// The second argument is the number of entries here, not the highest type as in nla_parse.
	EXPECT_EQ(kernel::nla_policy_len(policy, 5), 32);
}

} // namespace
