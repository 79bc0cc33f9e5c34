#include "phone_mic/phone_mic_assets.h"

// The files are pulled in by the assembler (PHONEMIC_DIR is set by the build),
// which is far quicker to build than a C++ array of their bytes.
#ifdef _WIN32
#define QUORVEL_RODATA ".section .rdata,\"dr\"\n"
#define QUORVEL_BACK_TO_CODE ".text\n"
#else
#define QUORVEL_RODATA ".section .rodata\n"
#define QUORVEL_BACK_TO_CODE ".previous\n"
#endif

#define QUORVEL_EMBED(name, file)            \
  __asm__(QUORVEL_RODATA                     \
          ".balign 16\n"                     \
          ".globl " #name "\n" #name         \
          ":\n"                              \
          ".incbin \"" PHONEMIC_DIR "/" file \
          "\"\n"                             \
          ".globl " #name "_end\n" #name     \
          "_end:\n"                          \
          ".byte 0\n" QUORVEL_BACK_TO_CODE)

QUORVEL_EMBED(quorvel_phonemic_index_html, "index.html");
QUORVEL_EMBED(quorvel_phonemic_worklet_js, "mic-worklet.js");

extern "C" const char quorvel_phonemic_index_html[], quorvel_phonemic_index_html_end[];
extern "C" const char quorvel_phonemic_worklet_js[], quorvel_phonemic_worklet_js_end[];

namespace quorvel {

PhoneMicAssets embeddedPhoneMicAssets() {
  return {{quorvel_phonemic_index_html, quorvel_phonemic_index_html_end},
          {quorvel_phonemic_worklet_js, quorvel_phonemic_worklet_js_end}};
}

}  // namespace quorvel
