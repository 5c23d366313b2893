# SPDX-License-Identifier: MIT
# Builds the C decoder for sim65 with cc65 at one optimisation setting, for
# the measuring tool, and the same program without the decoder (the frame),
# whose size the tool takes from the whole. cc65 may not compile the
# decoder: the build goes on all the same, and <OUT>.status says which it
# was, "built" or the compiler's words. Called as
#   cmake -DCL65=... -DFLAGS=-O -DDEPACK=<depack folder> -DMAIN=<c_main.c>
#         -DOUT=<output path without extension> -P build_c.cmake
separate_arguments(flags UNIX_COMMAND "${FLAGS}")
file(REMOVE ${OUT}.prg ${OUT}.map ${OUT}.lbl ${OUT}-frame.prg ${OUT}-frame.map)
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

# cl65 writes its assembly beside the C file: copies of the sources in a
# folder of this build's own keep it out of the tree, and keep two builds
# at once from meeting there.
set(sources ${OUT}-sources)
file(MAKE_DIRECTORY ${sources})
file(COPY ${DEPACK}/korvox_depack.c ${DEPACK}/korvox_depack.h ${MAIN} DESTINATION ${sources})
get_filename_component(main_name ${MAIN} NAME)
set(MAIN ${sources}/${main_name})
set(DEPACK ${sources})

# A C stack of 512 bytes, for room beside the program: the decoder's frames
# take far less.
set(link -t sim6502 -Wl -D,__STACKSIZE__=0x0200)
run(${CL65} -t sim6502 ${flags} -I ${DEPACK} -c -o ${OUT}-main.o ${MAIN})
run(${CL65} -t sim6502 ${flags} -I ${DEPACK} -c -o ${OUT}-depack.o ${DEPACK}/korvox_depack.c)
if(ok)
  run(${CL65} ${link} -o ${OUT}.prg -m ${OUT}.map -Ln ${OUT}.lbl ${OUT}-main.o ${OUT}-depack.o)
endif()
if(ok)
  run(${CL65} -t sim6502 ${flags} -I ${DEPACK} -DKVX_FRAME_ONLY -c -o ${OUT}-frame.o ${MAIN})
  run(${CL65} ${link} -o ${OUT}-frame.prg -m ${OUT}-frame.map ${OUT}-frame.o)
endif()
if(ok)
  file(WRITE ${OUT}.status "built\n")
else()
  file(REMOVE ${OUT}.prg ${OUT}-frame.prg)
  file(WRITE ${OUT}.status "${log}")
endif()
