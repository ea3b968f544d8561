#pragma once
// The parts of a PE32 file (a 32-bit Windows DLL) that the loader reads, each
// declared once as the file lays it out. Addresses inside an image are RVAs,
// offsets from the image's base, unless a field says it holds an address.

#include <cstddef>
#include <cstdint>

namespace oza::host::pe {

struct DosHeader {
  std::uint16_t magic;  // "MZ"
  std::uint8_t unused_02[0x3A];
  std::uint32_t nt_headers_offset;  // e_lfanew: file offset of the PE signature
};
static_assert(offsetof(DosHeader, nt_headers_offset) == 0x3C);
static_assert(sizeof(DosHeader) == 0x40);

struct FileHeader {
  std::uint16_t machine;
  std::uint16_t section_count;
  std::uint32_t time_stamp;
  std::uint32_t symbol_table_offset;
  std::uint32_t symbol_count;
  std::uint16_t optional_header_size;
  std::uint16_t characteristics;
};
static_assert(offsetof(FileHeader, optional_header_size) == 0x10);
static_assert(sizeof(FileHeader) == 20);

struct DataDirectory {
  std::uint32_t rva;
  std::uint32_t size;
};
static_assert(sizeof(DataDirectory) == 8);

enum DirectoryIndex : std::uint32_t {
  kExportDirectory = 0,
  kImportDirectory = 1,
  kRelocationDirectory = 5,
  kTlsDirectory = 9,
  kDirectorySlots = 16,
};

struct OptionalHeader {
  std::uint16_t magic;
  std::uint8_t linker_version[2];
  std::uint32_t code_size;
  std::uint32_t initialized_data_size;
  std::uint32_t uninitialized_data_size;
  std::uint32_t entry_point;  // RVA, 0 for none
  std::uint32_t code_base;
  std::uint32_t data_base;
  std::uint32_t image_base;  // the preferred address
  std::uint32_t section_alignment;
  std::uint32_t file_alignment;
  std::uint16_t versions[6];  // operating system, image, subsystem
  std::uint32_t win32_version;
  std::uint32_t image_size;
  std::uint32_t headers_size;
  std::uint32_t checksum;
  std::uint16_t subsystem;
  std::uint16_t dll_characteristics;
  std::uint32_t stack_and_heap_sizes[4];
  std::uint32_t loader_flags;
  std::uint32_t directory_count;  // NumberOfRvaAndSizes: the slots below that are present
  DataDirectory directories[kDirectorySlots];
};
static_assert(offsetof(OptionalHeader, entry_point) == 16);
static_assert(offsetof(OptionalHeader, image_base) == 28);
static_assert(offsetof(OptionalHeader, section_alignment) == 32);
static_assert(offsetof(OptionalHeader, image_size) == 56);
static_assert(offsetof(OptionalHeader, headers_size) == 60);
static_assert(offsetof(OptionalHeader, directory_count) == 92);
static_assert(offsetof(OptionalHeader, directories) == 96);
static_assert(sizeof(OptionalHeader) == 224);

// At the DOS header's nt_headers_offset.
struct NtHeaders {
  std::uint8_t signature[4];  // "PE\0\0"
  FileHeader file;
  OptionalHeader optional;
};
static_assert(offsetof(NtHeaders, optional) == 24);
static_assert(sizeof(NtHeaders) == 248);

struct SectionHeader {
  char name[8];  // not always NUL-terminated
  std::uint32_t virtual_size;
  std::uint32_t rva;
  std::uint32_t raw_size;
  std::uint32_t raw_offset;
  std::uint32_t relocations_offset;
  std::uint32_t line_numbers_offset;
  std::uint16_t relocation_count;
  std::uint16_t line_number_count;
  std::uint32_t characteristics;
};
static_assert(offsetof(SectionHeader, rva) == 12);
static_assert(offsetof(SectionHeader, raw_offset) == 20);
static_assert(offsetof(SectionHeader, characteristics) == 36);
static_assert(sizeof(SectionHeader) == 40);

// One per imported DLL; a descriptor of zeros ends the list.
struct ImportDescriptor {
  std::uint32_t lookup_table;  // RVA of the names, one 32-bit entry per import
  std::uint32_t time_stamp;
  std::uint32_t forwarder_chain;
  std::uint32_t name;           // RVA of the DLL's name
  std::uint32_t address_table;  // RVA of the slots that the loader fills
};
static_assert(sizeof(ImportDescriptor) == 20);

struct ExportDirectory {
  std::uint32_t characteristics;
  std::uint32_t time_stamp;
  std::uint16_t version[2];
  std::uint32_t name;
  std::uint32_t ordinal_base;
  std::uint32_t function_count;
  std::uint32_t name_count;
  std::uint32_t functions;      // RVA of function_count RVAs
  std::uint32_t names;          // RVA of name_count name RVAs, in byte order of the names
  std::uint32_t name_ordinals;  // RVA of name_count 16-bit indexes into `functions`
};
static_assert(offsetof(ExportDirectory, functions) == 28);
static_assert(sizeof(ExportDirectory) == 40);

// A block of base relocations for one 4 KiB page: the header, then 16-bit
// entries, each a type in the top 4 bits and an offset in the page.
struct RelocationBlock {
  std::uint32_t page;  // RVA
  std::uint32_t size;  // of the whole block, header included
};
static_assert(sizeof(RelocationBlock) == 8);

// Its first four fields hold addresses (which base relocations adjust), not RVAs.
struct TlsDirectory {
  std::uint32_t template_start;
  std::uint32_t template_end;
  std::uint32_t index_address;      // where the loader writes the image's TLS index
  std::uint32_t callbacks_address;  // a list of callback addresses ended by 0
  std::uint32_t zero_fill_size;
  std::uint32_t characteristics;
};
static_assert(sizeof(TlsDirectory) == 24);

// Sections are mapped and protected in whole pages.
inline constexpr std::uint32_t kPageSize = 0x1000;

inline constexpr std::uint64_t align_up(std::uint64_t value, std::uint64_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

inline constexpr std::uint16_t kDosMagic = 0x5A4D;  // "MZ"
inline constexpr std::uint16_t kMachineI386 = 0x014C;
inline constexpr std::uint16_t kPe32Magic = 0x010B;

inline constexpr std::uint16_t kFileRelocationsStripped = 0x0001;
inline constexpr std::uint16_t kFileExecutableImage = 0x0002;
inline constexpr std::uint16_t kFileDll = 0x2000;

inline constexpr std::uint32_t kSectionExecute = 0x20000000;
inline constexpr std::uint32_t kSectionRead = 0x40000000;
inline constexpr std::uint32_t kSectionWrite = 0x80000000;

inline constexpr std::uint32_t kImportByOrdinal = 0x80000000;

inline constexpr unsigned kRelocationAbsolute = 0;  // padding, does nothing
inline constexpr unsigned kRelocationHighLow = 3;   // adds the move to a 32-bit address

// The reasons that the entry point and the TLS callbacks receive.
inline constexpr std::uint32_t kProcessDetach = 0;
inline constexpr std::uint32_t kProcessAttach = 1;

}  // namespace oza::host::pe
