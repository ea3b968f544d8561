/*
 * Builds a complete five-section PE32 DLL in a zero-filled buffer. Headers are placed by file
 * offset and section contents by RVA, which the writer turns into a file offset. Bytes left
 * untouched matter too: their zeros end the strings, the import tables and the descriptor list.
 * Each absolute address written is kTinyBase plus an RVA and has a matching entry in the
 * relocation blocks at the end, so moving such a field means changing its fixup as well.
 */
#include "tiny_dll.h"

#include <array>
#include <cstring>
#include <string_view>

#include "pe_format.h"

namespace oza::testing {

using namespace oza::host::pe;

namespace {

class FileWriter {
 public:
  FileWriter() : bytes_(kTinyFileSize, 0) {}

  // The type of `value` alone sets how many bytes are written, so a 32-bit field needs a 32-bit
  // argument. Nothing checks the offset against the buffer's size.
  template <class T>
  void put(std::uint32_t offset, const T& value) {
    testing::put(bytes_, offset, value);
  }
  void put_text(std::uint32_t offset, std::string_view text) {
    std::memcpy(bytes_.data() + offset, text.data(), text.size());  // the NUL is already there
  }
  // Places by RVA inside a section.
  template <class T>
  void put_at(std::uint32_t rva, const T& value) {
    // For example, RVA 0x2040 lands at 0x40 + 0x400 + 0x200 = 0x640. The offset within the page
    // must stay below kSectionSize, or the bytes fall into the next section's raw data.
    put(tiny_file_offset(rva), value);
  }
  void put_text_at(std::uint32_t rva, std::string_view text) {
    put_text(tiny_file_offset(rva), text);
  }

  // Moves the buffer out, so nothing may be put afterwards.
  std::vector<std::uint8_t> take() { return std::move(bytes_); }

 private:
  std::vector<std::uint8_t> bytes_;
};

SectionHeader section(const char* name, std::uint32_t rva, std::uint32_t raw,
                      std::uint32_t characteristics) {
  SectionHeader header{};
  // Pads a short name with zeros; a name that fills the field gets no NUL.
  std::strncpy(header.name, name, sizeof header.name);
  header.virtual_size = kSectionSize;
  header.rva = rva;
  header.raw_size = kSectionSize;
  header.raw_offset = raw;
  header.characteristics = characteristics;
  return header;
}

}  // namespace

std::vector<std::uint8_t> tiny_dll() {
  FileWriter file;

  DosHeader dos{};
  dos.magic = kDosMagic;
  dos.nt_headers_offset = kNtHeadersOffset;
  file.put(0, dos);

  NtHeaders nt{};
  std::memcpy(nt.signature, "PE\0\0", 4);
  nt.file.machine = kMachineI386;
  nt.file.section_count = 5;
  nt.file.optional_header_size = sizeof(OptionalHeader);
  nt.file.characteristics = kFileExecutableImage | kFileDll | 0x0100;  // 0x100: 32-bit machine
  OptionalHeader& optional = nt.optional;
  optional.magic = kPe32Magic;
  optional.entry_point = kTextRva;
  optional.image_base = kTinyBase;
  optional.section_alignment = 0x1000;
  optional.file_alignment = kSectionSize;
  optional.image_size = kTinyImageSize;
  optional.headers_size = kTextRaw;
  optional.subsystem = 3;
  optional.directory_count = kDirectorySlots;
  // Two descriptors of 20 bytes, the second all zeros, end at 0x28, just where the lookup table
  // starts.
  optional.directories[kImportDirectory] = {kImportRva, 2 * sizeof(ImportDescriptor)};
  // The size reaches past the last string, at 0x60. Both exported RVAs lie outside this range; one
  // inside it would be read as a forwarder.
  optional.directories[kExportDirectory] = {kExportRva, 0x70};
  optional.directories[kRelocationDirectory] = {kRelocationRva, kRelocationSize};
  optional.directories[kTlsDirectory] = {kTlsDirectoryRva, sizeof(TlsDirectory)};
  file.put(kNtHeadersOffset, nt);

  // The import section takes the writable kData, since its slot is filled in at load time.
  constexpr std::uint32_t kCode = 0x60000020, kData = 0xC0000040, kReadOnly = 0x40000040;
  const SectionHeader sections[] = {
      section(".text", kTextRva, kTextRaw, kCode),
      section(".data", kDataRva, kDataRaw, kData),
      section(".idata", kImportRva, kImportRaw, kData),
      section(".edata", kExportRva, kExportRaw, kReadOnly),
      section(".reloc", kRelocationRva, kRelocationRaw, kReadOnly),
  };
  for (std::size_t i = 0; i < std::size(sections); ++i)
    file.put(kSectionTableOffset + i * sizeof(SectionHeader), sections[i]);

  // The entry point: push dword [esp+8]; call [slot]; mov eax, [answer]; ret 12.
  constexpr std::uint32_t kImportSlotRva = kImportRva + 0x30;
  const std::uint8_t code[] = {0xFF, 0x74, 0x24, 0x08, 0xFF, 0x15, 0,    0,    0,
                               0,    0xA1, 0,    0,    0,    0,    0xC2, 0x0C, 0x00};
  file.put_at(kTextRva, code);
  // The call's operand follows its two opcode bytes at offset 4, hence 6; the mov's follows the
  // opcode at 10, hence 11. The first relocation block names these same offsets.
  file.put_at(kTextRva + 6, kTinyBase + kImportSlotRva);
  file.put_at(kTextRva + 11, kTinyBase + kAnswerRva);

  // The TLS callback: mov eax, [esp+8]; mov [reason], eax; ret 12.
  const std::uint8_t callback[] = {0x8B, 0x44, 0x24, 0x08, 0xA3, 0, 0, 0, 0, 0xC2, 0x0C, 0x00};
  file.put_at(kTlsCallbackRva, callback);
  // Offset 5 is the operand of the store; from the page's start it is 0x20 + 5, the fixup 0x25.
  file.put_at(kTlsCallbackRva + 5, kTinyBase + kTlsReasonRva);
  file.put_at(kTlsDirectoryRva,
              TlsDirectory{.template_start = kTinyBase + kTlsTemplateRva,
                           .template_end = kTinyBase + kTlsTemplateRva + kTlsTemplateSize,
                           .index_address = kTinyBase + kTlsIndexRva,
                           .callbacks_address = kTinyBase + kTlsCallbacksRva,
                           .zero_fill_size = kTlsZeroFill,
                           .characteristics = 0});
  file.put_at(kTlsCallbacksRva, std::array<std::uint32_t, 2>{kTinyBase + kTlsCallbackRva, 0});
  file.put_at(kTlsIndexRva, std::uint32_t{0xFFFFFFFF});  // the loader writes the index here
  file.put_at(kTlsTemplateRva, std::array<std::uint8_t, kTlsTemplateSize>{1, 2, 3, 4, 5, 6, 7, 8});

  file.put_at(kAnswerRva, std::uint32_t{1});
  file.put_at(kAnswerAddressRva, kTinyBase + kAnswerRva);

  // KERNEL32.dll!SetLastError, by name; then the descriptor of zeros.
  file.put_at(kImportRva, ImportDescriptor{.lookup_table = kImportLookupRva,
                                           .time_stamp = 0,
                                           .forwarder_chain = 0,
                                           .name = kImportDllNameRva,
                                           .address_table = kImportSlotRva});
  file.put_at(kImportLookupRva, kImportNameRva);
  // The slot starts out equal to the lookup entry; binding replaces only the slot with the
  // function's address.
  file.put_at(kImportSlotRva, kImportNameRva);
  // Skips the 16-bit hint, which stays 0.
  file.put_text_at(kImportNameRva + 2, "SetLastError");
  file.put_text_at(kImportDllNameRva, "KERNEL32.dll");

  ExportDirectory exports{};
  exports.name = kExportRva + 0x60;
  exports.ordinal_base = 1;
  exports.function_count = 2;
  exports.name_count = 2;
  exports.functions = kExportFunctionsRva;
  exports.names = kExportNameTableRva;
  exports.name_ordinals = kExportOrdinalsRva;
  file.put_at(kExportRva, exports);
  file.put_at(kExportFunctionsRva, std::array<std::uint32_t, 2>{kTextRva, kAnswerAddressRva});
  // The names in byte order, each with its index in the functions.
  file.put_at(kExportNameTableRva,
              std::array<std::uint32_t, 2>{kExportRva + 0x40, kExportRva + 0x50});
  // These are indexes without ordinal_base: "answer_address" has index 1, thus ordinal 2, and
  // "entry" has index 0, thus ordinal 1.
  file.put_at(kExportOrdinalsRva, std::array<std::uint16_t, 2>{1, 0});
  file.put_text_at(kExportRva + 0x40, "answer_address");
  file.put_text_at(kExportRva + 0x50, "entry");
  file.put_text_at(kExportRva + 0x60, "tiny.dll");

  // Packs the type into the top 4 bits and the page offset into the low 12, so the offset must be
  // below 0x1000.
  const auto fixup = [](std::uint32_t offset) {
    return static_cast<std::uint16_t>(kRelocationHighLow << 12 | offset);
  };
  file.put_at(kRelocationRva, RelocationBlock{kTextRva, 16});
  file.put_at(kRelocationRva + 8,
              std::array<std::uint16_t, 4>{fixup(6), fixup(11), fixup(0x25), 0});
  // 20 bytes are the 8-byte header and six 2-byte entries: the stored answer address, the four
  // addresses that open the TLS directory, and the callback pointer. The directory's last two
  // fields are no addresses and get no fixup.
  file.put_at(kSecondBlockRva, RelocationBlock{kDataRva, 20});
  file.put_at(kSecondBlockRva + 8,
              std::array<std::uint16_t, 6>{fixup(4), fixup(0x40), fixup(0x44), fixup(0x48),
                                           fixup(0x4C), fixup(0x68)});

  return file.take();
}

}  // namespace oza::testing
