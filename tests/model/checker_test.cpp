// The invariant checker fires: a valid file is loaded, then the loaded block,
// the file's copy or the walk's record is doctored the way a faulty reader
// would leave it, one rule per row, and the checker must say exactly which
// rule broke. Without these rows no fault in the checker would show, since
// every other test expects it to find nothing.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

#include "hex.h"
#include "load.h"
#include "model_writer.h"

namespace oza::testing {
namespace {

// A root with a model and a child; the child has a model of its own, which
// names the root's model's array of meshsets with one element more. Zero
// bytes after the first model and the array leave room for a doctored record.
struct Tree {
  // Offsets into the whole file, header included, so a field's place in the loaded block is its
  // offset less 16.
  std::uint32_t root, child, model, child_model, array, plain, padding;
};

// Records go in from the leaves up, because a record can name only offsets that are already handed
// out: plain before array, array before the models, child before root.
std::pair<Tree, std::vector<std::uint8_t>> tree_file() {
  ModelWriter writer(FormatSa1);
  Tree tree{};
  tree.plain = writer.reserve(4);
  // Both elements name `plain`, so the second one holds a reference that only a reader of two
  // elements reaches.
  tree.array = writer.add_array(std::vector<Sa1Meshset>(2, Sa1Meshset{0, tree.plain, 0, 0, 0, 0}));
  tree.model = writer.add(Sa1Model{0, 0, 0, tree.array, 0, 1});
  // A node takes 0x34 bytes. One laid at model + 4 ends before model + 0x40, so what it covers
  // past the model is zeros and not the next record.
  tree.padding = writer.reserve(0x40);
  tree.child_model = writer.add(Sa1Model{0, 0, 0, tree.array, 0, 2});
  tree.child = writer.add_node(tree.child_model);
  tree.root = writer.add_node(tree.model, tree.child);
  writer.set_root(tree.root);
  return {tree, writer.bytes()};
}

// Makes the loaded field at `field` name `target` (a file offset) in the
// file, the block and the walk's record alike, as a reader that walked
// such a file would have.
void aim(Loaded& loaded, std::uint32_t field, std::uint32_t target) {
  // The file's copy keeps the raw offset and the block gets the address made from it. Changing
  // only one of them would break a second rule and blur the row's expected lines.
  std::memcpy(loaded.file.data() + field, &target, 4);
  const std::uint32_t address = loaded.address(target);
  std::memcpy(loaded.reader->data_block() + (field - 16), &address, 4);
  auto& references = loaded.walk.references;
  const auto found = std::find_if(references.begin(), references.end(),
                                  [&](const auto& reference) { return reference.first == field; });
  // A field that was null in the file, such as the child's sibling, has no entry yet and gets one.
  // An existing entry is changed in place, so that no field is recorded twice.
  if (found != references.end())
    found->second = target;
  else
    references.emplace_back(field, target);
}

// Puts the file's value back into a rewritten field and forgets the rewrite.
void unrelocate(Loaded& loaded, std::uint32_t field) {
  // The entry must go together with the value: a recorded field without its target's address would
  // add a line about the record to the one the row expects.
  std::memcpy(loaded.reader->data_block() + (field - 16), loaded.file.data() + field, 4);
  std::erase_if(loaded.walk.references,
                [&](const auto& reference) { return reference.first == field; });
}

// `doctor` runs first and `lines` afterwards on the doctored load, so the expected text can use
// sizes as the checker finds them.
struct Doctored {
  const char* name;
  std::function<void(Loaded&, const Tree&)> doctor;
  std::function<std::vector<std::string>(const Loaded&, const Tree&)> lines;

  // Lets a failing row print its name in place of the bytes of its two function objects.
  friend void PrintTo(const Doctored& doctored, std::ostream* os) { *os << doctored.name; }
};

class CheckerFires : public ::testing::TestWithParam<Doctored> {};

TEST_P(CheckerFires, WithItsLine) {
  auto [tree, bytes] = tree_file();
  Loaded loaded = load(std::move(bytes));
  // The undoctored file has to load without a problem, or a reported line could stem from the file
  // and not from the row.
  ASSERT_NE(loaded->root, nullptr);
  ASSERT_FALSE(loaded->problem) << loaded->problem->message;
  GetParam().doctor(loaded, tree);
  // The whole list is compared, so a surplus line, a missing one or another order fails the row
  // too.
  EXPECT_EQ(reader_invariant_violations(*loaded.reader, loaded.walk, loaded.file),
            GetParam().lines(loaded, tree));
}

// Marks the lines found by following the block from the root; those without it come from comparing
// block, record and file.
const std::string kGame = "as the game reads the tree: ";

INSTANTIATE_TEST_SUITE_P(
    Rules, CheckerFires,
    ::testing::Values(
        Doctored{"ChildAimedAtAModel",
                 [](Loaded& l, const Tree& t) { aim(l, t.root + kChild, t.model); },
                 [](const Loaded&, const Tree& t) {
                   // The root's model is reached before its child, so the offset is already taken
                   // as a model when the child reference arrives there.
                   return std::vector<std::string>{kGame + "node reference at " +
                                                   hex(t.root + kChild) + " designates " +
                                                   hex(t.model) + ", reached before as a model"};
                 }},
        Doctored{"SiblingBackToAnAncestor",
                 [](Loaded& l, const Tree& t) { aim(l, t.child + kSibling, t.root); },
                 [](const Loaded&, const Tree& t) {
                   // The child is visited from within the root's traversal, which is therefore
                   // still open when the sibling leads back to it.
                   return std::vector<std::string>{
                       kGame + "reference at " + hex(t.child + kSibling) + " leads back to node " +
                       hex(t.root) + ", whose traversal is in progress"};
                 }},
        Doctored{"NodeOverlappingAModel",
                 [](Loaded& l, const Tree& t) { aim(l, t.child + kSibling, t.model + 4); },
                 [](const Loaded&, const Tree& t) {
                   // No record starts at model + 4, so this is caught by range and not by an equal
                   // offset.
                   return std::vector<std::string>{kGame + "model at " + hex(t.model) +
                                                   " overlaps the node at " + hex(t.model + 4)};
                 }},
        Doctored{"FieldLeftUnrelocated",
                 [](Loaded& l, const Tree& t) { unrelocate(l, t.root + kChild); },
                 [](const Loaded&, const Tree& t) {
                   return std::vector<std::string>{
                       kGame + "node reference at " + hex(t.root + kChild) +
                       " does not hold the relocated address of " + hex(t.child)};
                 }},
        Doctored{"RecordCutByTheBlocksEnd",
                 [](Loaded& l, const Tree& t) {
                   // Leaves 0x30 bytes for a node of 0x34. With a block of 0x100 bytes the node
                   // would start at 0xE0 and end at 0x114, four past the block's end at 0x110.
                   aim(l, t.child + kSibling, 16 + l->data_block_size() - 0x30);
                 },
                 [](const Loaded& l, const Tree& t) {
                   return std::vector<std::string>{kGame + "node reference at " +
                                                   hex(t.child + kSibling) + " designates " +
                                                   hex(16 + l->data_block_size() - 0x30) +
                                                   ", where 0x34 bytes do not fit in the block"};
                 }},
        Doctored{"UnrelocatedElementOfAnArrayReadWithMoreElements",
                 [](Loaded& l, const Tree& t) {
                   // The second element's field. The root's model reads one element of the array
                   // and the child's model two, so a checker that skipped an array it had met
                   // before would miss this.
                   unrelocate(l, t.array + sizeof(Sa1Meshset) + offsetof(Sa1Meshset, ref_a));
                 },
                 [](const Loaded&, const Tree& t) {
                   return std::vector<std::string>{
                       kGame + "plain reference at " +
                       hex(t.array + sizeof(Sa1Meshset) + offsetof(Sa1Meshset, ref_a)) +
                       " does not hold the relocated address of " + hex(t.plain)};
                 }},
        Doctored{"WrongRewrittenValue",
                 [](Loaded& l, const Tree& t) {
                   // Only the record moves, by 4; the block still holds the child's right address,
                   // so following the tree finds nothing wrong.
                   for (auto& reference : l.walk.references) {
                     if (reference.first == t.root + kChild)
                       reference.second += 4;
                   }
                 },
                 [](const Loaded&, const Tree&) {
                   return std::vector<std::string>{
                       "a rewritten field does not hold its target's address"};
                 }},
        Doctored{"RewrittenFieldsTwoBytesApart",
                 [](Loaded& l, const Tree& t) {
                   l.walk.references.emplace_back(t.root + kChild + 2, t.child);
                 },
                 [](const Loaded&, const Tree&) {
                   // The invented field shares two bytes with the real child field. It breaks two
                   // rules at once: its four bytes are not the child's address, and it overlaps a
                   // rewrite already recorded.
                   return std::vector<std::string>{
                       "a rewritten field does not hold its target's address",
                       "a rewrite changed a byte of a field rewritten before"};
                 }},
        Doctored{"TargetAtTheBlocksEnd",
                 [](Loaded& l, const Tree& t) {
                   aim(l, t.model + offsetof(Sa1Model, ref_c), 16 + l->data_block_size());
                 },
                 [](const Loaded& l, const Tree& t) {
                   // The target is the first offset past the block, where not even one byte fits.
                   // The record's check and the tree's each report it.
                   return std::vector<std::string>{
                       "a rewritten reference leaves the data block",
                       kGame + "plain reference at " + hex(t.model + offsetof(Sa1Model, ref_c)) +
                           " designates " + hex(16 + l->data_block_size()) +
                           ", where 0x1 bytes do not fit in the block"};
                 }},
        Doctored{"ByteOutsideEveryFieldChanged",
                 [](Loaded& l, const Tree& t) { l->data_block()[t.root + 8 - 16] ^= 1; },
                 [](const Loaded&, const Tree&) {
                   // Flips one bit of the root node in the block alone. The file's copy still has
                   // the old byte and no recorded rewrite covers it, which is the only trace.
                   return std::vector<std::string>{
                       "the walk changed a byte of the data block that it reported no rewrite "
                       "of"};
                 }},
        Doctored{"LoadKeepingTooMuch",
                 [](Loaded& l, const Tree&) { l->animations.reserve(kKeptBeyondFile); },
                 [](const Loaded& l, const Tree&) {
                   // Reserving raises the capacity and adds no element, so only the count of held
                   // bytes can notice. That count is taken here after the doctoring.
                   return std::vector<std::string>{"the reader holds " +
                                                   hex(bytes_held_by_fields(*l.reader)) +
                                                   " bytes for a file of " + hex(l.file.size()) +
                                                   ", more than 16 per file byte and 64 KiB"};
                 }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace oza::testing
