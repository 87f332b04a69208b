# The start routine and the version banner.
list(APPEND kernel_sources ${CMAKE_CURRENT_LIST_DIR}/main.cpp ${CMAKE_CURRENT_LIST_DIR}/first_threads.cpp ${CMAKE_CURRENT_LIST_DIR}/version.cpp
	${CMAKE_CURRENT_LIST_DIR}/initcall.cpp ${CMAKE_CURRENT_LIST_DIR}/calibrate.cpp)
list(APPEND kernel_test_sources ${CMAKE_CURRENT_LIST_DIR}/initcall_test.cpp
	${CMAKE_CURRENT_LIST_DIR}/main_test.cpp)

cmake_host_system_information(RESULT build_host QUERY HOSTNAME)
set(build_user $ENV{USER})
if(NOT build_user)
	set(build_user "builder")
endif()
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/version.cpp PROPERTIES COMPILE_DEFINITIONS
	"VEMLO_BUILD_USER=\"${build_user}\";VEMLO_BUILD_HOST=\"${build_host}\"")
