// The pointer array, the code page table registry and the process-wide
// registry pointer.
#include "text/code_page_registry.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

#include "platform/device.h"

namespace orvix::text {

namespace {

constexpr char kErrorFormat[] = "KTRerr:%d-%s-%d,%d,%d,%d";

// The size of one item pointer in the text of a failed growth: that of this
// machine (8 on 64-bit builds; the 32-bit handheld wrote 4).
constexpr int kItemPointerSize = static_cast<int>(sizeof(void*));
constexpr int kTableSize = static_cast<int>(sizeof(CodePageTable));

// The memo's code page after an insertion: never equal to a looked-up code
// page, since FindCodePage looks up 0 as 1252.
constexpr int32_t kForgottenCodePage = 0;

std::string FormatError(int code, int a, int b, int c, int d) {
  char text[96];
  std::snprintf(text, sizeof text, kErrorFormat, code, "", a, b, c, d);
  return text;
}

// Offsets and counts that cannot be represented travel in the error texts
// as the nearest int.
int ClampToInt(int64_t value) {
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

}  // namespace

ContainerError::ContainerError(int code, std::string text) : code_(code), text_(std::move(text)) {}

const char* ContainerError::what() const noexcept { return text_.c_str(); }

// ---------------------------------------------------------------------------
// PointerArray

PointerArray::~PointerArray() {
  if (ownsItems) {
    for (int32_t offset = 0; offset < count; ++offset) {
      platform::Free(items[offset]);
      items[offset] = nullptr;
    }
  }
  count = 0;
  platform::Free(items);
  items = nullptr;
}

bool PointerArray::HasItem(int index) const {
  const int64_t offset = static_cast<int64_t>(index) - baseIndex;
  return offset >= 0 && offset < count && items[offset] != nullptr;
}

void* PointerArray::ItemAt(int index) const {
  const int64_t offset = static_cast<int64_t>(index) - baseIndex;
  if (offset < 0 || offset >= count) RaiseError(kErrorIndexRange, ClampToInt(offset));
  void* item = items[offset];
  if (item == nullptr) RaiseError(kErrorEmptyPlace, ClampToInt(offset));
  return item;
}

void PointerArray::Extend(int places) {
  // Shrinking is no extension: a negative number is refused like growth
  // that is switched off, and the array stays as it was.
  if (places < 0) RaiseError(kErrorNoGrowth, places);
  const int64_t needed = static_cast<int64_t>(count) + places;
  if (needed > capacity) {
    if (growthStep == 0) RaiseError(kErrorNoGrowth, places);
    int64_t newCapacity = needed + growthStep + 2;
    if (newCapacity < needed) newCapacity = needed;
    // A capacity past INT_MAX places, or a block past the address range,
    // cannot be obtained.
    void** block = nullptr;
    if (newCapacity <= INT_MAX && static_cast<uint64_t>(newCapacity) <= SIZE_MAX / sizeof(void*)) {
      block = static_cast<void**>(
          platform::CurrentDevice()->Allocate(static_cast<size_t>(newCapacity) * sizeof(void*)));
    }
    CheckAllocation(block, kItemPointerSize, ClampToInt(newCapacity));
    for (int64_t k = 0; k < newCapacity; ++k) block[k] = k < count ? items[k] : nullptr;
    platform::Free(items);
    items = block;
    capacity = static_cast<int32_t>(newCapacity);
  }
  count = static_cast<int32_t>(needed);
}

void PointerArray::RaiseError(int code, int argument) const {
  throw ContainerError(code, FormatError(code, count, argument, capacity, growthStep));
}

void PointerArray::CheckAllocation(const void* block, int elementSize, int elementCount) const {
  if (block != nullptr) return;
  throw ContainerError(kErrorNoMemory, FormatError(kErrorNoMemory, elementSize, elementCount, -1, -1));
}

// ---------------------------------------------------------------------------
// CodePageRegistry

int CodePageRegistry::FindCodePage(int codePage) {
  if (codePage == 0) codePage = 1252;
  if (codePage == memoCodePage) return memoIndex;
  memoCodePage = codePage;
  for (int32_t offset = 0; offset < count; ++offset) {
    const auto* table = static_cast<const CodePageTable*>(items[offset]);
    if (table != nullptr && table->codePage == codePage) {
      memoIndex = baseIndex + offset;
      return memoIndex;
    }
  }
  memoIndex = -1;
  return -1;
}

// Every insertion forgets the memo before the array can change: a table
// added for the remembered code page (or places moved under the remembered
// index) would otherwise leave a stale answer. The next lookup scans again.
// The memo is forgotten by recording code page 0, which no lookup compares
// with (0 is looked up as 1252), so even a lookup of -1 scans afresh.
//
// A position past the end would leave places beyond the ones in use: it is
// refused with error 12 (argument: the offset) before the array changes.
int CodePageRegistry::InsertCopy(const CodePageTable* table, int position) {
  if (table == nullptr) RaiseError(kErrorNoTable, position);
  const int32_t oldCount = count;
  const int64_t requested = position < 0 ? oldCount : static_cast<int64_t>(position) - baseIndex;
  if (requested > oldCount) RaiseError(kErrorBadPosition, ClampToInt(requested));
  memoCodePage = kForgottenCodePage;
  memoIndex = -1;
  Extend(1);
  // A position below the base index is refused after the extension; the
  // new last place stays empty.
  if (requested < 0) RaiseError(kErrorBadPosition, ClampToInt(requested));
  const int32_t offset = static_cast<int32_t>(requested);
  if (offset < oldCount) {
    std::memmove(items + offset + 1, items + offset, static_cast<size_t>(oldCount - offset) * sizeof(void*));
    items[offset] = nullptr;
  }
  void* copy = platform::CurrentDevice()->Allocate(sizeof(CodePageTable));
  items[offset] = copy;
  CheckAllocation(copy, kTableSize, 1);
  std::memcpy(copy, table, sizeof(CodePageTable));
  return offset;
}

// ---------------------------------------------------------------------------
// The process-wide registry

CodePageRegistry* CreateRegistry() {
  void* block = platform::CurrentDevice()->Allocate(sizeof(CodePageRegistry));
  if (block == nullptr) return nullptr;
  return new (block) CodePageRegistry();
}

namespace {
// Created during static initialisation, before any call can reach it.
CodePageRegistry* process_registry = CreateRegistry();
}  // namespace

CodePageRegistry* ProcessRegistry() { return process_registry; }

CodePageRegistry* SetProcessRegistryForTesting(CodePageRegistry* registry) {
  return std::exchange(process_registry, registry);
}

int FindCodePage(int codePage) {
  CodePageRegistry* registry = ProcessRegistry();
  return registry == nullptr ? -1 : registry->FindCodePage(codePage);
}

}  // namespace orvix::text
