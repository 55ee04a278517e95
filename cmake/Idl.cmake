# rtc_idl(<target> <idl file> [INCLUDE <dir>...])
#
# Compiles one IDL file with omniidl into C++ stubs and skeletons and builds
# them as a static library <target>. The generated
# header is included as "<name>.hh" (the build directory of the generated code
# is on the target's public include path). Generated code is compiled without
# our warning flags: it is not ours to fix. IDL files that include other IDL
# files list the folders to search with INCLUDE and link the included file's
# target themselves.
function(rtc_idl target idl_file)
    cmake_parse_arguments(ARG "" "" "INCLUDE" ${ARGN})
    get_filename_component(idl_abs "${idl_file}" ABSOLUTE)
    get_filename_component(name "${idl_file}" NAME_WE)
    get_filename_component(idl_dir "${idl_abs}" DIRECTORY)
    set(out_dir "${CMAKE_CURRENT_BINARY_DIR}/idl_${target}")
    file(MAKE_DIRECTORY "${out_dir}")
    set(include_flags "-I${idl_dir}")
    foreach(dir IN LISTS ARG_INCLUDE)
        get_filename_component(dir_abs "${dir}" ABSOLUTE)
        list(APPEND include_flags "-I${dir_abs}")
    endforeach()
    add_custom_command(
        OUTPUT "${out_dir}/${name}.hh" "${out_dir}/${name}SK.cc"
        COMMAND ${OMNIIDL} -bcxx -Wba -Wbh=.hh -Wbs=SK.cc ${include_flags}
                -C "${out_dir}" "${idl_abs}"
        DEPENDS "${idl_abs}"
        COMMENT "omniidl ${name}.idl"
        VERBATIM)
    add_library(${target} STATIC "${out_dir}/${name}SK.cc")
    target_compile_options(${target} PRIVATE -w)
    target_include_directories(${target} PUBLIC "${out_dir}")
    target_link_libraries(${target} PUBLIC PkgConfig::OMNIORB)
endfunction()
