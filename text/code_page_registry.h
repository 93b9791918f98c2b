// The process-wide registry of single-byte code page tables.
//
// `PointerArray` is a small growable array of owned pointers with a base
// index and a growth step; its failures are thrown as `ContainerError`
// carrying the text "KTRerr:<code>-<text>-<n>,<n>,<n>,<n>".
// `CodePageRegistry` derives from it and holds private copies of
// `CodePageTable` records, found by code page number through a one-entry
// memo (the last code page looked up and its answer) that every insertion
// forgets, so a lookup always answers as a scan would.
//
// Every block (the item block and each table copy) comes from
// platform::CurrentDevice()->Allocate and is released with platform::Free.
// Nothing is locked: callers serialise their calls.
#ifndef ORVIXPORT_TEXT_CODE_PAGE_REGISTRY_H_
#define ORVIXPORT_TEXT_CODE_PAGE_REGISTRY_H_

#include <cstdint>
#include <exception>
#include <string>

namespace orvix::text {

// A single-byte code page table, in native byte order. Entry k of every row
// belongs to byte 0x80 + k. Kind 1: row 0 maps the upper bytes. Kind 5: row
// 0 holds the nominal letters, rows 1 to 4 their isolated, initial, medial
// and final forms.
struct CodePageTable {
  int32_t codePage;
  int32_t kind;
  uint16_t rows[9][128];
};
static_assert(sizeof(CodePageTable) == 2312, "a code page table record is 2312 bytes");

inline constexpr int kTableKindPlain = 1;
inline constexpr int kTableKindArabic = 5;

// Error codes of the container.
inline constexpr int kErrorNoGrowth = 6;       // more places needed and growth is off
inline constexpr int kErrorIndexRange = 7;     // index outside the places in use
inline constexpr int kErrorEmptyPlace = 8;     // the place holds no item
inline constexpr int kErrorBadPosition = 12;   // insertion position outside the array
inline constexpr int kErrorNoMemory = 15;      // a block cannot be obtained
inline constexpr int kErrorNoTable = 16;       // no table given to insert

// A container failure. what() is the formatted error text, owned by the
// exception, valid for as long as the exception object lives.
class ContainerError : public std::exception {
 public:
  ContainerError(int code, std::string text);
  const char* what() const noexcept override;
  int code() const noexcept { return code_; }

 private:
  int code_;
  std::string text_;
};

// A growable array of item pointers. Indexes given to it are reduced by
// `baseIndex` to offsets into the block. Items are blocks from
// Device::Allocate; when `ownsItems` is set the array releases them when it
// is destroyed. Invariants: 0 <= count <= capacity, places from count on are
// null.
class PointerArray {
 public:
  PointerArray() = default;
  PointerArray(const PointerArray&) = delete;
  PointerArray& operator=(const PointerArray&) = delete;
  virtual ~PointerArray();

  // Whether the index names a place in use that holds an item.
  bool HasItem(int index) const;
  // The item at the index; error 7 outside the places in use, error 8 for
  // an empty place (argument: the offset index - baseIndex).
  void* ItemAt(int index) const;
  // Makes the array `places` places longer at the end (new places empty),
  // growing the block to needed + growthStep + 2 places when needed.
  // Error 6 when growth is needed and growthStep is 0 (or places < 0);
  // error 15 when the block cannot be obtained, with the element size of
  // an item pointer on this machine, sizeof(void*) (8 on 64-bit builds),
  // and the new capacity: "KTRerr:15--8,13,-1,-1". Either leaves the array
  // as it was.
  void Extend(int places);
  // Throws the error text built from the code, the argument and the
  // counters: "KTRerr:code--count,argument,capacity,growthStep".
  [[noreturn]] void RaiseError(int code, int argument) const;
  // Returns when the block was obtained; otherwise throws error 15 with the
  // text "KTRerr:15--elementSize,elementCount,-1,-1".
  void CheckAllocation(const void* block, int elementSize, int elementCount) const;

  bool OwnsItems() const { return ownsItems; }
  int Count() const { return count; }
  int Capacity() const { return capacity; }
  int GrowthStep() const { return growthStep; }
  int BaseIndex() const { return baseIndex; }
  // 0 forbids growth; a negative step counts as 0.
  void SetGrowthStep(int step) { growthStep = step < 0 ? 0 : step; }

 protected:
  bool ownsItems = true;
  int32_t count = 0;
  int32_t capacity = 0;
  int32_t growthStep = 10;
  int32_t baseIndex = 0;
  void** items = nullptr;
};

class CodePageRegistry : public PointerArray {
 public:
  CodePageRegistry() = default;
  ~CodePageRegistry() override = default;

  // The index of the first table serving the code page (0 is looked up as
  // 1252), or -1. A repeated code page is answered from the memo.
  int FindCodePage(int codePage);
  // The table at the index; errors 7 and 8 as PointerArray::ItemAt.
  CodePageTable* ItemAt(int index) const { return static_cast<CodePageTable*>(PointerArray::ItemAt(index)); }
  // Copies the 2312-byte table into the array at the position (negative:
  // at the end), moving the places from there on up by one, and answers the
  // new place's offset from baseIndex. Errors: 16 for no table (argument:
  // the position); 12 for a position past the end (argument: the offset;
  // the array is unchanged) or below baseIndex (the array is then one empty
  // place longer); 6 and 15 from Extend (the array is unchanged); 15 when
  // the copy's block cannot be obtained (the array is then one place
  // longer, with an empty place at the offset). Every insertion not refused
  // for a missing table or a position past the end forgets the memo
  // (MemoCodePage() becomes 0, MemoIndex() -1), so the next lookup scans.
  virtual int InsertCopy(const CodePageTable* table, int position);

  int MemoCodePage() const { return memoCodePage; }
  int MemoIndex() const { return memoIndex; }

 protected:
  int32_t memoCodePage = -1;
  int32_t memoIndex = -1;
};

// The process-wide registry, created empty during static initialisation;
// null when its memory could not be obtained.
CodePageRegistry* ProcessRegistry();
// FindCodePage on the process-wide registry; -1 when there is none.
int FindCodePage(int codePage);

// Creates an empty registry in a block from the current device; null when
// the block is refused. Such a registry is never destroyed by the library.
CodePageRegistry* CreateRegistry();
// For tests: replaces the process-wide registry (null: none) and returns
// the previous one, which the caller then owns.
CodePageRegistry* SetProcessRegistryForTesting(CodePageRegistry* registry);

}  // namespace orvix::text

#endif  // ORVIXPORT_TEXT_CODE_PAGE_REGISTRY_H_
