// I/O-vector copies: entries are filled in order with empty ones skipped and the used ones
// advanced; the "end" forms start at an offset and leave the vector alone; a fault ends the
// copy with -EFAULT and zeroes the kernel bytes that step did not receive.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <lib/iovec.h>

#include "host_env.h"

namespace {

constexpr int efault = -14;

kernel::iovec
entry(char *p, kernel::size_t len)
{
	return {kernel::user_ptr<void>(reinterpret_cast<kernel::uintptr_t>(p)), len};
}

class IovecTest : public ::testing::Test {
protected:
	void SetUp() override { host_double::reset_env(); }

	char user[17] = "................";
};

TEST_F(IovecTest, ToIovecFillsEntriesInOrderAndAdvancesThem)
{
	kernel::iovec iov[] = {entry(user, 0), entry(user + 1, 3), entry(user + 8, 5)};
	ASSERT_EQ(kernel::memcpy_toiovec(iov, "abcdef", 6), 0);
	EXPECT_EQ(std::string(user, 13), ".abc....def..");
	EXPECT_EQ(iov[0].iov_len, 0u);
	EXPECT_EQ(iov[1].iov_len, 0u);
	EXPECT_EQ(iov[2].iov_len, 2u);
	EXPECT_EQ(iov[2].iov_base.unsafe_address(), reinterpret_cast<kernel::uintptr_t>(user + 11));
}

TEST_F(IovecTest, FromIovecGathersAndAFaultZeroesTheMissedBytes)
{
	std::memcpy(user, "abcdefgh", 8);
	kernel::iovec iov[] = {entry(user, 2), entry(user + 4, 4)};
	char buf[6] = {};
	ASSERT_EQ(kernel::memcpy_fromiovec(buf, iov, 5), 0);
	EXPECT_EQ(std::string(buf, 5), "abefg");
	EXPECT_EQ(iov[1].iov_len, 1u);

	// The second step faults after one byte.
	kernel::iovec again[] = {entry(user, 2), entry(user + 4, 4)};
	std::memset(buf, 'x', sizeof(buf));
	host_double::copy_fault_address = reinterpret_cast<kernel::uintptr_t>(user + 5);
	EXPECT_EQ(kernel::memcpy_fromiovec(buf, again, 6), efault);
	EXPECT_EQ(std::string(buf, 6), std::string("abe\0\0\0", 6));
}

TEST_F(IovecTest, EndFormsStartAtTheOffsetAndKeepTheVector)
{
	std::memcpy(user, "abcdefgh", 8);
	kernel::iovec iov[] = {entry(user, 3), entry(user + 5, 3)};
	char buf[4] = {};
	// An offset equal to the first entry's length starts at the second entry.
	ASSERT_EQ(kernel::memcpy_fromiovecend(buf, iov, 3, 2), 0);
	EXPECT_EQ(std::string(buf, 2), "fg");
	ASSERT_EQ(kernel::memcpy_fromiovecend(buf, iov, 1, 4), 0);
	EXPECT_EQ(std::string(buf, 4), "bcfg");

	ASSERT_EQ(kernel::memcpy_toiovecend(iov, "XYZ", 2, 3), 0);
	EXPECT_EQ(std::string(user, 8), "abXdeYZh");
	EXPECT_EQ(iov[0].iov_len, 3u);
	EXPECT_EQ(iov[1].iov_base.unsafe_address(), reinterpret_cast<kernel::uintptr_t>(user + 5));

	host_double::copy_faults = true;
	EXPECT_EQ(kernel::memcpy_toiovecend(iov, "Q", 0, 1), efault);
	std::memset(buf, 'x', sizeof(buf));
	EXPECT_EQ(kernel::memcpy_fromiovecend(buf, iov, 4, 2), efault);
	EXPECT_EQ(std::string(buf, 4), std::string("\0\0xx", 4));
	EXPECT_EQ(kernel::memcpy_toiovec(iov, "Q", 1), efault);
	EXPECT_EQ(iov[0].iov_len, 3u);	// a failed step does not advance the entry
}

} // namespace
