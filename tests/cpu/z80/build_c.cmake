# SPDX-License-Identifier: MIT
# Builds the C decoder for the Z80 with SDCC at one optimisation setting, for
# the measuring tool, and the same program without the decoder (the frame),
# whose size the tool takes from the whole. SDCC may not compile the
# decoder: the build goes on all the same, and <OUT>.status says which it
# was, "built" or the compiler's words. Called as
#   cmake -DSDCC=... -DFLAGS=--opt-code-speed -DDEPACK=<depack folder>
#         -DMAIN=<c_main.c> -DOUT=<output path without extension> -P build_c.cmake
# The program has no start-up code: the tool calls main itself, with the
# stack below 0x100 (z80_rig.h), the code from 0x100 and the data at
# 0x1800, and reads main's and kvx_params' addresses from the map.
file(REMOVE ${OUT}.ihx ${OUT}.map ${OUT}-frame.ihx ${OUT}-frame.map)
set(log "")
set(ok TRUE)

# run(COMMAND...): runs it, adding what it printed to the log.
macro(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE said ERROR_VARIABLE said)
  string(APPEND log "${said}")
  if(NOT result EQUAL 0)
    set(ok FALSE)
  endif()
endmacro()

# SDCC writes its listings beside its output: a folder of this build's own
# for each setting keeps two builds at once from meeting.
set(work ${OUT}-work)
file(MAKE_DIRECTORY ${work})
set(link -mz80 --no-std-crt0 --code-loc 0x0100 --data-loc 0x1800)
run(${SDCC} -mz80 ${FLAGS} -I ${DEPACK} -c -o ${work}/main.rel ${MAIN})
run(${SDCC} -mz80 ${FLAGS} -I ${DEPACK} -c -o ${work}/depack.rel ${DEPACK}/korvox_depack.c)
if(ok)
  run(${SDCC} ${link} -o ${work}/prog.ihx ${work}/main.rel ${work}/depack.rel)
endif()
if(ok)
  run(${SDCC} -mz80 ${FLAGS} -I ${DEPACK} -DKVX_FRAME_ONLY -c -o ${work}/frame.rel ${MAIN})
  run(${SDCC} ${link} -o ${work}/frame.ihx ${work}/frame.rel)
endif()
if(ok)
  file(COPY_FILE ${work}/prog.ihx ${OUT}.ihx)
  file(COPY_FILE ${work}/prog.map ${OUT}.map)
  file(COPY_FILE ${work}/frame.ihx ${OUT}-frame.ihx)
  file(COPY_FILE ${work}/frame.map ${OUT}-frame.map)
  file(WRITE ${OUT}.status "built\n")
else()
  file(WRITE ${OUT}.status "${log}")
endif()
