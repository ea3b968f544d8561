// The PE32 parse: the headers, the sections, then each data directory that
// the loader uses, read from the image as the loader will lay it out.

#include "pe_file.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "hex.h"
#include "pe_format.h"

namespace oza::host {

using namespace pe;

namespace {

// Any failed check leaves the parse by this exception, so a caller of parse_pe_file gets either a
// fully checked PeFile or none.
[[noreturn]] void fail(const std::string& message) {
  throw PeLoadError(message);
}

// Windows places DLLs on 64 KiB boundaries.
constexpr std::uint32_t kBaseAlignment = 0x10000;
// Far more than the module needs; keeps a bad header from mapping gigabytes.
constexpr std::uint32_t kLargestImage = 256u << 20;

// The file by file offset, every access checked against its size.
class FileBytes {
 public:
  // Keeps a view, not a copy, so the caller's bytes must outlive this object.
  explicit FileBytes(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::uint64_t size() const { return bytes_.size(); }

  // The first test makes the subtraction in the second one valid, and no sum is formed that could
  // wrap. In a file of 0x400 bytes, 0x10 bytes at 0x3F0 pass and 0x11 fail.
  void require(std::uint64_t offset, std::uint64_t length, const std::string& what) const {
    if (offset <= size() && length <= size() - offset)
      return;
    fail("file cut short: " + what + " (" + hex(length) + " bytes at file offset " + hex(offset) +
         ") runs past the end of the file (" + hex(size()) + " bytes)");
  }

  template <class T>
  T read(std::uint64_t offset, const std::string& what) const {
    require(offset, sizeof(T), what);
    // Copied rather than cast, because a header may stand at any offset and need not be aligned
    // for T.
    T value;
    std::memcpy(&value, bytes_.data() + offset, sizeof value);
    return value;
  }

  // Returns a view into the file after the same check; nothing is copied.
  std::span<const std::uint8_t> bytes(std::uint64_t offset, std::uint64_t length,
                                      const std::string& what) const {
    require(offset, length, what);
    return bytes_.subspan(offset, length);
  }

 private:
  std::span<const std::uint8_t> bytes_;
};

// What a set of tables may read in all. Tables may share their entries, so
// without it a small file could make the parse read (and keep) its bytes
// many times over.
struct Budget {
  std::uint64_t left;
  std::string exceeded;  // the message when it runs out

  // The test comes before the subtraction, since `left` is unsigned and would wrap to a huge
  // allowance. Spending exactly what is left is allowed; the next byte then fails.
  void charge(std::uint64_t bytes) {
    if (bytes > left)
      fail(exceeded);
    left -= bytes;
  }
};

// The image as the loader lays it out, read from the file by RVA: the
// headers, each section's bytes from the file, and zeros elsewhere. Every
// access is checked against SizeOfImage.
class ImageView {
 public:
  // Needs the sizes and sections of `pe` to be filled in and checked already. It copies what it
  // needs from `pe`, but only refers to the file's bytes.
  ImageView(std::span<const std::uint8_t> file, const PeFile& pe)
      : file_(file), size_(pe.image_size) {
    // The headers sit at the same place in the image as in the file, from 0 on. The sections
    // follow in the rising order that read_sections enforces, which the binary search in run_at
    // depends on.
    pieces_.push_back({0, pe.headers_size, 0});
    for (const PeSection& section : pe.sections) {
      // A section without file bytes gets no piece, so it reads as zeros.
      if (section.file_size != 0)
        pieces_.push_back({section.rva, section.file_size, section.file_offset});
    }
  }

  // The same wrap-free test as for the file, but against the image's size: an RVA inside the image
  // need not have bytes in the file.
  void require(std::uint64_t rva, std::uint64_t length, const std::string& what) const {
    if (rva <= size_ && length <= size_ - rva)
      return;
    fail(what + " (" + hex(length) + " bytes at RVA " + hex(rva) +
         ") runs past the image (SizeOfImage " + hex(size_) + ")");
  }

  template <class T>
  T read(std::uint64_t rva, const std::string& what) const {
    require(rva, sizeof(T), what);
    // A value may cross from file bytes into zeros or into the next piece, so it is gathered run
    // by run. With 0x200 file bytes at RVA 0x1000, a 4-byte read at 0x11FE takes two bytes from
    // the file, and the other two keep the zeros set here.
    std::array<std::uint8_t, sizeof(T)> bytes{};
    for (std::uint64_t at = rva; at < rva + sizeof(T);) {
      const std::span<const std::uint8_t> run = run_at(at);
      const std::uint64_t taken = std::min<std::uint64_t>(run.size(), rva + sizeof(T) - at);
      std::copy_n(run.begin(), taken, bytes.begin() + (at - rva));
      // An empty run takes nothing, so without the minimum of 1 the loop would stand still.
      at += std::max<std::uint64_t>(taken, 1);  // a byte of zeros
    }
    T value;
    std::memcpy(&value, bytes.data(), sizeof value);
    return value;
  }

  // A NUL-terminated text, which must end inside the image; its bytes and
  // its NUL are charged to `budget`, and no more than it holds are read.
  std::string text(std::uint64_t rva, Budget& budget, const std::string& what) const {
    std::string text;
    for (;;) {
      // Repeated on each round with the length so far plus one, so the text can run from one piece
      // into the next but not past the image.
      require(rva, text.size() + 1, what);  // the NUL must be there
      const std::span<const std::uint8_t> run = run_at(rva + text.size());
      if (run.empty())
        break;  // the image's zeros
      // Limits the round to what the budget still covers. With 10 left and 4 characters collected,
      // at most 6 more are looked at. The inner minimum keeps the subtraction from wrapping when
      // the text has already used everything.
      const std::span<const std::uint8_t> affordable = run.first(std::min<std::uint64_t>(
          run.size(), budget.left - std::min<std::uint64_t>(budget.left, text.size())));
      const auto nul = std::find(affordable.begin(), affordable.end(), 0);
      // Without a NUL in the run this appends all of it, and the loop goes on behind it.
      text.append(affordable.begin(), nul);
      if (nul != affordable.end() || affordable.size() < run.size())
        break;  // its NUL, or all that the budget affords, which leaves no room for the NUL
    }
    // If the budget cut the text off, its length equals what is left, so the extra 1 for the NUL
    // makes this charge fail. A shortened text is therefore not returned.
    budget.charge(text.size() + 1);
    return text;
  }

 private:
  // The size counts the bytes taken from the file, not the section's size in memory; what lies
  // beyond it reads as zero.
  struct Piece {
    std::uint64_t rva;
    std::uint64_t size;
    std::uint64_t file_offset;
  };

  // The file's bytes from `rva` to the end of the piece that holds it, or
  // none where the image is zero.
  std::span<const std::uint8_t> run_at(std::uint64_t rva) const {
    // Finds the first piece that starts above `rva`; the one before it is the only one that can
    // hold it.
    const auto after =
        std::upper_bound(pieces_.begin(), pieces_.end(), rva,
                         [](std::uint64_t at, const Piece& p) { return at < p.rva; });
    const Piece& piece = *std::prev(after);  // the headers' piece starts at 0
    if (rva - piece.rva >= piece.size)
      return {};
    // Not empty, given the test above, and inside the file, because read_headers and read_sections
    // checked every piece's range there.
    return file_.subspan(piece.file_offset + (rva - piece.rva), piece.size - (rva - piece.rva));
  }

  std::span<const std::uint8_t> file_;
  std::uint64_t size_;
  std::vector<Piece> pieces_;  // by RVA, none overlapping
};

// The headers as they stand in the file. read_headers checks the first two; the section entries
// are still raw until read_sections has gone through them.
struct Headers {
  FileHeader file;
  OptionalHeader optional{};  // slots beyond directory_count stay zero
  std::vector<SectionHeader> sections;
};

// The data directories that the loader reads.
constexpr std::pair<DirectoryIndex, const char*> kUsedDirectories[] = {
    {kExportDirectory, "the export directory"},
    {kImportDirectory, "the import directory"},
    {kRelocationDirectory, "the base relocation directory"},
    {kTlsDirectory, "the TLS directory"},
};

// Goes through the headers in file order, since each one is located by fields before it: e_lfanew
// gives the signature, the COFF header follows 4 bytes later, then the optional header, then the
// section table. Later functions rely on the limits set here and do not test them again.
Headers read_headers(const FileBytes& file) {
  const auto dos = file.read<DosHeader>(0, "the DOS header");
  if (dos.magic != kDosMagic)
    fail("no DOS header: e_magic is " + hex(dos.magic) + ", not 0x5A4D (\"MZ\")");
  // Held in 64 bits, so that adding to an e_lfanew near 4 GiB cannot wrap back into the file.
  const std::uint64_t nt = dos.nt_headers_offset;
  const auto signature = file.read<std::array<std::uint8_t, 4>>(nt, "the PE signature at e_lfanew");
  if (std::memcmp(signature.data(), "PE\0\0", 4) != 0)
    fail("no PE signature at e_lfanew (" + hex(nt) + ")");

  Headers headers;
  headers.file = file.read<FileHeader>(nt + 4, "the COFF file header");
  const FileHeader& coff = headers.file;
  if (coff.machine != kMachineI386)
    fail("Machine is " + hex(coff.machine) + ", not i386 (0x14C)");
  if ((coff.characteristics & kFileDll) == 0 || (coff.characteristics & kFileExecutableImage) == 0)
    fail("Characteristics " + hex(coff.characteristics) +
         " do not mark an executable DLL (0x2000 and 0x2)");

  const std::uint64_t optional = nt + offsetof(NtHeaders, optional);
  constexpr std::uint32_t kFixedPart = offsetof(OptionalHeader, directories);
  // Everything up to the directories must be present, as the checks below read those fields.
  if (coff.optional_header_size < kFixedPart)
    fail("SizeOfOptionalHeader " + hex(coff.optional_header_size) + " is below PE32's " +
         hex(kFixedPart));
  const auto optional_bytes =
      file.bytes(optional, coff.optional_header_size, "the optional header");
  // The header in the file may be shorter or longer than the structure. The copy takes the smaller
  // size: missing directories keep their zeros, and extra bytes are ignored.
  std::memcpy(&headers.optional, optional_bytes.data(),
              std::min<std::size_t>(optional_bytes.size(), sizeof(OptionalHeader)));
  OptionalHeader& header = headers.optional;
  if (header.magic != kPe32Magic)
    fail("the optional header's Magic is " + hex(header.magic) + ", not PE32 (0x10B)");
  // Must come before the next two uses of the count: it bounds the product below and keeps the
  // fill inside the array.
  if (header.directory_count > kDirectorySlots)
    fail("NumberOfRvaAndSizes " + hex(header.directory_count) + " is above PE32's 16");
  // The directories announced must really be there. PE32's fixed part has 96 bytes and each
  // directory 8, so a count of 2 needs at least 112.
  if (coff.optional_header_size < kFixedPart + header.directory_count * sizeof(DataDirectory))
    fail("NumberOfRvaAndSizes " + hex(header.directory_count) +
         " does not fit SizeOfOptionalHeader " + hex(coff.optional_header_size));
  // The copy may have brought in slots that the count does not cover. Zeroing them makes them look
  // absent, as later code takes a size of 0 to mean that.
  std::fill(header.directories + header.directory_count, header.directories + kDirectorySlots,
            DataDirectory{});

  // A power of two shares no bit with the number below it: 0x1000 & 0xFFF is 0, while 0x1800 &
  // 0x17FF is 0x1000. At least a page is needed so that sections rounded up to whole pages cannot
  // overlap.
  if (header.section_alignment < kPageSize ||
      (header.section_alignment & (header.section_alignment - 1)) != 0)
    fail("SectionAlignment " + hex(header.section_alignment) +
         " is not a power of two of at least the page size (0x1000)");
  if (header.image_base % kBaseAlignment != 0)
    fail("ImageBase " + hex(header.image_base) + " is not on a 64 KiB boundary");
  if (header.image_size == 0 || header.image_size > kLargestImage)
    fail("SizeOfImage " + hex(header.image_size) + " is 0 or above " + hex(kLargestImage));
  // Added in 64 bits, because a 32-bit sum would wrap. An image that ends exactly at 4 GiB, such
  // as 0xFFFF0000 + 0x10000, is accepted.
  if (std::uint64_t{header.image_base} + header.image_size > 0x100000000)
    fail("ImageBase " + hex(header.image_base) + " + SizeOfImage " + hex(header.image_size) +
         " passes 4 GiB");
  if (header.headers_size > header.image_size)
    fail("SizeOfHeaders " + hex(header.headers_size) + " exceeds SizeOfImage " +
         hex(header.image_size));
  // ImageView later serves this whole range from the file without another check.
  file.require(0, header.headers_size, "the headers (SizeOfHeaders)");

  // The table starts after the size that the COFF header states, not after the size of the
  // structure here, as the two may differ.
  const std::uint64_t table = optional + coff.optional_header_size;
  const std::uint64_t table_size = std::uint64_t{coff.section_count} * sizeof(SectionHeader);
  if (coff.section_count == 0)
    fail("NumberOfSections is 0");
  // Being inside SizeOfHeaders also puts the table inside the file, as that range was checked
  // above.
  if (table + table_size > header.headers_size)
    fail("the section table (" + hex(table_size) + " bytes at file offset " + hex(table) +
         ") runs past SizeOfHeaders (" + hex(header.headers_size) + ")");
  for (std::uint64_t i = 0; i < coff.section_count; ++i)
    headers.sections.push_back(
        file.read<SectionHeader>(table + i * sizeof(SectionHeader), "the section table"));
  return headers;
}

// Leaves the sections in rising order without overlap, both in memory and in what they take from
// the file. The binary searches in section_holding and ImageView give right answers only because
// of this.
std::vector<PeSection> read_sections(const Headers& headers, const FileBytes& file) {
  const OptionalHeader& header = headers.optional;
  std::vector<PeSection> sections;
  // The lowest RVA that the next section may use. Headers of 0x400 bytes with an alignment of
  // 0x1000 give 0x1000; a section there with 0x1234 bytes ends at 0x2234 and moves it to 0x3000.
  std::uint64_t free_from = align_up(header.headers_size, header.section_alignment);
  for (const SectionHeader& entry : headers.sections) {
    // A name that fills its whole field has no NUL, hence strnlen. A VirtualSize of 0 falls back
    // to the raw size. The file size stays 0 until the raw data has been checked below.
    PeSection section{
        .name = printable({entry.name, strnlen(entry.name, sizeof entry.name)}),
        .rva = entry.rva,
        .memory_size = entry.virtual_size != 0 ? entry.virtual_size : entry.raw_size,
        .file_offset = entry.raw_offset,
        .file_size = 0,
        .characteristics = entry.characteristics,
    };
    const std::string name = "section " + section.name;
    if (section.rva % header.section_alignment != 0)
      fail(name + ": VirtualAddress " + hex(section.rva) +
           " is not a multiple of SectionAlignment " + hex(header.section_alignment));
    if (section.rva < free_from)
      fail(name + ": VirtualAddress " + hex(section.rva) +
           " overlaps the headers or the section before it");
    const std::uint64_t end = std::uint64_t{section.rva} + section.memory_size;
    // Tested on the 64-bit sum, which cannot wrap as a 32-bit one could.
    if (end > header.image_size)
      fail(name + ": its memory (" + hex(section.memory_size) + " bytes at RVA " +
           hex(section.rva) + ") runs past the image (SizeOfImage " + hex(header.image_size) + ")");
    // With no raw data the file offset means nothing, so it is not checked.
    if (entry.raw_size != 0) {
      // The full raw size must be in the file, even if less is used. With 0x3000 raw bytes and
      // 0x1800 in memory, 0x2000 are taken: two whole pages. The last limit matters when the image
      // ends inside a page.
      file.require(entry.raw_offset, entry.raw_size, name + "'s raw data");
      // Raw data is padded to the file alignment; the image takes what
      // fits the section's pages.
      section.file_size = static_cast<std::uint32_t>(
          std::min({std::uint64_t{entry.raw_size}, align_up(section.memory_size, kPageSize),
                    std::uint64_t{header.image_size} - section.rva}));
    }
    free_from = align_up(end, header.section_alignment);
    sections.push_back(std::move(section));
  }
  return sections;
}

// Checks only the directories in the table above. It has to run before they are read, because the
// readers take rva + size as lying inside the image.
void check_directories(const OptionalHeader& header, const FileBytes& file) {
  for (const auto& [index, name] : kUsedDirectories) {
    const DataDirectory directory = header.directories[index];
    // A size of 0 marks the directory as absent, whatever its RVA says.
    if (directory.size == 0)
      continue;
    const std::string where = std::string(name) + " (" + hex(directory.size) + " bytes at RVA " +
                              hex(directory.rva) + ")";
    if (std::uint64_t{directory.rva} + directory.size > header.image_size)
      fail(where + " runs past the image (SizeOfImage " + hex(header.image_size) + ")");
    // Its bytes come from the file, so no real directory is larger.
    if (directory.size > file.size())
      fail(where + " is larger than the file (" + hex(file.size()) + " bytes)");
  }
}

// The RVA of each 32-bit address that a move adjusts.
std::vector<std::uint32_t> read_relocations(const ImageView& image, DataDirectory directory) {
  std::vector<std::uint32_t> targets;
  // An absent directory has size 0, so the end equals the start and the loop below does not run.
  const std::uint64_t end = std::uint64_t{directory.rva} + directory.size;
  for (std::uint64_t at = directory.rva; at < end;) {
    const std::string where = "the base relocation block at RVA " + hex(at);
    // `at` is below `end` here, so the difference cannot wrap.
    if (end - at < sizeof(RelocationBlock))
      fail(where + " is cut short by the end of the directory (RVA " + hex(end) + ")");
    const auto block = image.read<RelocationBlock>(at, where);
    // A size of at least the block header guarantees that the loop moves on. An even size means
    // whole 2-byte entries, and the upper limit keeps `at` from passing `end`.
    if (block.size < sizeof(RelocationBlock) || block.size % 2 != 0 || block.size > end - at)
      fail(where + " has SizeOfBlock " + hex(block.size) + ", which does not fit the directory");
    for (std::uint64_t entry_at = at + sizeof block; entry_at < at + block.size; entry_at += 2) {
      const auto entry = image.read<std::uint16_t>(entry_at, where);
      // The top 4 bits are the type and the low 12 the offset in the page: entry 0x3004 in the
      // block for page 0x1000 is type 3 at RVA 0x1004.
      const unsigned type = entry >> 12;
      // Such entries only pad a block, so they are passed over before their target is looked at.
      if (type == kRelocationAbsolute)
        continue;
      const std::uint64_t target = std::uint64_t{block.page} + (entry & 0xFFF);
      if (type != kRelocationHighLow)
        fail("the base relocation of RVA " + hex(target) + " has type " + std::to_string(type) +
             "; only HIGHLOW (3) and ABSOLUTE (0) are supported");
      // All 4 bytes of the adjusted address must be inside the image, not just the first. The
      // check also makes the narrowing below lossless.
      image.require(target, 4, "the target of a base relocation in " + where);
      targets.push_back(static_cast<std::uint32_t>(target));
    }
    at += block.size;
  }
  return targets;
}

std::vector<PeImport> read_imports(const ImageView& image, DataDirectory directory,
                                   std::uint64_t file_size) {
  std::vector<PeImport> imports;
  if (directory.size == 0)
    return imports;
  // Import tables end at a zero entry, not at a stated length, and several may point at the same
  // bytes. The file's size as a common budget bounds both the time and the memory spent on them.
  Budget budget{file_size,
                "the import descriptors, tables and names add up to more than the "
                "file's " +
                    hex(file_size) + " bytes"};
  for (std::uint64_t at = directory.rva;; at += sizeof(ImportDescriptor)) {
    const auto descriptor = image.read<ImportDescriptor>(at, "an import descriptor");
    budget.charge(sizeof descriptor);
    // The closing entry; the directory's stated size is not used to end the list. The image's end
    // or the budget stops a list that lacks it.
    if (descriptor.name == 0 && descriptor.address_table == 0 && descriptor.lookup_table == 0)
      return imports;
    const std::string dll = image.text(descriptor.name, budget, "the name of an imported DLL");
    const std::string shown = printable(dll);
    // Without a lookup table the names stand in the address table itself.
    const std::uint64_t names =
        descriptor.lookup_table != 0 ? descriptor.lookup_table : descriptor.address_table;
    // The names and the address table run in parallel, so entry i of the one belongs to slot i of
    // the other. A zero entry ends both.
    for (std::uint64_t i = 0;; ++i) {
      const auto entry = image.read<std::uint32_t>(names + 4 * i, "the import table of " + shown);
      budget.charge(sizeof entry);
      if (entry == 0)
        break;
      // With the top bit set, the entry holds a number and not the RVA of a name, so it must be
      // sorted out before the name is read.
      if ((entry & kImportByOrdinal) != 0)
        fail("imports " + shown + " ordinal " + std::to_string(entry & 0xFFFF) +
             ": imports by ordinal are not supported");
      // A 16-bit hint, then the name; each import keeps its DLL's name too.
      budget.charge(2 + dll.size());
      std::string name =
          image.text(std::uint64_t{entry} + 2, budget, "the name of an import from " + shown);
      // For an address table at 0x2000, the import with i = 3 has its slot at 0x200C. The slot
      // must lie wholly inside the image, like a relocation's target.
      const std::uint64_t slot = descriptor.address_table + 4 * i;
      image.require(slot, 4, "the import address table of " + shown);
      imports.push_back({dll, std::move(name), static_cast<std::uint32_t>(slot)});
    }
  }
}

// Maps each exported name to its RVA. Functions that have no name do not appear in the result.
std::map<std::string, std::uint32_t, std::less<>> read_exports(const ImageView& image,
                                                               DataDirectory directory) {
  std::map<std::string, std::uint32_t, std::less<>> exports;
  if (directory.size == 0)
    return exports;
  if (directory.size < sizeof(ExportDirectory))
    fail("the export directory's size " + hex(directory.size) + " is below the " +
         hex(sizeof(ExportDirectory)) + " bytes of its header");
  // The counts are checked next, before the loop trusts them: each function takes 4 bytes, and
  // each name 4 for its RVA plus 2 for its ordinal. With a 40-byte header, 3 functions and 2 names
  // need 40 + 12 + 12 = 64 bytes.
  const auto table = image.read<ExportDirectory>(directory.rva, "the export directory");
  // Its tables lie inside it, as the names do.
  if (sizeof table + 4 * std::uint64_t{table.function_count} + 6 * std::uint64_t{table.name_count} >
      directory.size)
    fail("the export directory's NumberOfFunctions " + hex(table.function_count) +
         " and NumberOfNames " + hex(table.name_count) + " do not fit its " + hex(directory.size) +
         " bytes");
  // Many name entries may point at one long text, so the directory's size caps the total length of
  // the names read.
  Budget budget{directory.size, "the export names add up to more than the export directory's " +
                                    hex(directory.size) + " bytes"};
  // Three tables work together: name i and ordinal i belong to one export, and the ordinal is the
  // index of its address in the function table.
  for (std::uint64_t i = 0; i < table.name_count; ++i) {
    const auto name_rva = image.read<std::uint32_t>(table.names + 4 * i, "the export name table");
    std::string name = image.text(name_rva, budget, "the name of an export");
    const std::string shown = printable(name);
    const auto index =
        image.read<std::uint16_t>(table.name_ordinals + 2 * i, "the export ordinal table");
    if (index >= table.function_count)
      fail("export " + shown + " names function " + std::to_string(index) +
           ", past NumberOfFunctions (" + std::to_string(table.function_count) + ")");
    const auto rva = image.read<std::uint32_t>(table.functions + 4 * std::uint64_t{index},
                                               "the export address table");
    // An RVA inside the export directory itself is not code but the text that names another DLL's
    // function.
    if (rva >= directory.rva && rva - directory.rva < directory.size)
      fail("export " + shown + " is forwarded to another DLL, which the loader does not support");
    image.require(rva, 1, "export " + shown);
    // If a name occurs twice, emplace keeps the first entry. `name` is moved from here, so the
    // messages above use `shown`.
    exports.emplace(std::move(name), rva);
  }
  return exports;
}

// The TLS directory's fields hold addresses at the preferred base.
PeTls read_tls(const ImageView& image, DataDirectory directory, const PeFile& pe) {
  // The fields read next must all belong to the directory.
  if (directory.size < sizeof(TlsDirectory))
    fail("the TLS directory's size " + hex(directory.size) + " is below the " +
         hex(sizeof(TlsDirectory)) + " bytes of its fields");
  const auto tls = image.read<TlsDirectory>(directory.rva, "the TLS directory");
  // Turns an address into an RVA: with a base of 0x10000000, 0x10003010 becomes 0x3010. An address
  // below the base wraps in the subtraction, but the first test catches it before the result is
  // used. The given length must fit between there and the image's end.
  const auto rva_of = [&](std::uint32_t address, std::uint64_t length, const char* field) {
    const std::uint64_t rva = std::uint64_t{address} - pe.image_base;
    if (address < pe.image_base || rva > pe.image_size || length > pe.image_size - rva)
      fail(std::string("the TLS directory's ") + field + " " + hex(address) + ": " + hex(length) +
           " bytes there lie outside the image (ImageBase " + hex(pe.image_base) +
           ", SizeOfImage " + hex(pe.image_size) + ")");
    return static_cast<std::uint32_t>(rva);
  };

  // Needed before the subtraction below, which would otherwise wrap to a huge template size.
  if (tls.template_end < tls.template_start)
    fail("the TLS directory's EndAddressOfRawData " + hex(tls.template_end) +
         " lies before its StartAddressOfRawData " + hex(tls.template_start));
  PeTls parsed{};
  parsed.template_size = tls.template_end - tls.template_start;
  parsed.template_rva = rva_of(tls.template_start, parsed.template_size, "StartAddressOfRawData");
  parsed.zero_fill_size = tls.zero_fill_size;
  // Limits the memory that one TLS block can ask for: the template and the zeros after it
  // together. The sum is formed in 64 bits so that it cannot wrap.
  if (std::uint64_t{parsed.template_size} + parsed.zero_fill_size > pe.image_size)
    fail("the TLS directory's SizeOfZeroFill " + hex(parsed.zero_fill_size) +
         " and its template of " + hex(parsed.template_size) +
         " bytes make a block larger than the image (SizeOfImage " + hex(pe.image_size) + ")");
  // The index is a 32-bit value, so all 4 bytes must lie inside the image.
  parsed.index_rva = rva_of(tls.index_address, 4, "AddressOfIndex");
  if (tls.callbacks_address == 0)
    return parsed;
  // The list ends at a zero entry. If it has none, the read fails at the image's end at the
  // latest.
  for (std::uint64_t at = rva_of(tls.callbacks_address, 4, "AddressOfCallBacks");; at += 4) {
    const auto callback = image.read<std::uint32_t>(at, "the TLS callback list");
    if (callback == 0)
      break;
    // May wrap for an address below the base; the || tests that first, so the wrapped value is not
    // looked up.
    const std::uint64_t rva = std::uint64_t{callback} - pe.image_base;
    if (callback < pe.image_base || !pe.executable(rva))
      fail("TLS callback " + hex(callback) + " lies in no executable section");
    parsed.callbacks.push_back(static_cast<std::uint32_t>(rva));
  }
  return parsed;
}

}  // namespace

bool PeSection::executable() const {
  return (characteristics & kSectionExecute) != 0;
}

// Needs the sections sorted by RVA. Returns null for an address before the first section or in a
// gap between two; otherwise the pointer refers to the caller's own storage and is valid only as
// long as that is.
const PeSection* section_holding(std::span<const PeSection> sections, std::uint64_t rva) {
  const auto after =
      std::upper_bound(sections.begin(), sections.end(), rva,
                       [](std::uint64_t at, const PeSection& s) { return at < s.rva; });
  if (after == sections.begin() || !std::prev(after)->contains(rva))
    return nullptr;
  return &*std::prev(after);
}

// An address outside every section, such as one in the headers, counts as not executable.
bool PeFile::executable(std::uint64_t rva) const {
  const PeSection* section = section_holding(sections, rva);
  return section != nullptr && section->executable();
}

// The order of steps matters: the sections must be in place before the image view is built, and
// the directories checked before they are read. The entry point and TLS checks look into the
// partly filled `pe`, so its base, size and sections have to come first.
PeFile parse_pe_file(std::span<const std::uint8_t> bytes) {
  const FileBytes file(bytes);
  const Headers headers = read_headers(file);
  const OptionalHeader& header = headers.optional;
  const DataDirectory* directories = header.directories;

  PeFile pe;
  pe.image_base = header.image_base;
  pe.image_size = header.image_size;
  pe.headers_size = header.headers_size;
  pe.sections = read_sections(headers, file);
  check_directories(header, file);
  // Both conditions are needed: a DLL may lack the stripped flag and still have no relocations to
  // apply, and then it can only load at its preferred base.
  pe.can_move = (headers.file.characteristics & kFileRelocationsStripped) == 0 &&
                directories[kRelocationDirectory].size != 0;

  // From here on data is read by RVA as the loaded image would show it, and no longer by file
  // offset.
  const ImageView image(bytes, pe);
  pe.relocations = read_relocations(image, directories[kRelocationDirectory]);
  pe.imports = read_imports(image, directories[kImportDirectory], file.size());
  pe.exports = read_exports(image, directories[kExportDirectory]);
  pe.entry_point = header.entry_point;
  // An entry point of 0 means that the DLL has none.
  if (pe.entry_point != 0 && !pe.executable(pe.entry_point))
    fail("AddressOfEntryPoint " + hex(pe.entry_point) + " lies in no executable section");
  if (directories[kTlsDirectory].size != 0)
    pe.tls = read_tls(image, directories[kTlsDirectory], pe);
  return pe;
}

// Makes names from the file fit for messages: a line feed becomes \x0A. The backslash is escaped
// too, as \x5C, so an escape in the output cannot be confused with the same characters in the
// name.
std::string printable(std::string_view text) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string shown;
  // Taken as unsigned, since a byte such as 0xE9 could be negative as a char and give an index
  // outside kDigits; here it gives "E" and "9".
  for (const unsigned char c : text) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      shown += static_cast<char>(c);
    } else {
      shown += "\\x";
      shown += kDigits[c >> 4];
      shown += kDigits[c & 0xF];
    }
  }
  return shown;
}

}  // namespace oza::host
