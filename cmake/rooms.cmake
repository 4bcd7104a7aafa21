# Rooms: each folder under src/ is a static library that sees only its own headers and those
# of the rooms it depends on (directly or through them). Its include path is a folder of
# symbolic links holding just those rooms, so an include of a room above it does not compile.
set(QD_ROOM_VIEWS ${CMAKE_BINARY_DIR}/rooms)

# The rooms `name` may see: itself and, transitively, its dependencies.
function(qd_room_closure out)
  set(result "")
  foreach(room ${ARGN})
    get_property(deps GLOBAL PROPERTY QD_ROOM_DEPS_${room})
    list(APPEND result ${room} ${deps})
  endforeach()
  list(REMOVE_DUPLICATES result)
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# Builds the include view of a target that may see `rooms` (folder paths under src/).
function(qd_room_view target)
  set(view ${QD_ROOM_VIEWS}/${target})
  file(REMOVE_RECURSE ${view})
  foreach(room ${ARGN})
    if(NOT EXISTS ${CMAKE_SOURCE_DIR}/src/${room})
      continue()
    endif()
    get_filename_component(parent ${view}/${room} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/src/${room} ${view}/${room} SYMBOLIC)
  endforeach()
  target_include_directories(${target} PRIVATE ${view})
endfunction()

# qd_room(<folder under src> [DEPS rooms...] [LIBS link libraries...])
function(qd_room room)
  cmake_parse_arguments(R "" "" "DEPS;LIBS" ${ARGN})
  string(REPLACE "/" "_" target "qd_${room}")
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${room}/*.cpp)
  qd_room_closure(seen ${R_DEPS})
  set_property(GLOBAL PROPERTY QD_ROOM_DEPS_${room} ${seen})
  if(NOT EXISTS ${CMAKE_SOURCE_DIR}/src/${room})
    return()  # a room planned in the layout that holds no code yet
  endif()
  add_library(${target} STATIC ${sources})
  qd_room_view(${target} ${room} ${seen})
  target_compile_options(${target} PRIVATE ${QD_WARNINGS})
  target_compile_definitions(${target} PUBLIC BOOST_ASIO_NO_DEPRECATED QD_VERSION="${PROJECT_VERSION}")
  set(dep_targets "")
  foreach(dep ${seen})  # the whole closure: a planned room without code links nothing
    string(REPLACE "/" "_" dep_target "qd_${dep}")
    if(TARGET ${dep_target})
      list(APPEND dep_targets ${dep_target})
    endif()
  endforeach()
  target_link_libraries(${target} PUBLIC ${dep_targets} ${R_LIBS})
endfunction()
