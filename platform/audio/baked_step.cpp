// The band-limited step's rows for 48 kHz and up, as bake_step worked them out at build
// time, taken into the library as they are (MUSIC_BUILT_STEP_FILE is that file).
asm(".section .rodata\n"
    ".balign 64\n"
    ".globl music_built_step_rows\n"
    ".hidden music_built_step_rows\n"
    ".type music_built_step_rows, @object\n"
    "music_built_step_rows:\n"
    ".incbin \"" MUSIC_BUILT_STEP_FILE "\"\n"
    ".size music_built_step_rows, . - music_built_step_rows\n"
    ".globl music_built_step_end\n"
    ".hidden music_built_step_end\n"
    "music_built_step_end:\n"
    ".previous\n");
