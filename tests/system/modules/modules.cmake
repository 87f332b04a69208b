# The test modules: small fixtures for the loader, placed in the test image under
# /lib/modules/<release>/extra by usr/init/initramfs.cmake.
set(module_fixtures ${CMAKE_CURRENT_LIST_DIR}/fixtures)
kernel_module(vt_export ${module_fixtures}/vt_export.cpp)
kernel_module(vt_user ${module_fixtures}/vt_user.cpp)
kernel_module(vt_permanent ${module_fixtures}/vt_permanent.cpp)
kernel_module(vt_init_result ${module_fixtures}/vt_init_result.cpp)
kernel_module(vt_weak ${module_fixtures}/vt_symbols.cpp)
kernel_module(vt_strong ${module_fixtures}/vt_symbols.cpp)
target_compile_definitions(vt_strong_objects PRIVATE VT_STRONG)
kernel_module(vt_large ${module_fixtures}/vt_large.cpp)
kernel_module(vt_chr ${module_fixtures}/vt_chr.cpp)
kernel_module(vt_oops ${module_fixtures}/vt_oops.cpp)
kernel_module(vt_relay ${module_fixtures}/vt_relay.cpp)
kernel_module(vt_slow ${module_fixtures}/vt_slow.cpp)
kernel_module(vt_slow_user ${module_fixtures}/vt_slow_user.cpp)
# The driver of the board's PCI test function (tests/system/pci).
kernel_module(pci_testdev ${PROJECT_SOURCE_DIR}/tests/system/pci/pci_testdev.cpp)
kernel_module(pci_slot_test ${PROJECT_SOURCE_DIR}/tests/system/pci/pci_slot_test.cpp)
kernel_module(pci_slot_reset_test ${PROJECT_SOURCE_DIR}/tests/system/pci/pci_slot_reset_test.cpp)
kernel_module(wdt_test ${module_fixtures}/wdt_test.cpp)
kernel_module(led_test ${module_fixtures}/led_test.cpp)
kernel_module(fw_test ${module_fixtures}/fw_test.cpp)
kernel_module(spi_loop ${module_fixtures}/spi_loop.cpp)
set(kernel_module_targets vt_export_ko vt_user_ko vt_permanent_ko vt_init_result_ko vt_weak_ko
	vt_strong_ko vt_large_ko vt_chr_ko vt_oops_ko vt_relay_ko vt_slow_ko vt_slow_user_ko pci_testdev_ko pci_slot_test_ko pci_slot_reset_test_ko wdt_test_ko
	led_test_ko fw_test_ko spi_loop_ko)
# The exporter's image in the test kernel, for the loader's benchmark.
set(module_images_source ${CMAKE_BINARY_DIR}/modules/module_images.S)
string(CONCAT module_images_text
	"\t.section .rodata.module_images, \"a\"\n\t.balign 4\n"
	"\t.globl module_image_vt_export\nmodule_image_vt_export:\n"
	"\t.incbin \"${CMAKE_BINARY_DIR}/modules/vt_export.ko\"\n"
	"\t.globl module_image_vt_export_end\nmodule_image_vt_export_end:\n")
file(GENERATE OUTPUT ${module_images_source} CONTENT "${module_images_text}")
target_sources(kernel_test_objects PRIVATE ${module_images_source})
set_source_files_properties(${module_images_source} TARGET_DIRECTORY kernel_test_objects
	PROPERTIES GENERATED ON OBJECT_DEPENDS ${CMAKE_BINARY_DIR}/modules/vt_export.ko)
add_dependencies(kernel_test_objects vt_export_ko)
kernel_module_tree(3.18.43)
