# The project's CMake functions: component modules, components, deliverables.

# armctl_module(<name> [<sources...>]): a loadable module NAME.so in
# ARMCTL_MODULE_DIR that exports only its unmangled NAMEInit function.
function(armctl_module name)
    add_library(${name} MODULE ${ARGN})
    set_target_properties(${name} PROPERTIES
        PREFIX "" LIBRARY_OUTPUT_DIRECTORY "${ARMCTL_MODULE_DIR}"
        CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
    target_compile_options(${name} PRIVATE ${ARMCTL_WARNINGS})
    # Static libraries linked in (geometry, servants, IDL code) stay private.
    target_link_options(${name} PRIVATE -Wl,--exclude-libs,ALL)
    target_link_libraries(${name} PRIVATE rtc)
endfunction()

# armctl_component(<name> SOURCES <src...> [LIBS <libs...>] [MODULE]
#                  [HOST <program> <main.cpp>])
#
# One component: its code as the OBJECT library <name>_core (hidden
# visibility, our warnings, its folder on the include path, linked to the
# runtime and LIBS), which tests and benchmarks link; with MODULE also the
# loadable module <name>.so; with HOST also a host program built from
# <main.cpp> and the same code.
function(armctl_component name)
    cmake_parse_arguments(ARG "MODULE" "" "SOURCES;LIBS;HOST" ${ARGN})
    if(NOT ARG_SOURCES)
        message(FATAL_ERROR "armctl_component(${name}): no SOURCES")
    endif()
    add_library(${name}_core OBJECT ${ARG_SOURCES})
    set_target_properties(${name}_core PROPERTIES
        CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
    target_include_directories(${name}_core PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}")
    target_compile_options(${name}_core PRIVATE ${ARMCTL_WARNINGS})
    target_link_libraries(${name}_core PUBLIC rtc ${ARG_LIBS})
    if(ARG_MODULE)
        armctl_module(${name})
        target_link_libraries(${name} PRIVATE ${name}_core)
    endif()
    if(ARG_HOST)
        list(LENGTH ARG_HOST host_args)
        if(NOT host_args EQUAL 2)
            message(FATAL_ERROR "armctl_component(${name}): HOST takes <program> <main.cpp>")
        endif()
        list(GET ARG_HOST 0 program)
        list(GET ARG_HOST 1 main)
        add_executable(${program} ${main})
        target_compile_options(${program} PRIVATE ${ARMCTL_WARNINGS})
        target_link_libraries(${program} PRIVATE rtc ${name}_core)
    endif()
endfunction()

# armctl_deliverable(<name> <target>): ships the one object file of <target>
# (an OBJECT or single-source library) as deliverables/<name>.o. The object
# holds only its own code. The servant objects (pendrel.o, ostrel.o, tessul.o)
# need librtc to link: the ComponentMutex they are given is compiled into
# librtc.so, not into a header. Besides librtc they need their IDL code,
# omniORB and what they compute with; the CMakeLists.txt that ships each
# object gives its whole line. For ostrel.o, from the top of the source tree
# with the build in build/:
#   g++ -o prog prog.o build/deliverables/ostrel.o build/deliverables/lurix.o \
#       build/idl/libidl_com_brisko.a \
#       -L build/lib -lrtc -lomniORB4 -lomnithread -Wl,-rpath,$PWD/build/lib
# lurix.o links on its own.
function(armctl_deliverable name target)
    set(out "${CMAKE_BINARY_DIR}/deliverables/${name}.o")
    add_custom_command(
        OUTPUT "${out}"
        COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_BINARY_DIR}/deliverables"
        COMMAND ${CMAKE_COMMAND} -E copy "$<TARGET_OBJECTS:${target}>" "${out}"
        DEPENDS ${target} "$<TARGET_OBJECTS:${target}>"
        COMMENT "deliverable ${name}.o"
        VERBATIM)
    add_custom_target(${name}_deliverable ALL DEPENDS "${out}")
endfunction()
