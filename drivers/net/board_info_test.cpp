// The board-description lists: MDIO records copied in one allocation, I2C records one node
// each with their bus number, and the first dynamic bus number kept above every board bus.
#include <kernel/device/board_info.h>
#include <kernel/ktest.h>
#include <kernel/mm/slab/slab.h>
#include <lib/string.h>

namespace kernel {

KTEST(board_info, records_are_copied_onto_the_lists_in_order)
{
	const int dynamic_before = __i2c_first_dynamic_bus_num;
	const mdio_board_info phys[] = {{"fixed-0", 1, nullptr}, {"fixed-0", 4, nullptr}};
	KTEST_ASSERT_EQ(mdio_board_info_register(phys, 2), 0);
	auto *first = list_entry(__mdio_board_list.prev->prev, mdio_board_entry, list);
	auto *second = list_entry(__mdio_board_list.prev, mdio_board_entry, list);
	KTEST_EXPECT_EQ(first->board_info.mdio_addr, 1);
	KTEST_EXPECT_EQ(second->board_info.mdio_addr, 4);
	KTEST_EXPECT(second == first + 1);	// one array for the whole call
	list_del(&second->list);
	list_del(&first->list);
	kfree(first);

	i2c_board_info chips[2] = {};
	strlcpy(chips[0].type, "eeprom", sizeof(chips[0].type));
	chips[0].addr = 0x50;
	strlcpy(chips[1].type, "rtc", sizeof(chips[1].type));
	chips[1].addr = 0x68;
	const int bus = dynamic_before + 2;
	KTEST_ASSERT_EQ(i2c_board_info_register(bus, chips, 2), 0);
	KTEST_EXPECT_EQ(__i2c_first_dynamic_bus_num, bus + 1);
	KTEST_ASSERT_EQ(i2c_board_info_register(bus - 1, chips, 0), 0);
	KTEST_EXPECT_EQ(__i2c_first_dynamic_bus_num, bus + 1);	// a lower bus changes nothing
	auto *rtc = list_entry(__i2c_board_list.prev, i2c_devinfo, list);
	auto *eeprom = list_entry(__i2c_board_list.prev->prev, i2c_devinfo, list);
	KTEST_EXPECT_EQ(eeprom->busnum, bus);
	KTEST_EXPECT_EQ(eeprom->board_info.addr, 0x50);
	KTEST_EXPECT_STREQ(rtc->board_info.type, "rtc");
	list_del(&rtc->list);
	list_del(&eeprom->list);
	kfree(rtc);
	kfree(eeprom);
	__i2c_first_dynamic_bus_num = dynamic_before;
}

} // namespace kernel
