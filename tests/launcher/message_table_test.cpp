// SPDX-License-Identifier: MIT
// The message-table reader on hand-built trailers, and the writer against
// the same bytes: empty tables, long entries, odd locators, the example
// installation, and damaged trailers that must never be read past.
#include "launcher/media/message_table.h"

#include <gtest/gtest.h>

#include "launcher/media/message_table_writer.h"
#include "platform/cp1252.h"

namespace kolt {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A memory stream that fails the test when a read is asked to go past the end.
class BoundedStream : public TMemoryStream {
 public:
  using TMemoryStream::TMemoryStream;
  // The position is taken before the base class moves it. A read that ends exactly at the end is
  // allowed; a longer one is reported and then still carried out, so the test goes on.
  std::int64_t Read(void* buffer, std::int64_t count) override {
    std::int64_t at = Position();
    EXPECT_LE(at + count, Size()) << "read past the end at " << at << " for " << count;
    return TMemoryStream::Read(buffer, count);
  }
};

// Reading through BoundedStream means that each test using this helper also checks the reader's
// bounds.
std::optional<MessageTable> Read(const Bytes& file) {
  BoundedStream s(file);
  return ReadMessageTable(s);
}

void Append(Bytes& b, std::initializer_list<std::uint8_t> bytes) {
  b.insert(b.end(), bytes);
}
// An entry is one length byte followed by its text, without a terminator. The length byte limits
// the text to 255 bytes.
void AppendEntry(Bytes& b, const std::string& text) {
  b.push_back(static_cast<std::uint8_t>(text.size()));
  b.insert(b.end(), text.begin(), text.end());
}

// The three texts of the example installation, in code page 1252.
const std::string kGerman3 = *Utf8ToAnsi(
    "Diese Installation benötigt Win32. Die Installation schlägt unter Umständen fehl.");
const std::string kGerman4 = "Starte Setup.";
// The source text is UTF-8, where an umlaut takes two bytes. It has to be converted first, because
// the length byte counts code page 1252 bytes, one for each character.
const std::string kGerman5 = *Utf8ToAnsi(
    "Fehler bei Dekompression. Mögliche Ursache: C:\\temp voll oder Dateien schreibgeschützt.");

// No table is a different result from a table with empty entries. The last row is long enough for
// a locator, so there only the letter's case decides.
TEST(MessageTableReader, FilesWithoutATable) {
  EXPECT_FALSE(Read({}));
  EXPECT_FALSE(Read({'L', 'L', 'L'}));       // shorter than a locator
  EXPECT_FALSE(Read(Bytes(100, 0x00)));      // last byte 0
  EXPECT_FALSE(Read({0, 0, 0, 0, 0, 'l'}));  // lower case does not count
}

TEST(MessageTableReader, ThirteenByteEmptyTable) {
  Bytes file(57, 0xCC);  // S = 57: Q = 5, R = 7
  file.push_back(0);     // skipped byte
  for (int k = 0; k < 8; ++k) file.push_back(0);
  // The locator gives the table's offset as (L0 + 256 * L1) * 10 + L2, here 5 * 10 + 7 = 57, and
  // then the mark "L". One skipped byte, eight empty entries and these four bytes make the 13.
  Append(file, {5, 0, 7, 'L'});
  ASSERT_EQ(file.size(), 57u + 13u);
  auto table = Read(file);
  ASSERT_TRUE(table);
  for (std::size_t k = 1; k <= 8; ++k) EXPECT_TRUE(table->Entry(k).empty()) << k;
}

TEST(MessageTableReader, A255CharacterEntryIsReadWhole) {
  const std::string long_text(255, '\xE9');
  Bytes file(30, 0);  // S = 30
  file.push_back(0);
  AppendEntry(file, "");
  AppendEntry(file, long_text);
  // The short entries after the long one show that the reader goes on at the right byte: "x8" is
  // found only if all 255 characters were passed over.
  for (char k = '3'; k <= '8'; ++k) AppendEntry(file, std::string{'x', k});
  Append(file, {3, 0, 0, 'L'});
  auto table = Read(file);
  ASSERT_TRUE(table);
  EXPECT_EQ(table->Entry(2), long_text);
  EXPECT_EQ(table->Entry(8), "x8");
}

TEST(MessageTableReader, TheSkippedByteNeverBecomesPartOfAnEntry) {
  // Taken as a length, 0x01 or 0xFF would swallow the bytes that follow, and 0x00 would make entry
  // 1 empty and shift the others by one.
  for (std::uint8_t skipped : {0x00, 0x01, 0x4C, 0xFF}) {
    Bytes file(20, 0);
    file.push_back(skipped);
    for (int k = 1; k <= 8; ++k) AppendEntry(file, std::string(1, static_cast<char>('0' + k)));
    Append(file, {2, 0, 0, 'L'});
    auto table = Read(file);
    ASSERT_TRUE(table);
    for (std::size_t k = 1; k <= 8; ++k) {
      EXPECT_EQ(table->Entry(k), std::string(1, static_cast<char>('0' + k))) << int(skipped);
    }
  }
}

// A writer that divides by ten leaves 0 to 9 in L2, but the reader must not insist on it. Reducing
// 12 to 2 would give offset 12, inside the filler, where 'x' would count as a length of 120.
TEST(MessageTableReader, L2OfTenOrMoreIsAddedUnchanged) {
  Bytes file(22, 'x');  // L0 = 1, L1 = 0, L2 = 12: P = 22
  file.push_back('?');
  for (int k = 1; k <= 8; ++k) AppendEntry(file, k == 4 ? "four" : "");
  Append(file, {0x01, 0x00, 0x0C, 'L'});
  auto table = Read(file);
  ASSERT_TRUE(table);
  EXPECT_EQ(table->Entry(4), "four");
  EXPECT_TRUE(table->Entry(1).empty());
}

// The example installation: S = 70,770, a 194-byte block ending A5 1B 00 4C.
Bytes ExampleExecutable() {
  // The block has 1 skipped byte, 8 length bytes, 81 + 13 + 87 = 181 bytes of text and 4 bytes of
  // locator, 194 in all. The locator holds 0x1BA5 = 7,077, and 7,077 * 10 + 0 = 70,770.
  Bytes file(70770, 0x00);
  file[0] = 'M';
  file[1] = 'Z';
  file.push_back(0);
  AppendEntry(file, "");
  AppendEntry(file, "");
  AppendEntry(file, kGerman3);
  AppendEntry(file, kGerman4);
  AppendEntry(file, kGerman5);
  AppendEntry(file, "");
  AppendEntry(file, "");
  AppendEntry(file, "");
  Append(file, {0xA5, 0x1B, 0x00, 0x4C});
  return file;
}

TEST(MessageTableReader, TheExampleInstallation) {
  ASSERT_EQ(kGerman3.size(), 81u);
  ASSERT_EQ(kGerman4.size(), 13u);
  ASSERT_EQ(kGerman5.size(), 87u);
  Bytes file = ExampleExecutable();
  ASSERT_EQ(file.size(), 70770u + 194u);
  auto table = Read(file);
  ASSERT_TRUE(table);
  for (std::size_t k : {1, 2, 6, 7, 8}) EXPECT_TRUE(table->Entry(k).empty()) << k;
  EXPECT_EQ(table->Entry(3), kGerman3);
  EXPECT_EQ(table->Entry(4), kGerman4);
  EXPECT_EQ(table->Entry(5), kGerman5);
}

// A final "L" and enough bytes for a locator already count as a table, however wrong the offset
// is. An entry that claims more than the file holds is cut at the file's end, and the entries
// after it are empty.
TEST(MessageTableReader, DamagedTrailersStayInsideTheFile) {
  struct Case {
    const char* what;
    Bytes file;
    std::vector<std::string> expect;  // entries 1..n, the rest empty
  };
  Bytes beyond(40, 0);
  Append(beyond, {0xFF, 0x7F, 0x09, 'L'});  // P = 327,679, far past the end
  Bytes high_l1(40, 0);
  Append(high_l1, {0xFF, 0xFF, 0xFF, 'L'});  // L1 of 0x80 or more
  // The length at byte 11 claims 200 bytes, but six are left: "ab" and the four of the locator.
  // The expected string states its length because it contains zero bytes.
  Bytes into_locator(10, 0);                 // entry 1 runs through the locator to the end
  into_locator.push_back(0);
  into_locator.push_back(200);
  Append(into_locator, {'a', 'b'});
  Append(into_locator, {1, 0, 0, 'L'});  // P = 10
  Bytes at_last_byte(13, 0);             // P + 1 is the last byte: the "L" is a length
  Append(at_last_byte, {1, 0, 5, 'L'});  // P = 15
  // Byte 0 is skipped and the "L" at byte 1 is read as a length of 76, so entry 1 gets the
  // remaining six bytes.
  Bytes zero_locator = {'L', 'L', 'L', 'L', 0, 0, 0, 'L'};  // P = 0
  const Case cases[] = {
      {"locator past the end", beyond, {}},
      {"L1 of 0xFF", high_l1, {}},
      {"entry runs past the end", into_locator, {std::string("ab\x01\x00\x00L", 6)}},
      {"first entry at the last byte", at_last_byte, {}},
      {"P = 0 in a tiny file", zero_locator, {std::string("LL\0\0\0L", 6)}},
  };
  for (const Case& c : cases) {
    auto table = Read(c.file);
    ASSERT_TRUE(table) << c.what;
    for (std::size_t k = 1; k <= 8; ++k) {
      std::string want = k <= c.expect.size() ? c.expect[k - 1] : "";
      EXPECT_EQ(table->Entry(k).str(), want) << c.what << ", entry " << k;
    }
  }
}

// --- Writer -------------------------------------------------------------------

MessageTexts ExampleTexts() {
  MessageTexts t;
  t[2] = kGerman3;
  t[3] = kGerman4;
  t[4] = kGerman5;
  return t;
}

TEST(MessageTableWriter, WritesTheExampleBlockByteForByte) {
  Bytes want = ExampleExecutable();
  std::vector<std::uint8_t> block = BuildMessageTableBlock(ExampleTexts(), 70770);
  // The comparison below runs over the block's length, so this check must stop the test before a
  // longer block would read past the end of want.
  ASSERT_EQ(block.size(), 194u);
  EXPECT_TRUE(std::equal(block.begin(), block.end(), want.begin() + 70770));
}

TEST(MessageTableWriter, ReplacesATableInsteadOfStackingOne) {
  Bytes exe(1234, 0x11);
  TMemoryStream original(exe), once, twice;
  MessageTexts first;
  first[0] = "first";
  WriteExecutableWithTable(original, first, once);
  TMemoryStream again(once.Bytes());
  WriteExecutableWithTable(again, ExampleTexts(), twice);
  Bytes direct_out;
  {
    TMemoryStream o(exe), d;
    WriteExecutableWithTable(o, ExampleTexts(), d);
    direct_out = d.Bytes();
  }
  EXPECT_EQ(twice.Bytes(), direct_out);
  // The first pass makes a file of 1,234 + 18 = 1,252 bytes. A second table stacked on it would
  // give 1,252 here, not the size of the bare program.
  EXPECT_EQ(SizeWithoutMessageTable(twice), 1234);
  auto table = Read(twice.Bytes());
  ASSERT_TRUE(table);
  EXPECT_EQ(table->Entry(5), kGerman5);
  EXPECT_TRUE(table->Entry(1).empty());
}

TEST(MessageTableWriter, AFileThatOnlyEndsInLKeepsAllItsBytes) {
  // The four last bytes read as a locator give 0x2020 * 10 + 0x20 = 82,272, far beyond 300 bytes,
  // so nothing may be cut off.
  Bytes exe(300, 0x20);
  exe.back() = 'L';
  TMemoryStream in(exe);
  EXPECT_EQ(SizeWithoutMessageTable(in), 300);
  // The offset is 10, and eight empty entries from there end at byte 19, while the locator starts
  // at byte 50. The writer asks for more than the reader: the entries must end exactly at the
  // locator, or the bytes belong to the program.
  Bytes looks_like(50, 0);  // a locator whose entries do not end at it
  Append(looks_like, {0x01, 0x00, 0x00, 'L'});
  TMemoryStream in2(looks_like);
  EXPECT_EQ(SizeWithoutMessageTable(in2), 54);
}

TEST(MessageTableWriter, LimitsOfTheFormat) {
  MessageTexts texts;
  // 327,679 is 32,767 * 10 + 9, the highest offset with L1 below 0x80 and L2 below ten. One more
  // byte is refused.
  std::vector<std::uint8_t> last = BuildMessageTableBlock(texts, 327679);
  EXPECT_EQ(std::vector<std::uint8_t>(last.end() - 4, last.end()),
            (std::vector<std::uint8_t>{0xFF, 0x7F, 0x09, 'L'}));
  EXPECT_THROW(BuildMessageTableBlock(texts, 327680), MessageTableError);
  texts[7] = std::string(255, 'a');
  EXPECT_NO_THROW(BuildMessageTableBlock(texts, 0));
  texts[7] += 'a';
  EXPECT_THROW(BuildMessageTableBlock(texts, 0), MessageTableError);
}

TEST(MessageTableWriter, TextsFile) {
  // Line k becomes entry k, and an empty line keeps its place as an empty entry. The four empty
  // lines after the third are entries 4 to 7.
  MessageTexts t = ParseTextsFile("one\r\n\nthree ä\n\n\n\n\neight\n");
  EXPECT_EQ(t[0], "one");
  EXPECT_EQ(t[1], "");
  EXPECT_EQ(t[2], "three \xE4");
  EXPECT_EQ(t[7], "eight");

  // The last line counts without a line end, and entries beyond the end of the text stay empty. A
  // ninth line, further down, is an error.
  MessageTexts few = ParseTextsFile("only one");
  EXPECT_EQ(few[0], "only one");
  EXPECT_EQ(few[1], "");
  EXPECT_EQ(ParseTextsFile("")[0], "");

  EXPECT_THROW(ParseTextsFile("1\n2\n3\n4\n5\n6\n7\n8\n9\n"), MessageTableError);
  EXPECT_THROW(ParseTextsFile("\xC5\x82\n"), MessageTableError);  // not in 1252
  EXPECT_THROW(ParseTextsFile("\xFF\n"), MessageTableError);      // not UTF-8
  EXPECT_EQ(ParseTextsFile("a\rb\n")[0], "a\rb") << "only a CR before LF ends a line";
}

}  // namespace
}  // namespace kolt
