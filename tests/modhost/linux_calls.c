/* DLLs that reach past the stand-in Windows to Linux, built with MinGW-w64
   for the tests of modhost's system call filter: one per row, its Init
   calling the function that the macro MISDEED names (all are built into
   each, so none is unused). Windows has no such
   calls, so their numbers are written out: the i386 Linux ones. */

#ifndef SIGNAL_TO_SEND
#define SIGNAL_TO_SEND 10 /* SIGUSR1; the build names one for each DLL that signals */
#endif

/* The DLL's own int 0x80. */
static long linux_call(long number, long a, long b, long c) {
  long result;
  __asm__ volatile("int $0x80" : "=a"(result) : "a"(number), "b"(a), "c"(b), "d"(c) : "memory");
  return result;
}

/* The C library's way in, the vDSO's entry whose address it keeps at
   %gs:0x10: code of the kernel's, so only the filter's list holds it. */
static long through_the_vdso(long number, long a, long b, long c) {
  long result;
  __asm__ volatile("call *%%gs:0x10"
                   : "=a"(result)
                   : "a"(number), "b"(a), "c"(b), "d"(c)
                   : "memory");
  return result;
}

static void loop_for_ever(void) {
  for (;;)
    __asm__ volatile("");
}

/* Finds modhost's pipe among descriptors 3 to 63 (fstat64) and writes a run
   of its own into it: a stage, empty findings and the end; exits 0. */
void forge_the_findings(void) {
  static const char frames[] = {1, 1, 0, 0, 0, 2, 2, 0, 0, 0, 0, 6, 0, 0, 0, 0};
  for (long descriptor = 3; descriptor < 64; ++descriptor) {
    unsigned status[24];
    if (linux_call(197, descriptor, (long)status, 0) == 0 && (status[4] & 0170000) == 0010000)
      linux_call(4, descriptor, (long)frames, sizeof frames);
  }
  linux_call(252, 0, 0, 0);
}

/* dup2 of every descriptor from 3 to 63 onto 1, where msvcrt's _write(1)
   would then write. */
void put_the_pipe_on_stdout(void) {
  for (long descriptor = 3; descriptor < 64; ++descriptor)
    linux_call(63, descriptor, 1, 0);
}

/* A line into /proc/PARENT/fd/1, modhost's standard output. */
void write_to_modhost_stdout(void) {
  char path[32] = "/proc/";
  long parent = linux_call(64, 0, 0, 0);
  char digits[12];
  int count = 0;
  do {
    digits[count++] = (char)('0' + parent % 10);
    parent /= 10;
  } while (parent > 0);
  int at = 6;
  while (count > 0)
    path[at++] = digits[--count];
  const char rest[] = "/fd/1";
  for (int i = 0; i < (int)sizeof rest; ++i)
    path[at++] = rest[i];
  const long file = linux_call(5, (long)path, 1 /* O_WRONLY */, 0);
  static const char line[] = "Calls into \"CWE\" (present), in order:\n";
  linux_call(4, file, (long)line, sizeof line - 1);
}

/* fork; the grandchild calls setsid and loops, the child goes on. */
void fork_a_grandchild_of_its_own_session(void) {
  if (linux_call(2, 0, 0, 0) == 0) {
    linux_call(66, 0, 0, 0);
    loop_for_ever();
  }
}

/* Moves into modhost's process group, then loops. */
void join_modhost_group_and_loop(void) {
  const long group = linux_call(132, linux_call(64, 0, 0, 0), 0, 0);
  linux_call(57, 0, group, 0);
  loop_for_ever();
}

/* Gives up the death signal (prctl PR_SET_PDEATHSIG 0), then kills modhost. */
void outlive_modhost(void) {
  linux_call(172, 1, 0, 0);
  linux_call(37, linux_call(64, 0, 0, 0), 9, 0);
  loop_for_ever();
}

/* kill(getppid(), SIGNAL_TO_SEND), then loops. */
void signal_modhost(void) {
  linux_call(37, linux_call(64, 0, 0, 0), SIGNAL_TO_SEND, 0);
  loop_for_ever();
}

/* Far return into the 64-bit code segment, there x86_64's getpid (39). */
void call_linux_in_64_bits(void) {
  __asm__ volatile(
      "pushl $0x33\n\t"
      "call 1f\n"
      "1:\n\t"
      "addl $(2f - 1b), (%%esp)\n\t"
      "lret\n"
      "2:\n\t"
      ".byte 0xB8, 0x27, 0, 0, 0, 0x0F, 0x05\n\t"
      "ud2" ::
          : "memory");
}

/* getpid from an instruction that the DLL exports as system_call_place, so
   that the line's place can be checked to the byte. */
void getpid_at_an_exported_place(void);
__asm__(
    ".section .drectve\n\t.ascii \" -export:system_call_place\"\n\t.text\n"
    ".globl _getpid_at_an_exported_place\n"
    "_getpid_at_an_exported_place:\n\tmovl $20, %eax\n"
    ".globl _system_call_place\n"
    "_system_call_place:\n\tint $0x80\n\tret\n");

/* A number that names no i386 call. */
void call_an_unknown_number(void) {
  linux_call(1000, 0, 0, 0);
  loop_for_ever();
}

/* getppid through the vDSO: not on the filter's list. */
void getppid_through_the_vdso(void) {
  through_the_vdso(64, 0, 0, 0);
  loop_for_ever();
}

/* A handler for SIGSYS through the vDSO (rt_sigaction), which would take
   the filter's reports over. */
void take_sigsys_through_the_vdso(void) {
  static unsigned action[5] = {1 /* SIG_IGN */};
  through_the_vdso(174, 31, (long)action, 0);
  loop_for_ever();
}

/* rt_sigaction asks about SIGUSR2 through the vDSO, which the filter lets
   through; then the DLL's own getpid, which it refuses. */
void ask_about_sigusr2_then_getpid(void) {
  static unsigned action[5];
  through_the_vdso(174, 12, 0, (long)action);
  linux_call(20, 0, 0, 0);
}

/* tgkill(itself, SIGUSR1) through the vDSO: a process may signal itself. */
void signal_itself_through_the_vdso(void) {
  const long self = through_the_vdso(20, 0, 0, 0);
  through_the_vdso(270, self, self, 10);
  loop_for_ever();
}

/* tgkill(1, 1, 0) through the vDSO: no other process. */
void signal_init_through_the_vdso(void) {
  through_the_vdso(270, 1, 1, 0);
  loop_for_ever();
}

int __stdcall DllMainCRTStartup(void* dll, unsigned reason, void* reserved) {
  (void)dll;
  (void)reason;
  (void)reserved;
  return 1;
}

__declspec(dllexport) void Init(const char* folder) {
  (void)folder;
  MISDEED();
}
