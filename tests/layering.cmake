# Layers depend downward only: the core includes nothing of the decoders,
# the window or the program above it; decoders and the clock know nothing of
# the application object; the RINEX writer and the source-table client
# nothing of the retrieval thread. Run as: cmake -DSRC=<top> -P layering.cmake
set(failures "")

function(headers_of folder out)
  file(GLOB hs RELATIVE ${SRC}/${folder} ${SRC}/${folder}/*.h)
  set(${out} ${hs} PARENT_SCOPE)
endfunction()

function(check files forbidden what)
  foreach(f ${files})
    file(STRINGS ${f} lines REGEX "^[ \t]*#[ \t]*include")
    foreach(line ${lines})
      foreach(h ${forbidden})
        if(line MATCHES "[\"<]${h}[\">]")
          file(RELATIVE_PATH rel ${SRC} ${f})
          set(failures "${failures}\n  ${rel} includes ${h} (${what})" PARENT_SCOPE)
          set(failures "${failures}\n  ${rel} includes ${h} (${what})")
        endif()
      endforeach()
    endforeach()
  endforeach()
endfunction()

set(above "")
foreach(folder gui rtcm2 rtcm3 rtigs app)
  headers_of(${folder} hs)
  list(APPEND above ${hs})
endforeach()
file(GLOB core_files ${SRC}/core/*.h ${SRC}/core/*.cpp)
check("${core_files}" "${above}" "core is below them")

file(GLOB decoder_files ${SRC}/rtcm2/* ${SRC}/rtcm3/* ${SRC}/rtigs/* ${SRC}/core/vyrclock.*)
check("${decoder_files}" "vyrapp.h" "decoders and the clock do not reach up")

file(GLOB lookup_files ${SRC}/core/vyrrinex.* ${SRC}/core/vyrsourcetable.*)
check("${lookup_files}" "vyrgetthread.h" "no retrieval thread needed for a download")

if(failures)
  message(FATAL_ERROR "Layering broken:${failures}")
endif()
