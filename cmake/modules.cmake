# Modules are built as small static libraries so one module compiles and links on its own;
# `quibbet_lib` is the single back-end library that the executable and tools link.
set_property(GLOBAL PROPERTY QB_MODULES "")

# The module order, from the bottom up: a module depends only on modules that stand before it,
# so the graph has no cycle. Each module's DEPS name exactly the modules its files include;
# qb_module() refuses a dependency on a module further up, and the module_includes step of the
# build refuses an include of a module its DEPS leave out (and DEPS it never includes).
# A new module takes its place here.
set(QB_MODULE_ORDER
  # shared machinery
  error files paths log text url ids assets json runtime
  # records, status, peers and the sound devices
  status net item settings opus_webm audio devices voice overlay widget_feed release_policy
  # the plays the local server asks of the engine, and the server: it stands below the engine, so
  # it reaches the engine only through the play port, which the engine's play control implements
  plays server
  # what the server, the device watcher and the voice thread each follow of the saved settings
  settings_copies
  # the data store and the shared application state
  store state
  # imports and sound packs, online search and updates: they never call the engine
  import online updater
  # the playback engine
  engine effects
  # subsystems built on the engine
  hotkeys tips tts twitch
  analytics live obs
  feedback
  # the command router and bodies, and the application shell
  commands shell)

function(qb_add_subdirs parent)
  file(GLOB children LIST_DIRECTORIES true "${CMAKE_SOURCE_DIR}/${parent}/*")
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${child} AND EXISTS ${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# qb_module(<name> [DEPS <module or library>...])
# Sources: every .cpp under the module's folder (recursively). A DEPS entry that names a module
# of QB_MODULE_ORDER is that module; any other is a library target (Foo::bar, PkgConfig::X).
function(qb_module name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  list(FIND QB_MODULE_ORDER ${name} own_rank)
  if(own_rank LESS 0)
    message(FATAL_ERROR "module ${name}: not in QB_MODULE_ORDER (cmake/modules.cmake); give it its place there")
  endif()
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  # A module without .cpp files is header-only.
  if(srcs)
    add_library(qb_${name} STATIC ${srcs})
    set(scope PUBLIC)
  else()
    add_library(qb_${name} INTERFACE)
    set(scope INTERFACE)
  endif()
  target_include_directories(qb_${name} ${scope} ${CMAKE_SOURCE_DIR}/src)
  set(deps "")
  set(module_deps "")
  foreach(d ${ARG_DEPS})
    list(FIND QB_MODULE_ORDER ${d} rank)
    if(rank GREATER_EQUAL 0)
      if(NOT rank LESS own_rank)
        message(FATAL_ERROR "module ${name}: depends on ${d}, which stands above it in QB_MODULE_ORDER "
                            "(cmake/modules.cmake); move what ${name} needs below it, or take it as a port")
      endif()
      list(APPEND deps qb_${d})
      list(APPEND module_deps ${d})
    elseif(d MATCHES "::" OR d MATCHES "^-" OR TARGET ${d})
      list(APPEND deps ${d})
    else()
      message(FATAL_ERROR "module ${name}: DEPS name ${d}, which is neither a module of QB_MODULE_ORDER nor a library target")
    endif()
  endforeach()
  target_link_libraries(qb_${name} ${scope} ${deps} Threads::Threads)
  set_property(GLOBAL APPEND PROPERTY QB_MODULES qb_${name})
  # For the include check: where the module's files are and which modules it may include.
  file(RELATIVE_PATH dir ${CMAKE_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR})
  set_property(GLOBAL APPEND PROPERTY QB_MODULE_NAMES ${name})
  set_property(GLOBAL APPEND_STRING PROPERTY QB_MODULE_MAP
               "set(QB_DIR_${name} \"${dir}\")\nset(QB_DEPS_${name} \"${module_deps}\")\n")
endfunction()

function(qb_finish_library)
  get_property(mods GLOBAL PROPERTY QB_MODULES)
  add_library(quibbet_lib INTERFACE)
  target_link_libraries(quibbet_lib INTERFACE ${mods})

  # Every build checks the includes of src/ against the DEPS lists, again whenever a file changes.
  get_property(names GLOBAL PROPERTY QB_MODULE_NAMES)
  get_property(map GLOBAL PROPERTY QB_MODULE_MAP)
  string(APPEND map "set(QB_MODULE_NAMES \"${names}\")\n")
  set(map_file ${CMAKE_BINARY_DIR}/module_map.cmake)
  file(CONFIGURE OUTPUT ${map_file} CONTENT "${map}" @ONLY)
  file(GLOB_RECURSE checked CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/*.hpp ${CMAKE_SOURCE_DIR}/src/*.cpp
       ${CMAKE_SOURCE_DIR}/src/*.h ${CMAKE_SOURCE_DIR}/src/*.in)
  set(stamp ${CMAKE_BINARY_DIR}/module_includes.stamp)
  add_custom_command(
    OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DSRC=${CMAKE_SOURCE_DIR}/src -DMAP=${map_file} -DSTAMP=${stamp} -P ${CMAKE_SOURCE_DIR}/cmake/check_module_includes.cmake
    DEPENDS ${checked} ${map_file} ${CMAKE_SOURCE_DIR}/cmake/check_module_includes.cmake
    COMMENT "Checking the modules' includes against their DEPS"
    VERBATIM)
  add_custom_target(module_includes ALL DEPENDS ${stamp})
endfunction()

# qb_tests(<name> [DEPS ...] [LABELS ...] [EXCLUDE <file>...] [NET_PCH]): one GoogleTest binary
# per tests/<name>/ folder. EXCLUDE leaves out the folder's files that a library of their own
# compiles once for every binary that needs them. NET_PCH takes the precompiled header with
# Asio and Beast besides GoogleTest, for folders most of whose files use them (cmake/pch.cmake).
function(qb_tests name)
  cmake_parse_arguments(ARG "NET_PCH" "" "DEPS;LABELS;PROPERTIES;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  foreach(f ${ARG_EXCLUDE})
    list(REMOVE_ITEM srcs "${CMAKE_CURRENT_SOURCE_DIR}/${f}")
  endforeach()
  add_executable(test_${name} ${srcs})
  set(deps "")
  foreach(d ${ARG_DEPS})
    if(d MATCHES "::" OR TARGET ${d})
      list(APPEND deps ${d})
    else()
      list(APPEND deps qb_${d})
    endif()
  endforeach()
  target_link_libraries(test_${name} PRIVATE ${deps} qb_testing qb_test_main GTest::gmock)
  target_include_directories(test_${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  if(ARG_NET_PCH)
    qb_use_pch(test_${name} qb_pch_test_net)
  else()
    qb_use_pch(test_${name} qb_pch_test)
  endif()
  # One CTest entry per binary keeps start-up costs low; gtest prints its own summary.
  add_test(NAME ${name} COMMAND test_${name} --gtest_brief=1)
  set_tests_properties(${name} PROPERTIES TIMEOUT 900)
  if(ARG_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
  endif()
  if(ARG_PROPERTIES)
    set_tests_properties(${name} PROPERTIES ${ARG_PROPERTIES})
  endif()
endfunction()

# qb_tests_on_pipewire(<name> <gtest filter>): the sound-server cases of test_<name> once more,
# as the extra entry <name>_pipewire, against PipeWire's PulseAudio server in place of PulseAudio.
function(qb_tests_on_pipewire name filter)
  add_test(NAME ${name}_pipewire COMMAND test_${name} --gtest_brief=1 --gtest_filter=${filter})
  set_tests_properties(${name}_pipewire PROPERTIES TIMEOUT 900 ENVIRONMENT QB_TEST_SOUND_SERVER=pipewire)
  qb_test_needs(${name}_pipewire PROGRAMS pipewire wireplumber pipewire-pulse pactl parec pacat dbus-daemon)
endfunction()
