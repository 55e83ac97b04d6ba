/*
 * Reads limits through getrlimit() and pseudo-terminal counts from /proc, folding failure and
 * "unlimited" alike into -1, and can raise the soft descriptor limit.
 */
#include "platform/process/ResourceLimits.h"

#ifndef _WIN32
#include <QFile>

#include <sys/resource.h>
#endif

namespace {

#ifndef _WIN32
long Limit(int resource) {
    rlimit limit{};
    if (::getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return -1;
    return static_cast<long>(limit.rlim_cur);
}

long ProcNumber(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return -1;
    bool ok = false;
    const long value = f.readAll().trimmed().toLong(&ok);
    return ok ? value : -1;
}
#endif

} // namespace

long OpenFileLimit() {
#ifdef _WIN32
    return -1;
#else
    return Limit(RLIMIT_NOFILE);
#endif
}

long ThreadLimit() {
#ifdef _WIN32
    return -1;
#else
    return Limit(RLIMIT_NPROC);
#endif
}

long FreePseudoTerminals() {
#ifdef _WIN32
    return -1;
#else
    const long max = ProcNumber(QStringLiteral("/proc/sys/kernel/pty/max"));
    const long used = ProcNumber(QStringLiteral("/proc/sys/kernel/pty/nr"));
    // Both counts must be known: max 4096 and nr 10 give 4086, while one unreadable file makes the
    // result -1.
    return max >= 0 && used >= 0 ? max - used : -1;
#endif
}

void RaiseOpenFileLimit() {
#ifndef _WIN32
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        // An unprivileged process may raise its soft limit only up to the hard one, which is
        // passed back unchanged.
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
#endif
}
