# granex_add_tool(NAME SOURCES source... [LIBRARIES library...])
#
# One of the project's programs, with everything a program of it has: NAME_VERSION,
# NAME_VERSION_MAJOR and NAME_VERSION_MINOR (NAME in capitals) defined for its sources, its
# installation, and its place in the lists that the rest of the build reads (the global property
# GRANEX_TOOLS): dist/NAME.1.in configured, compressed and installed as its man page,
# dist/NAME-completion.bash installed as its bash completion, and in the tests its man page
# held to its --help, its completion checked by tests/NAME_completion_test.sh, and NAME_BIN
# defined for the tests that run it (granex_test(... TOOLS NAME)).
function(granex_add_tool name)
  cmake_parse_arguments(PARSE_ARGV 1 tool "" "" "SOURCES;LIBRARIES")
  add_executable(${name} ${tool_SOURCES})
  target_link_libraries(${name} PRIVATE ${tool_LIBRARIES})
  string(TOUPPER ${name} upper)
  target_compile_definitions(${name} PRIVATE
    ${upper}_VERSION="${PROJECT_VERSION}"
    ${upper}_VERSION_MAJOR=${PROJECT_VERSION_MAJOR}
    ${upper}_VERSION_MINOR=${PROJECT_VERSION_MINOR})
  install(TARGETS ${name} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  set_property(GLOBAL APPEND PROPERTY GRANEX_TOOLS ${name})
endfunction()
