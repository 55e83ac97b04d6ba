/* Modem lines for pseudo-terminal slaves, for the Win32 serial test under wine.
 *
 * A pty has no modem lines: TIOCMGET and friends fail on it. Wine asks for them before it
 * waits for line events and cancels every WaitCommEvent when that fails. Loaded with LD_PRELOAD,
 * this library lets those four requests succeed on pty slaves: it remembers RTS and DTR per
 * terminal and reports CTS, DSR and carrier detect on, so the waits work. Every other request,
 * and every request on any other descriptor, goes to the real ioctl() unchanged.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <stdarg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>

typedef int (*ioctl_fn)(int, unsigned long, ...);

/* Unix98 pty slaves: character devices with majors 136 to 143. */
static int IsPtySlave(int fd, unsigned* index) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return 0;
    const unsigned maj = major(st.st_rdev);
    if (maj < 136 || maj > 143) return 0;
    *index = ((maj - 136) << 20 | minor(st.st_rdev)) % 256;
    return 1;
}

static pthread_mutex_t lines_lock = PTHREAD_MUTEX_INITIALIZER;
static int output_lines[256]; /* TIOCM_RTS | TIOCM_DTR as last set, per terminal (hashed) */
static unsigned char known[256];

static const int kOutputs = TIOCM_RTS | TIOCM_DTR;
static const int kInputs = TIOCM_CTS | TIOCM_DSR | TIOCM_CAR;

static int Emulate(unsigned long request, unsigned index, int* bits) {
    pthread_mutex_lock(&lines_lock);
    if (!known[index]) {
        known[index] = 1;
        output_lines[index] = kOutputs; /* a port that was just opened has both raised */
    }
    int* out = &output_lines[index];
    switch (request) {
    case TIOCMGET:
        *bits = *out | kInputs;
        break;
    case TIOCMSET:
        *out = *bits & kOutputs;
        break;
    case TIOCMBIS:
        *out |= *bits & kOutputs;
        break;
    case TIOCMBIC:
        *out &= ~(*bits & kOutputs);
        break;
    }
    pthread_mutex_unlock(&lines_lock);
    return 0;
}

int ioctl(int fd, unsigned long request, ...) {
    static ioctl_fn real;
    if (!real) real = (ioctl_fn)dlsym(RTLD_NEXT, "ioctl");
    va_list ap;
    va_start(ap, request);
    void* arg = va_arg(ap, void*);
    va_end(ap);

    const int saved = errno;
    const int result = real(fd, request, arg);
    if (result != -1 || arg == NULL) return result;
    if (request != TIOCMGET && request != TIOCMSET && request != TIOCMBIS && request != TIOCMBIC)
        return result;
    const int failure = errno;
    unsigned index;
    if (!IsPtySlave(fd, &index)) {
        errno = failure;
        return result;
    }
    errno = saved;
    return Emulate(request, index, (int*)arg);
}
