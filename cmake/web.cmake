# The web page build (Emscripten): the same game, its room and leaderboard in the page. The
# libraries come from scripts/web/libs.sh's prefix (TAMBOLA_WEB_PREFIX), the headers of
# header-only Debian packages from /usr/include through a folder of their own (never the whole of
# it, whose C headers are the host's). The assets are packed beside it by scripts/web/page.sh.
set(TAMBOLA_WEB_PREFIX "" CACHE PATH "scripts/web/libs.sh's prefix")
if(NOT TAMBOLA_WEB_PREFIX)
  message(FATAL_ERROR "the web build needs TAMBOLA_WEB_PREFIX: use scripts/build-web.sh")
endif()

set(host_headers ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${host_headers})
foreach(dir nlohmann boost)
  file(CREATE_LINK /usr/include/${dir} ${host_headers}/${dir} SYMBOLIC)
endforeach()

set(TAMBOLA_WEB_OPT "-O2" CACHE STRING "the optimisation of the game's code and of its link")
set(CMAKE_CXX_FLAGS_RELEASE "${TAMBOLA_WEB_OPT} -DNDEBUG")
set(web_flags -fexceptions)
add_compile_options(${web_flags} -Wall -Wextra -Wno-unused-command-line-argument
  "SHELL:-include ${CMAKE_CURRENT_LIST_DIR}/web_compat.hpp")
# libc++ of C++20 has no std::result_of, which Boost 1.74's asio headers look for.
add_compile_definitions(BOOST_ASIO_HAS_STD_INVOKE_RESULT=1 BOOST_ASIO_DISABLE_THREADS)
include_directories(SYSTEM ${TAMBOLA_WEB_PREFIX}/include ${TAMBOLA_WEB_PREFIX}/include/SDL2
  ${TAMBOLA_WEB_PREFIX}/include/freetype2 ${TAMBOLA_WEB_PREFIX}/include/harfbuzz ${host_headers})
include_directories(${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR})

# The device layer: everything but what needs sockets of the system or the desktop's services.
file(GLOB web_platform CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/platform/*.cpp)
list(FILTER web_platform EXCLUDE REGEX "/platform/(asio_network|gio_[^/]*)\\.cpp$")
# Game code: every folder of src/ but the device layer and the applications.
file(GLOB web_game CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/*/*.cpp)
list(FILTER web_game EXCLUDE REGEX "/src/(platform|app)/")
# The room server's rooms and computer players; its cores (threads handing sockets over) and
# programs stay with the desktop.
file(GLOB web_room CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/server/room/*.cpp)
list(FILTER web_room EXCLUDE REGEX "/room/(main|room_cores)\\.cpp$")
set(web_ops ${CMAKE_SOURCE_DIR}/server/ops/log.cpp ${CMAKE_SOURCE_DIR}/server/ops/metrics.cpp)
set(web_app ${CMAKE_SOURCE_DIR}/src/app/embedded_server.cpp ${CMAKE_SOURCE_DIR}/src/app/web_main.cpp
  ${CMAKE_SOURCE_DIR}/src/app/scenario.cpp)
set(web_libs SDL2_ttf harfbuzz freetype SDL2_image png16 z SDL2_mixer vorbisfile vorbis ogg SDL2
  sqlite3 sodium utf8proc uriparser)
# The leaderboard service's logic, without its program and its Redis store.
file(GLOB web_board CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/server/leaderboard/*.cpp)
list(FILTER web_board EXCLUDE REGEX "/leaderboard/(main|redis_score_store)\\.cpp$")
list(APPEND web_room ${web_board})
list(APPEND web_ops ${CMAKE_SOURCE_DIR}/server/ops/http_server.cpp)
list(APPEND web_app ${CMAKE_SOURCE_DIR}/src/app/embedded_leaderboard.cpp)

add_executable(tambola ${web_platform} ${web_game} ${web_room} ${web_ops} ${web_app})
set_target_properties(tambola PROPERTIES OUTPUT_NAME tambola SUFFIX .js)
target_compile_definitions(tambola PRIVATE TAMBOLA_ASSETS_DIR="/assets")
# By their files: emcc would take "-logg", "-lSDL2" and the like for its own downloaded ports.
list(TRANSFORM web_libs PREPEND ${TAMBOLA_WEB_PREFIX}/lib/lib)
list(TRANSFORM web_libs APPEND .a)
target_link_libraries(tambola PRIVATE ${web_libs})
target_link_options(tambola PRIVATE ${web_flags}
  -sALLOW_MEMORY_GROWTH=1 -sINITIAL_MEMORY=67108864
  -sFORCE_FILESYSTEM=1 -lidbfs.js -lwebsocket.js -sEXPORTED_FUNCTIONS=_main,_malloc,_free -sMIN_WEBGL_VERSION=1 -sMAX_WEBGL_VERSION=2
  -sEXPORTED_RUNTIME_METHODS=FS,IDBFS,addRunDependency,removeRunDependency,ccall
  -sENVIRONMENT=web --pre-js ${CMAKE_SOURCE_DIR}/web/pre.js
  # SDL's audio calls these from its JavaScript without asking for them.
  -sDEFAULT_LIBRARY_FUNCS_TO_INCLUDE=@${CMAKE_SOURCE_DIR}/web/library_funcs.json
)
