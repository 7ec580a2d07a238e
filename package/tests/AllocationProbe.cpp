#include "AllocationProbe.h"

#include <cstdint>
#include <cstdlib>
#include <new>

namespace {

bool watching = false;
std::size_t largest = 0;
std::size_t refusedAbove = SIZE_MAX;

void Note(std::size_t size) {
  if (watching && size > largest) largest = size;
}

// Null when the request is refused or the system has no memory for it.
[[maybe_unused]] void* Allocate(std::size_t size) {
  Note(size);
  if (size > refusedAbove) return nullptr;
  return std::malloc(size == 0 ? 1 : size);
}

}  // namespace

AllocationProbe::AllocationProbe() {
  largest = 0;
  watching = true;
}

AllocationProbe::~AllocationProbe() {
  watching = false;
}

std::size_t AllocationProbe::Largest() const {
  return largest;
}

AllocationRefusal::AllocationRefusal(std::size_t limit) {
  refusedAbove = limit;
}

AllocationRefusal::~AllocationRefusal() {
  refusedAbove = SIZE_MAX;
}

#if defined(__SANITIZE_ADDRESS__)
#define UPDATER_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define UPDATER_ADDRESS_SANITIZER 1
#endif
#endif

#if defined(UPDATER_ADDRESS_SANITIZER)
// The address sanitizer owns operator new and delete (also those a shared library calls); it tells
// a hook of every allocation instead. (Declared here: not every compiler ships the header.)
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*onAllocation)(const volatile void*,
                                                                              std::size_t),
                                                         void (*onRelease)(const volatile void*));

bool AllocationRefusal::Possible() {
  return false;
}

namespace {

void OnAllocation(const volatile void*, std::size_t size) {
  Note(size);
}
void OnRelease(const volatile void*) {}

[[maybe_unused]] const int hooked =
    __sanitizer_install_malloc_and_free_hooks(&OnAllocation, &OnRelease);

}  // namespace

#else

bool AllocationRefusal::Possible() {
  return true;
}

void* operator new(std::size_t size) {
  if (void* p = Allocate(size)) return p;
  throw std::bad_alloc();
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return Allocate(size);
}

void operator delete(void* p) noexcept {
  std::free(p);
}

void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

#endif
