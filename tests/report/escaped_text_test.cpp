// How the report library shows texts that it does not control: each rule of
// the pictures' text, the reports' quoted and cut text and the file names at
// the byte where it starts to apply, and one byte short of it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <ostream>
#include <string>

#include "escaped_text.h"
#include "picture_style.h"

namespace oza::tools {
namespace {

// Checks the text-escaping and cutting functions at their boundaries: the last input that still
// fits or passes unchanged, and the first that does not. The larger groups are tables: a row
// struct holds an input and its expected output, a parameterized test takes one row at a time, and
// the instantiation below it lists the rows and names the tests after them. The smaller functions
// have plain tests with the values written in place. Expected strings are spelled as bytes, and
// long ones are built by repetition, so that the count which fills a limit can be read in the row.
// The tests share nothing but constants, so they can run in any order.
std::string repeat(std::size_t count, const std::string& text) {
  std::string repeated;
  for (std::size_t i = 0; i < count; ++i)
    repeated += text;
  return repeated;
}

// One input of picture_text() with the output it must give. The expected text is written out in
// full, including the escapes and the ellipsis, rather than computed by the rules under test.
struct PictureCase {
  // Becomes a part of the test's name through the lambda that ends the instantiation. GoogleTest
  // needs such names to be unique within the suite and made of letters, digits and underscores.
  const char* name;
  // A row that sets this from a plain literal ends it at the first zero byte, so a text holding
  // one would need the std::string constructor that takes a length.
  std::string text;
  // Counts bytes of the text as given, not of what is shown: 63 letters and the byte 0x01 fit a
  // limit of 64, although their escaped form is 67 bytes long. The ellipsis of a cut text comes on
  // top of the limit.
  std::size_t limit;
  // When set, the result stands between quotes, and quotes and backslashes inside it get a
  // backslash. When not, both pass unchanged, as the two rows with the same text a"b\c show.
  bool quoted;
  std::string shown;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// row type. Without it a failure would print the row's raw bytes, which tell a reader nothing.
void PrintTo(const PictureCase& row, std::ostream* os) {
  *os << row.name;
}

class PictureText : public ::testing::TestWithParam<PictureCase> {};

// Well-formed characters come back byte for byte. Controls, the non-characters U+FFFE and U+FFFF
// and malformed sequences come back as \xNN, one escape for each byte. A character that would
// cross the limit is left out whole: after 63 letters a two-byte character would end at byte 65,
// so the result is the 63 letters and the ellipsis. Bytes of a malformed sequence are counted
// singly, so a cut may fall between them.
TEST_P(PictureText, ShowsWhatXmlHoldsAndEscapesTheRest) {
  const PictureCase& row = GetParam();
  EXPECT_EQ(picture_text(row.text, row.limit, row.quoted), row.shown);
}

// Fills the limit of 64 exactly, so one more byte of any kind must bring the ellipsis.
const std::string x64(64, 'x');
// Leaves one byte free below the limit of 64: enough for an escaped byte, too little for a
// two-byte character.
const std::string x63(63, 'x');

// Each UTF-8 rule at the code point where it changes, and each cut at the
// limit and one byte past it.
INSTANTIATE_TEST_SUITE_P(
    Rules, PictureText,
    ::testing::Values(
        PictureCase{"last_c0_control", "a\x1F", 64, false, "a\\x1F"},
        PictureCase{"space", "a ", 64, false, "a "}, PictureCase{"tilde", "~", 64, false, "~"},
        PictureCase{"del", "\x7F", 64, false, "\\x7F"},
        PictureCase{"last_c1_control", "\xC2\x9F", 64, false, "\\xC2\\x9F"},
        PictureCase{"no_break_space", "\xC2\xA0", 64, false, "\xC2\xA0"},
        PictureCase{"overlong_two_bytes", "\xC1\xBF", 64, false, "\\xC1\\xBF"},
        PictureCase{"overlong_zero", "\xC0\x80", 64, false, "\\xC0\\x80"},
        PictureCase{"overlong_three_bytes", "x\xE0\x83\xA9y", 64, false, "x\\xE0\\x83\\xA9y"},
        PictureCase{"last_overlong_three_bytes", "\xE0\x9F\xBF", 64, false, "\\xE0\\x9F\\xBF"},
        PictureCase{"first_three_bytes", "\xE0\xA0\x80", 64, false, "\xE0\xA0\x80"},
        PictureCase{"before_surrogates", "\xED\x9F\xBF", 64, false, "\xED\x9F\xBF"},
        PictureCase{"first_surrogate", "\xED\xA0\x80", 64, false, "\\xED\\xA0\\x80"},
        PictureCase{"last_surrogate", "\xED\xBF\xBF", 64, false, "\\xED\\xBF\\xBF"},
        PictureCase{"after_surrogates", "\xEE\x80\x80", 64, false, "\xEE\x80\x80"},
        PictureCase{"replacement_character", "\xEF\xBF\xBD", 64, false, "\xEF\xBF\xBD"},
        PictureCase{"non_character_fffe", "\xEF\xBF\xBE", 64, false, "\\xEF\\xBF\\xBE"},
        PictureCase{"non_character_ffff", "\xEF\xBF\xBF", 64, false, "\\xEF\\xBF\\xBF"},
        PictureCase{"overlong_four_bytes", "\xF0\x8F\xBF\xBF", 64, false, "\\xF0\\x8F\\xBF\\xBF"},
        PictureCase{"first_four_bytes", "\xF0\x90\x80\x80", 64, false, "\xF0\x90\x80\x80"},
        PictureCase{"last_code_point", "\xF4\x8F\xBF\xBF", 64, false, "\xF4\x8F\xBF\xBF"},
        PictureCase{"past_the_last_code_point", "\xF4\x90\x80\x80", 64, false,
                    "\\xF4\\x90\\x80\\x80"},
        PictureCase{"five_byte_lead", "\xF8\x88\x80\x80\x80", 64, false,
                    "\\xF8\\x88\\x80\\x80\\x80"},
        PictureCase{"lone_continuation", "a\x80", 64, false, "a\\x80"},
        PictureCase{"cut_short_at_the_end", "a\xE2\x82", 64, false, "a\\xE2\\x82"},
        PictureCase{"continuation_missing",
                    "\xE2\x82"
                    "A",
                    64, false, "\\xE2\\x82A"},
        PictureCase{"quotes_and_backslashes", "a\"b\\c", 64, true, "\"a\\\"b\\\\c\""},
        PictureCase{"unquoted_as_they_are", "a\"b\\c", 64, false, "a\"b\\c"},
        PictureCase{"empty_quoted", "", 64, true, "\"\""},
        PictureCase{"at_the_limit", x64, 64, false, x64},
        PictureCase{"one_past_the_limit", x64 + "y", 64, false, x64 + "…"},
        PictureCase{"quoted_one_past_the_limit", x64 + "y", 64, true, "\"" + x64 + "…\""},
        PictureCase{"character_ending_at_the_limit", std::string(62, 'x') + "\xC3\xA9", 64, false,
                    std::string(62, 'x') + "\xC3\xA9"},
        PictureCase{"character_ending_past_the_limit", x63 + "\xC3\xA9", 64, false, x63 + "…"},
        PictureCase{"four_bytes_ending_at_the_limit", std::string(60, 'x') + "\xF0\x9F\x98\x80", 64,
                    false, std::string(60, 'x') + "\xF0\x9F\x98\x80"},
        PictureCase{"four_bytes_ending_past_the_limit", std::string(61, 'x') + "\xF0\x9F\x98\x80",
                    64, false, std::string(61, 'x') + "…"},
        // An escaped byte counts as the one byte of the text that it is.
        PictureCase{"escaped_byte_at_the_limit", x63 + "\x01", 64, false, x63 + "\\x01"},
        PictureCase{"escaped_byte_past_the_limit", x64 + "\x01", 64, false, x64 + "…"},
        PictureCase{"bad_bytes_cut_between", x63 + "\xE0\x83", 64, false, x63 + "\\xE0…"},
        PictureCase{"title_at_its_limit", std::string(1024, 't'), kPictureTitleBytes, false,
                    std::string(1024, 't')},
        PictureCase{"title_one_past", std::string(1025, 't'), kPictureTitleBytes, false,
                    std::string(1024, 't') + "…"}),
    [](const auto& info) { return std::string(info.param.name); });

// One path for picture_path(). The rows use a small limit so that the share left to the folders
// can be worked out by hand.
struct PathCase {
  const char* name;
  std::string path;
  // Bounds the bytes of the path that are shown, the slash included and the ellipses not. With 20
  // and the ending "/123456789", which takes 10, the folders keep 10 bytes, so eleven d's become
  // ten and an ellipsis.
  std::size_t limit;
  std::string shown;
};

void PrintTo(const PathCase& row, std::ostream* os) {
  *os << row.name;
}

class PicturePath : public ::testing::TestWithParam<PathCase> {};

// The name is served first and the folders get what is left. A name of 18 bytes and its slash take
// 19 of 20, which leaves one byte of folder; a name of 19 leaves none, so an ellipsis alone stands
// before the slash. A longer name is cut to 19 bytes and gets an ellipsis of its own. Without a
// slash the name may use all 20.
TEST_P(PicturePath, KeepsTheFileNameAndCutsTheFolders) {
  const PathCase& row = GetParam();
  EXPECT_EQ(picture_path(row.path, row.limit), row.shown);
}

// With a limit of 20: folders "ddd…" before "/" and the name.
INSTANTIATE_TEST_SUITE_P(
    Paths, PicturePath,
    ::testing::Values(
        PathCase{"short", "d/name", 20, "d/name"},
        PathCase{"at_the_limit", std::string(10, 'd') + "/123456789", 20,
                 std::string(10, 'd') + "/123456789"},
        PathCase{"one_past_the_limit", std::string(11, 'd') + "/123456789", 20,
                 std::string(10, 'd') + "…/123456789"},
        PathCase{"name_one_short_of_the_limit", "dd/" + std::string(18, 'n'), 20,
                 "d…/" + std::string(18, 'n')},
        PathCase{"name_at_the_limit", "dd/" + std::string(19, 'n'), 20,
                 "…/" + std::string(19, 'n')},
        // The name cut too, and no folder of it shown.
        PathCase{"name_past_the_limit", "dd/" + std::string(40, 'n'), 20,
                 "…/" + std::string(19, 'n') + "…"},
        PathCase{"no_folder", std::string(25, 'n'), 20, std::string(20, 'n') + "…"},
        PathCase{"at_the_root", "/" + std::string(25, 'n'), 20, "/" + std::string(19, 'n') + "…"},
        PathCase{"bytes_of_the_folders_escaped", "a\x01" + std::string(20, 'd') + "/name", 20,
                 "a\\x01" + std::string(13, 'd') + "…/name"},
        // The folders shortened between characters, never inside one: the
        // cut after 10 bytes falls after the first, second or third byte of
        // a character of two, three or four, or at the end of one.
        PathCase{"inside_two_bytes",
                 std::string(9, 'd') + "\xC3\xA9"
                                       "dd/123456789",
                 20, std::string(9, 'd') + "…/123456789"},
        PathCase{"after_one_of_three",
                 std::string(9, 'd') + "\xE2\x82\xAC"
                                       "d/123456789",
                 20, std::string(9, 'd') + "…/123456789"},
        PathCase{"after_two_of_three",
                 std::string(8, 'd') + "\xE2\x82\xAC"
                                       "d/123456789",
                 20, std::string(8, 'd') + "…/123456789"},
        PathCase{"after_three_of_four",
                 std::string(7, 'd') + "\xF0\x9F\x98\x80"
                                       "d/123456789",
                 20, std::string(7, 'd') + "…/123456789"},
        PathCase{"at_a_character_end",
                 std::string(8, 'd') + "\xC3\xA9"
                                       "dd/123456789",
                 20,
                 std::string(8, 'd') + "\xC3\xA9"
                                       "…/123456789"},
        PathCase{"inside_the_first_character",
                 "\xC3\xA9"
                 "d/" +
                     std::string(18, 'n'),
                 20, "…/" + std::string(18, 'n')},
        // A continuation byte of no character is one of its own.
        PathCase{"stray_continuation_bytes", std::string(7, 'd') + "\x80\x80\x80\x80/123456789", 20,
                 std::string(7, 'd') + "\\x80\\x80\\x80…/123456789"},
        PathCase{"stray_continuation_bytes_first", std::string(12, '\x80') + "/123456789", 20,
                 repeat(10, "\\x80") + "…/123456789"},
        PathCase{"stray_after_a_character",
                 std::string(8, 'd') + "\xC3\xA9\x80"
                                       "d/123456789",
                 20,
                 std::string(8, 'd') + "\xC3\xA9"
                                       "…/123456789"},
        // Before the cut, bytes of no character are shown one by one.
        PathCase{"stray_bytes_before_the_cut", "dd\x80" + std::string(12, 'd') + "/123456789", 20,
                 "dd\\x80" + std::string(7, 'd') + "…/123456789"}),
    [](const auto& info) { return std::string(info.param.name); });

// One input of quoted_text(), which takes no limit from the caller: its bound is the constant that
// the test compares with.
struct QuotedCase {
  const char* name;
  std::string text;
  std::string quoted;  // what quoted_text() writes
};

void PrintTo(const QuotedCase& row, std::ostream* os) {
  *os << row.name;
}

class QuotedText : public ::testing::TestWithParam<QuotedCase> {};

// Here the input is read as Latin-1 and the bound counts the bytes written, unlike the limit of
// picture_text(). An escape is written whole or not at all: 33 controls of six bytes take 198, two
// letters fill the 200, and a 34th control in their place would need 204, so it is dropped for the
// ellipsis.
TEST_P(QuotedText, StaysWithinItsBoundBetweenTheQuotes) {
  const QuotedCase& row = GetParam();
  EXPECT_EQ(quoted_text(row.text), row.quoted);
  // Strips the two quotes and, from a cut text, the three UTF-8 bytes of the ellipsis. That ending
  // is a sure sign of a cut, because no Latin-1 byte becomes U+2026.
  const std::string shown = row.quoted.ends_with("…\"")
                                ? row.quoted.substr(1, row.quoted.size() - 2 - 3)
                                : row.quoted.substr(1, row.quoted.size() - 2);
  // Measures the expected text, not the returned one, so it also catches a row whose own
  // expectation is longer than the bound. The comparison above ties the two together.
  EXPECT_LE(shown.size(), kShownTextBytes);
}

// One byte shown for each byte given, so it fills the bound exactly.
const std::string x200(200, 'x');
const std::string e_acute = "\xC3\xA9";  // what the byte 0xE9 becomes

// Each kind of byte at the count that fills the 200 bytes between the quotes,
// and at one more; a Latin-1 letter takes two bytes there, an escaped control
// character six.
INSTANTIATE_TEST_SUITE_P(
    Bytes, QuotedText,
    ::testing::Values(
        QuotedCase{"ascii_at_the_bound", x200, "\"" + x200 + "\""},
        QuotedCase{"ascii_one_past", x200 + "y", "\"" + x200 + "…\""},
        QuotedCase{"latin1_at_the_bound", std::string(100, '\xE9'),
                   "\"" + repeat(100, e_acute) + "\""},
        QuotedCase{"latin1_one_past", std::string(101, '\xE9'),
                   "\"" + repeat(100, e_acute) + "…\""},
        QuotedCase{"latin1_of_150_bytes", std::string(150, '\xE9'),
                   "\"" + repeat(100, e_acute) + "…\""},
        QuotedCase{"no_break_space_one_past", std::string(101, '\xA0'),
                   "\"" + repeat(100, "\xC2\xA0") + "…\""},
        QuotedCase{"latin1_letter_past_the_bound", std::string(199, 'x') + "\xE9",
                   "\"" + std::string(199, 'x') + "…\""},
        QuotedCase{"controls_at_the_bound", std::string(33, '\x01') + "xx",
                   "\"" + repeat(33, "\\u0001") + "xx\""},
        QuotedCase{"controls_one_past", std::string(33, '\x01') + "xxx",
                   "\"" + repeat(33, "\\u0001") + "xx…\""},
        QuotedCase{"last_c0_control", std::string(34, '\x1F'),
                   "\"" + repeat(33, "\\u001f") + "…\""},
        QuotedCase{"spaces_one_byte_each", std::string(201, ' '),
                   "\"" + std::string(200, ' ') + "…\""},
        QuotedCase{"del_at_the_bound", std::string(33, '\x7F') + "xx",
                   "\"" + repeat(33, "\\u007f") + "xx\""},
        QuotedCase{"del_one_past", std::string(34, '\x7F'), "\"" + repeat(33, "\\u007f") + "…\""},
        QuotedCase{"first_c1_control", std::string(34, '\x80'),
                   "\"" + repeat(33, "\\u0080") + "…\""},
        QuotedCase{"last_c1_control", std::string(34, '\x9F'),
                   "\"" + repeat(33, "\\u009f") + "…\""},
        QuotedCase{"newlines_at_the_bound", std::string(100, '\n'),
                   "\"" + repeat(100, "\\n") + "\""},
        QuotedCase{"newlines_one_past", std::string(101, '\n'), "\"" + repeat(100, "\\n") + "…\""},
        QuotedCase{"quotes_one_past", std::string(101, '"'), "\"" + repeat(100, "\\\"") + "…\""},
        QuotedCase{"backslashes_one_past", std::string(101, '\\'),
                   "\"" + repeat(100, "\\\\") + "…\""},
        QuotedCase{"tab_and_backspace", std::string(101, '\t') + std::string(1, '\b'),
                   "\"" + repeat(100, "\\t") + "…\""}),
    [](const auto& info) { return std::string(info.param.name); });

// The result is the part of the original bytes that quoted_text() would show, without quotes,
// escapes or ellipsis. Its length is still decided by the shown size: of 101 bytes 0xE9, at two
// shown bytes each, 100 come back, still in Latin-1.
TEST(ShownPart, IsTheTextUpToTheBound) {
  EXPECT_EQ(shown_part(x200), x200);
  EXPECT_EQ(shown_part(x200 + "y"), x200);
  EXPECT_EQ(shown_part(std::string(101, '\xE9')), std::string(100, '\xE9'));
  EXPECT_EQ(shown_part(""), "");
}

// One text with the result of three functions side by side, so that a row shows what one of them
// escapes and another leaves alone.
struct EscapeCase {
  const char* name;
  std::string text;
  std::string json;       // json_text() of the text as a JSON string
  std::string printable;  // printable_name()
  std::string markup;     // markup_text()
};

void PrintTo(const EscapeCase& row, std::ostream* os) {
  *os << row.name;
}

class Escapes : public ::testing::TestWithParam<EscapeCase> {};

// The three differ in what they protect. A line feed is escaped for JSON and for a printed name
// but stays in markup, while an ampersand is replaced in markup alone.
TEST_P(Escapes, LeaveNoByteThatTheirReaderWouldTakeAsItsOwn) {
  const EscapeCase& row = GetParam();
  EXPECT_EQ(json_text(row.text), row.json);
  // Escapes C0 controls and DEL and passes all else in these rows, even bytes that are not UTF-8.
  // Backslashes are not doubled, so the result cannot be turned back into the name with certainty.
  EXPECT_EQ(printable_name(row.text), row.printable);
  // Replaces <, >, & and the double quote. The apostrophe stays, so the result suits an attribute
  // in double quotes, not one in single quotes.
  EXPECT_EQ(markup_text(row.text), row.markup);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, Escapes,
    ::testing::Values(
        EscapeCase{"plain", "a b~", "\"a b~\"", "a b~", "a b~"},
        EscapeCase{"line_feed", "a\nb", "\"a\\nb\"", "a\\nb", "a\nb"},
        EscapeCase{"escape", "\x1B[2J", "\"\\u001b[2J\"", "\\u001b[2J", "\x1B[2J"},
        EscapeCase{"del", "\x7F", "\"\\u007f\"", "\\u007f", "\x7F"},
        EscapeCase{"c1_controls", "\xC2\x80\xC2\x9F", "\"\\u0080\\u009f\"", "\xC2\x80\xC2\x9F",
                   "\xC2\x80\xC2\x9F"},
        EscapeCase{"no_break_space", "\xC2\xA0", "\"\xC2\xA0\"", "\xC2\xA0", "\xC2\xA0"},
        EscapeCase{"c2_at_the_end", "a\xC2", "\"a\xEF\xBF\xBD\"", "a\xC2", "a\xC2"},
        EscapeCase{"not_utf8", "\xFF", "\"\xEF\xBF\xBD\"", "\xFF", "\xFF"},
        EscapeCase{"markup", "<a href=\"x\">&'</a>", "\"<a href=\\\"x\\\">&'</a>\"",
                   "<a href=\"x\">&'</a>", "&lt;a href=&quot;x&quot;&gt;&amp;'&lt;/a&gt;"},
        EscapeCase{"backslash", "C:\\mods", "\"C:\\\\mods\"", "C:\\mods", "C:\\mods"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HexBytes, AreTwoLowercaseDigitsEach) {
  // 0x05 shows that a leading zero is kept, and 0x00 that a zero byte does not end the input.
  const unsigned char bytes[] = {0xDC, 0x05, 0x00, 0xAF};
  EXPECT_EQ(hex_bytes(bytes, sizeof bytes), "dc0500af");
  EXPECT_EQ(hex_bytes(bytes, 0), "");
}

// Bytes up to 0x7F stay as they are. From 0x80 to 0xBF a byte gets C2 before it, and from 0xC0 on
// it gets C3 and loses 0x40, so 0xFF becomes C3 BF. Controls are converted here, not escaped.
TEST(Utf8FromLatin1, MakesEachByteItsCodePoint) {
  EXPECT_EQ(utf8_from_latin1("a\x7F\x80\xBF\xC0\xFF"), "a\x7F\xC2\x80\xC2\xBF\xC3\x80\xC3\xBF");
}

// A caption's line holds as many words as fit in its width, the spaces
// between them counted: a line of exactly the width stays one line.
TEST(CaptionLines, BreakAtTheWordThatPassesTheWidth) {
  const std::string word44(44, 'w');
  // 44 letters, a space and 45 letters make 90, the width that caption_lines() uses when none is
  // given.
  const std::string line90 = word44 + " " + std::string(45, 'v');  // 90 characters
  EXPECT_THAT(caption_lines(line90), ::testing::ElementsAre(line90));
  // One more letter makes 91, so the second word moves down whole, and the space at the break
  // belongs to neither line.
  EXPECT_THAT(caption_lines(line90 + "v"), ::testing::ElementsAre(word44, std::string(46, 'v')));
  EXPECT_THAT(caption_lines("a b c", 3), ::testing::ElementsAre("a b", "c"));
  // The first word leaves one column free, which the space would take, so "c" starts a new line.
  EXPECT_THAT(caption_lines("ab c", 3), ::testing::ElementsAre("ab", "c"));
  // A word longer than the width has a line of its own.
  EXPECT_THAT(caption_lines("a " + std::string(5, 'l') + " b", 3),
              ::testing::ElementsAre("a", std::string(5, 'l'), "b"));
}

}  // namespace
}  // namespace oza::tools
