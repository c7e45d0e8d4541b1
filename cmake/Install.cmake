# What `cmake --install` lays out: the module with its server, the example host, the headers, and the two ways for a
# host's build to find them. The layout is that of the build folder, so the host finds the module at ../lib.

set(DREVO_PACKAGE_DIR lib/cmake/Drevo)

install(TARGETS DrevoFFM LIBRARY DESTINATION lib)
install(TARGETS Quorel RUNTIME DESTINATION lib)
install(TARGETS drevo-host RUNTIME DESTINATION bin)
install(DIRECTORY include/drevo DESTINATION include)

configure_file(cmake/package/drevo.pc.in drevo.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/drevo.pc DESTINATION lib/pkgconfig)

include(CMakePackageConfigHelpers)
write_basic_package_version_file(DrevoConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES cmake/package/DrevoConfig.cmake ${PROJECT_BINARY_DIR}/DrevoConfigVersion.cmake
        DESTINATION ${DREVO_PACKAGE_DIR})
