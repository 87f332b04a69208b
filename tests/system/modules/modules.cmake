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
set(kernel_module_targets vt_export_ko vt_user_ko vt_permanent_ko vt_init_result_ko vt_weak_ko
	vt_strong_ko vt_large_ko)
