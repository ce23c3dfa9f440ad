// Lock rules written beside the data they protect, so that Clang's
// -Wthread-safety checks every access at compile time: a member marked
// GUARDED_BY(mutex_) read or written without mutex_ held fails the Clang build.
// Other compilers see nothing.
#pragma once

#if defined(__clang__)
#define QDM_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define QDM_THREAD_ANNOTATION(x)
#endif

// A type that is a lock (a capability).
#define CAPABILITY(name) QDM_THREAD_ANNOTATION(capability(name))
// A type whose objects hold a lock from construction to destruction.
#define SCOPED_CAPABILITY QDM_THREAD_ANNOTATION(scoped_lockable)
// The member is read and written only with the lock held.
#define GUARDED_BY(lock) QDM_THREAD_ANNOTATION(guarded_by(lock))
// What the pointer points to is read and written only with the lock held.
#define PT_GUARDED_BY(lock) QDM_THREAD_ANNOTATION(pt_guarded_by(lock))
// The caller holds the lock(s) when calling, and still does on return.
#define REQUIRES(...) QDM_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
// The caller must not hold the lock(s): the function takes them itself.
#define EXCLUDES(...) QDM_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// The function takes the lock(s) and returns with them held.
#define ACQUIRE(...) QDM_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
// The function releases the lock(s) the caller held.
#define RELEASE(...) QDM_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
// For the few functions whose locking the analysis cannot follow.
#define NO_THREAD_SAFETY_ANALYSIS QDM_THREAD_ANNOTATION(no_thread_safety_analysis)
