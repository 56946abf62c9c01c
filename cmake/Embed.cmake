# brisval_embed(<target> <symbol> <file>): carries the bytes of <file> inside
# <target> through the assembler's .incbin, which costs seconds and no compiler
# memory even for megabytes. C++ reaches them as
#   extern "C" const char <symbol>_begin[], <symbol>_end[];
# ELF on Linux; Mach-O on macOS, whose C symbols carry a leading underscore.
# The code sees only those two symbols, whatever the object format.
function(brisval_embed target symbol file)
  set(asm ${CMAKE_CURRENT_BINARY_DIR}/embed_${symbol}.S)
  if(APPLE)
    file(WRITE ${asm}.in
"    .section __TEXT,__const
    .globl _${symbol}_begin
    .globl _${symbol}_end
    .p2align 4
_${symbol}_begin:
    .incbin \"@EMBED_FILE@\"
_${symbol}_end:
    .byte 0
")
  elseif(CMAKE_EXECUTABLE_FORMAT STREQUAL "ELF")
    file(WRITE ${asm}.in
"    .section .rodata.${symbol},\"a\",@progbits
    .global ${symbol}_begin
    .global ${symbol}_end
    .balign 16
${symbol}_begin:
    .incbin \"@EMBED_FILE@\"
${symbol}_end:
    .byte 0
    .section .note.GNU-stack,\"\",@progbits
")
  else()
    # The directives above name the sections of one object format each; a
    # platform with another format adds its own branch here.
    message(FATAL_ERROR "brisval_embed: no embedding directives for ${CMAKE_EXECUTABLE_FORMAT} executables")
  endif()
  set(EMBED_FILE ${file})
  configure_file(${asm}.in ${asm} @ONLY)
  set_source_files_properties(${asm} PROPERTIES OBJECT_DEPENDS ${file})
  target_sources(${target} PRIVATE ${asm})
endfunction()
