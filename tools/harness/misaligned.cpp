// The positive control of the Windows checks in tools/cross.sh: an aligned
// 32-byte store to an address that is 16 mod 32, which must fault and be
// reported as a crash. The instruction is spelt as bytes, so that no
// assembler option turns it into an unaligned store.
#include <cstdio>

int main() {
    alignas(64) static double buf[16];
    double* p = buf + 2;  // 16 bytes past a 32-byte boundary
    std::printf("aligned 32-byte store to an address 16 mod 32\n");
    std::fflush(stdout);
    // vxorpd %ymm0, %ymm0, %ymm0; vmovapd %ymm0, (%rax)
    __asm__ volatile(".byte 0xc5, 0xfd, 0x57, 0xc0\n\t.byte 0xc5, 0xfd, 0x29, 0x00" : : "a"(p) : "xmm0", "memory");
    std::printf("the store did not fault\n");
    return 0;
}
