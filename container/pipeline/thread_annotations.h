#pragma once

// What each lock guards, said so that Clang's -Wthread-safety can check it
// (the CI builds the core once with Clang and that warning as an error). Other
// compilers see nothing.
#if defined(__clang__)
#define QXV_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define QXV_THREAD_ANNOTATION(x)
#endif

#define QXV_CAPABILITY(x) QXV_THREAD_ANNOTATION(capability(x))
#define QXV_SCOPED_CAPABILITY QXV_THREAD_ANNOTATION(scoped_lockable)
#define QXV_GUARDED_BY(x) QXV_THREAD_ANNOTATION(guarded_by(x))
#define QXV_REQUIRES(...) QXV_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define QXV_EXCLUDES(...) QXV_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define QXV_ACQUIRE(...) QXV_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define QXV_RELEASE(...) QXV_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define QXV_NO_THREAD_SAFETY_ANALYSIS QXV_THREAD_ANNOTATION(no_thread_safety_analysis)
