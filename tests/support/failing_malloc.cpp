// Preloaded into a program under test (LD_PRELOAD), this makes its
// allocations fail as a full address space would: from the N-th call of
// malloc, calloc, realloc, aligned_alloc, memalign, valloc, pvalloc or
// posix_memalign on, counted from when the library is loaded, one call or
// every call gives nullptr with errno ENOMEM (posix_memalign gives ENOMEM);
// the others are the C library's own. The runtime's operator new sits on
// malloc, and so fails with it. No program links this library.
//
//   KAZ_FAIL_MALLOC_AT=N        the N-th call fails, and only that one
//   KAZ_FAIL_MALLOC_FROM=N      the N-th call fails, and every later one
//   KAZ_MALLOC_COUNT_FILE=PATH  at exit, the number of calls made is
//                               written there, as a decimal line
//
// The C library's own entry points (__libc_malloc and the rest) do the
// work: finding the next definition with dlsym would itself allocate,
// through this library, while it starts.
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* old, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);

// Where a debugger stops to see who asked: gdb -ex 'break kaz_failed_allocation'.
__attribute__((noinline, visibility("default"))) void kaz_failed_allocation() { asm volatile(""); }
}

namespace {

std::atomic<std::uint64_t> calls{0};
std::uint64_t failFrom = 0;  // 0: none fails
bool failOnce = true;
const char* countFile = nullptr;

std::uint64_t decimal(const char* text) {
  std::uint64_t value = 0;
  for (; text != nullptr && *text >= '0' && *text <= '9'; ++text) {
    value = value * 10 + static_cast<std::uint64_t>(*text - '0');
  }
  return value;
}

__attribute__((constructor)) void start() {
  failFrom = decimal(std::getenv("KAZ_FAIL_MALLOC_AT"));
  if (failFrom == 0) {
    failFrom = decimal(std::getenv("KAZ_FAIL_MALLOC_FROM"));
    failOnce = false;
  }
  countFile = std::getenv("KAZ_MALLOC_COUNT_FILE");
}

// Written without allocating: the count is wanted most from a run that had
// no memory left.
__attribute__((destructor)) void report() {
  if (countFile == nullptr) return;
  char text[24];
  char* const end = text + sizeof text;
  char* digits = end;
  *--digits = '\n';
  std::uint64_t value = calls.load();
  do {
    *--digits = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  const int fd = ::open(countFile, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  if (::write(fd, digits, static_cast<std::size_t>(end - digits)) < 0) {
  }
  ::close(fd);
}

// Counts the call; true when it is to fail.
bool failsNow() {
  const std::uint64_t nth = calls.fetch_add(1) + 1;
  if (failFrom == 0 || nth < failFrom || (failOnce && nth != failFrom)) return false;
  kaz_failed_allocation();
  errno = ENOMEM;
  return true;
}

}  // namespace

extern "C" {

void* malloc(std::size_t size) { return failsNow() ? nullptr : __libc_malloc(size); }

void* calloc(std::size_t count, std::size_t size) {
  return failsNow() ? nullptr : __libc_calloc(count, size);
}

void* realloc(void* old, std::size_t size) {
  return failsNow() ? nullptr : __libc_realloc(old, size);
}

void* memalign(std::size_t alignment, std::size_t size) {
  return failsNow() ? nullptr : __libc_memalign(alignment, size);
}

void* aligned_alloc(std::size_t alignment, std::size_t size) {
  return failsNow() ? nullptr : __libc_memalign(alignment, size);
}

void* valloc(std::size_t size) {
  return failsNow() ? nullptr : __libc_memalign(static_cast<std::size_t>(::getpagesize()), size);
}

void* pvalloc(std::size_t size) {
  const auto page = static_cast<std::size_t>(::getpagesize());
  return failsNow() ? nullptr : __libc_memalign(page, (size + page - 1) / page * page);
}

int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
  if (alignment == 0 || alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) {
    return EINVAL;
  }
  // It reports by its result alone, errno as it was.
  const int errorBefore = errno;
  if (failsNow()) {
    errno = errorBefore;
    return ENOMEM;
  }
  void* block = __libc_memalign(alignment, size);
  if (block == nullptr) return ENOMEM;
  *out = block;
  return 0;
}

}  // extern "C"
