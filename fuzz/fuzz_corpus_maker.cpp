// SPDX-License-Identifier: MIT
// Writes the seed corpora of the fuzz targets:
//   kolt_fuzz_corpus_maker FOLDER      (the checked-in fuzz/corpus)
// One subfolder per target; each file is named after the shape it shows.
// The files are committed; run this again after a codec's output changes.
//
// Inputs of the decoder targets carry a 5-byte prefix (expected size, mode)
// and those of the round-trip targets a 2-byte prefix (mode, repeat); see
// fuzz_targets.h.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "archiver/codecs/codecs.h"
#include "archiver/common/archive_format.h"
#include "archiver/write/archive_writer.h"
#include "tests/support/coded_entry.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;

namespace {

using kolt::kMethodCustom;
using kolt::kMethodLh5;
using kolt::kMethodLzh;
using kolt::kMethodRle;
using kolt::kMethodStored;
using Bytes = std::vector<std::uint8_t>;

// Decoder and round-trip modes (fuzz_targets.h).
constexpr std::uint8_t kChunk1 = 0x01;
// The low five bits of a mode are the most bytes the harness's source hands out per read, so this
// seed repeats its run with reads of at most 7 bytes and must get the same result. Zero there
// skips that extra run.
constexpr std::uint8_t kChunk7 = 0x07;
constexpr std::uint8_t kKey = 0x20;
// The decoder and round-trip targets read bit 0x40 differently, which is why it has two names
// here. Use the one that fits the target a seed is written for.
constexpr std::uint8_t kCancel = 0x40;  // decoders: progress stops the input
constexpr std::uint8_t kBudget = 0x40;  // round trips: the writer's budget too
// Locked entries are coded with this key, and FuzzArchive reads it back from bytes 13 to 16 of the
// archive. The decoder targets do not use it: they scramble their input themselves with a key of
// their own.
constexpr std::int32_t kArchiveKey = 0x13572468;

// Writes seeds below one root folder and counts them. It never removes anything, so a seed that is
// renamed or dropped here leaves its old file behind until someone deletes it.
class Corpus {
 public:
  explicit Corpus(fs::path root) : root_(std::move(root)) {}
  // A second seed with the same target and name overwrites the first and is still counted, so
  // names have to be unique within a target. An empty seed is valid and gives a file of no bytes.
  void Add(const std::string& target, const std::string& name, const Bytes& bytes) {
    fs::create_directories(root_ / target);
    std::ofstream out(root_ / target / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // A file that could not be opened ends here too, because writing to a stream that failed to
    // open leaves it failed.
    if (!out) throw std::runtime_error("cannot write " + (root_ / target / name).string());
    ++count_;
  }
  int count() const { return count_; }

 private:
  fs::path root_;  // the corpus folder
  int count_ = 0;  // files written
};

Bytes Text(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes SampleText(std::size_t n) {
  return kolt::test::TextBytes(n, 1);
}
Bytes SampleBinary(std::size_t n) {
  return kolt::test::BinaryBytes(n, 2);
}
Bytes SampleRuns(std::size_t n) {
  return kolt::test::RunBytes(n, 3);
}

Bytes Encode(std::uint8_t method, const Bytes& plain) {
  return kolt::test::EncodeWith(method, plain);
}

Bytes Le32(std::int32_t v) {
  Bytes b(4);
  kolt::PutLe32(b.data(), static_cast<std::uint32_t>(v));
  return b;
}

// Builds the layout FuzzDecoder takes apart: expected size, mode, then coded bytes. The harness
// reduces an expected size above 65536 modulo 65537 and passes negative ones on as they are.
Bytes DecoderInput(std::int32_t expected, std::uint8_t mode, const Bytes& coded) {
  Bytes out = Le32(expected);
  out.push_back(mode);
  out.insert(out.end(), coded.begin(), coded.end());
  return out;
}

// --- Archives ---------------------------------------------------------------

using kolt::test::RawEntry;
using Entry = RawEntry;

Entry Stored(const std::string& name, const Bytes& plain) {
  return kolt::test::CodedEntry(name, kMethodStored, plain);
}
Entry Coded(const std::string& name, std::uint8_t method, const Bytes& plain,
            std::int32_t key = 0) {
  return kolt::test::CodedEntry(name, method, plain, key);
}

// What an archive seed can set besides its entries. The last two fields steer the harness rather
// than describe the archive, and both travel in the archive header because FuzzArchive has no
// other input.
struct ArchiveOptions {
  std::int32_t total = 0x7FFFFFFF;
  std::string id = "NON";
  std::uint8_t type = 1;
  std::int32_t reader_key = 0;      // Reserved: the key the harness reads with
  std::uint8_t reader_options = 0;  // LockMode byte: the harness's switches
};

// Builds the archive first and then patches the harness's key and switches into the finished
// 21-byte header, at the offsets 13 and 17 that FuzzArchive reads. Bit 1 of the switches asks for
// the free-space check, 2 for a list and 4 for no folders.
Bytes Archive(const std::vector<Entry>& entries, const ArchiveOptions& o = {}) {
  Bytes out = kolt::test::BuildArchive(entries, o.total, o.id, o.type);
  kolt::PutLe32(out.data() + 13, static_cast<std::uint32_t>(o.reader_key));
  out[17] = o.reader_options;
  return out;
}

// --- LH5 bit streams, for tables the encoder never writes -------------------

class BitWriter {
 public:
  // Writes the low bits of value, highest first. Bits above the given width are dropped without
  // notice, so a caller has to keep its value within the field.
  void Put(std::uint32_t value, int bits) {
    for (int i = bits - 1; i >= 0; --i) Bit((value >> i) & 1u);
  }
  // New bits enter at the low end and push the earlier ones up, so the first bit of each byte ends
  // as its highest. b has to be 0 or 1, or it would disturb bits already placed.
  void Bit(unsigned b) {
    byte_ = static_cast<std::uint8_t>((byte_ << 1) | b);
    if (++bits_ == 8) {
      out_.push_back(byte_);
      byte_ = 0;
      bits_ = 0;
    }
  }
  // A length field of a small set: 3 bits, or 7 followed by ones and a 0.
  void SmallLength(int length) {
    // Length 6 is 110, length 7 is 111 0, and length 17 is 111, ten ones and a 0, 14 bits in all.
    // The unary tail has no upper limit, which is how the damaged tables get lengths that no valid
    // code has.
    if (length < 7) {
      Put(static_cast<std::uint32_t>(length), 3);
      return;
    }
    Put(7, 3);
    for (int i = 7; i < length; ++i) Bit(1);
    Bit(0);
  }
  Bytes Finish() {
    while (bits_ != 0) Bit(0);
    // Zero bits have filled the last byte by now; a stream that ended on a byte boundary gets no
    // extra byte.
    return out_;
  }

 private:
  Bytes out_;              // complete bytes
  std::uint8_t byte_ = 0;  // bits of the byte under way
  int bits_ = 0;           // how many
};

// A small set as the decoder reads it: n lengths, with the 2-bit zero run
// after the third when special is set (the run's symbols count towards n).
void SmallSet(BitWriter& w, int count_bits, const std::vector<int>& lengths, bool special,
              int zero_run = 0) {
  // The count covers the symbols of the zero run as well: three lengths and a run of 3 are
  // announced as 6. With fewer than three lengths no run field is written, so nothing may be added
  // for it. The run has to be 0 to 3 to fit its 2 bits.
  w.Put(
      static_cast<std::uint32_t>(lengths.size()) + (special && lengths.size() >= 3 ? zero_run : 0),
      count_bits);
  for (std::size_t i = 0; i < lengths.size(); ++i) {
    w.SmallLength(lengths[i]);
    if (special && i == 2) w.Put(static_cast<std::uint32_t>(zero_run), 2);
  }
}
// A count of zero followed by a symbol says that this symbol is the only one, and decoding it then
// takes no bits. A whole table can so be given in two fields, even with a symbol number that lies
// outside the set.
void SingleCode(BitWriter& w, int count_bits, std::uint32_t symbol) {
  w.Put(0, count_bits);
  w.Put(symbol, count_bits);
}

// Length-code set with symbol 4 = "0" (length 2), 2 = "10" (run of 20+ zeros),
// 3 = "11" (length 1): the set of the three-byte example.
void AbcLengthCodes(BitWriter& w) {
  // The lengths stand in symbol order 0 to 4, and shorter codes are assigned first, so symbol 4
  // gets the one-bit code and 2 and 3 share the two-bit ones. The set is complete: 1/2 + 1/4 + 1/4
  // = 1. ZeroRun and LengthOne depend on exactly these codes, so this set has to come before them.
  SmallSet(w, 5, {0, 0, 2, 2, 1}, true, 0);
}
void ZeroRun(BitWriter& w, int run) {  // 20..531 zero lengths with the set above
  w.Put(0b10, 2);
  // The field holds what exceeds 20: a run of 97 is written as 77, and 531 as 511, the most that 9
  // bits can say.
  w.Put(static_cast<std::uint32_t>(run - 20), 9);
}
void LengthOne(BitWriter& w) {
  w.Put(0b11, 2);
}

// Main set of two literals 'a' and 'b', code 0 and 1.
void AbMainSet(BitWriter& w) {
  // The 99 lengths are 97 zeros for the symbols 0 to 96 and a one each for 97 and 98, which are a
  // and b. It needs the codes of AbcLengthCodes written just before it.
  w.Put(99, 9);
  ZeroRun(w, 97);
  LengthOne(w);
  LengthOne(w);
}

// A block of `symbols` main symbols, all taking no bits after the tables.
Bytes Lh5Damaged(void (*tables)(BitWriter&), std::uint32_t symbols = 16) {
  BitWriter w;
  w.Put(symbols, 16);
  tables(w);
  w.Put(0x5A5A, 16);  // some symbol bits
  return w.Finish();
}

// A named way to write the tables of one block. The writers are plain function pointers, so their
// lambdas cannot capture anything.
struct DamagedTable {
  const char* name;
  void (*tables)(BitWriter&);
};

// A sum in these names adds 65536 >> length over the codes of a set. A complete set gives 65536;
// four codes of length 1 give 4 x 32768 = 131072. Length-code symbols run from 0 to 18, main
// symbols from 0 to 509 and offset symbols from 0 to 13, so the single-symbol cases take the first
// number past the end and the largest the field can hold: 19 and 31, 510 and 511, 14 and 15.
const DamagedTable kDamagedTables[] = {
    {"length-code-17",
     [](BitWriter& w) {
       // A code has at most 16 bits, so 17 is the first length that is too long.
       SmallSet(w, 5, {17, 1, 1}, true);
     }},
    {"length-code-20",
     [](BitWriter& w) {
       SmallSet(w, 5, {20, 1, 2, 2}, true);
     }},
    {"offset-length-17",
     [](BitWriter& w) {
       // The first two sets are valid, so that the decoder gets as far as the offset set. The same
       // preparation stands in front of the other cases about main and offset sets.
       AbcLengthCodes(w);
       AbMainSet(w);
       // The offset set has no zero-run field, hence the false: a run field here would shift every
       // bit behind it.
       SmallSet(w, 4, {1, 17, 16}, false);
     }},
    {"length-code-sum-131072",
     [](BitWriter& w) {
       SmallSet(w, 5, {1, 1, 1, 1}, true);
     }},
    {"main-sum-131072",
     [](BitWriter& w) {
       AbcLengthCodes(w);
       w.Put(4, 9);
       for (int i = 0; i < 4; ++i) LengthOne(w);
       // A valid offset set closes the tables, which leaves the main set as the only damaged one.
       SingleCode(w, 4, 0);
     }},
    {"offset-sum-131072",
     [](BitWriter& w) {
       AbcLengthCodes(w);
       AbMainSet(w);
       SmallSet(w, 4, {1, 1, 1, 1}, false);
     }},
    {"main-count-511-lengths",
     [](BitWriter& w) {
       SingleCode(w, 5, 3);  // every main length is 1, for no bits
       // One length more than the 510 main symbols there are.
       w.Put(511, 9);
       SingleCode(w, 4, 0);
     }},
    {"main-zero-run-531",
     [](BitWriter& w) {
       SingleCode(w, 5, 2);  // every step is a run of 20 + 9 bits
       w.Put(511, 9);
       // This second 511 is the run itself: 20 + 511 = 531 zeros, more than the 511 lengths
       // announced.
       w.Put(511, 9);
     }},
    {"main-run-past-509",
     [](BitWriter& w) {
       AbcLengthCodes(w);
       w.Put(511, 9);
       // The first run stays inside the table and ends at 500; the second starts there and would
       // end at 1031.
       ZeroRun(w, 500);
       ZeroRun(w, 531);
     }},
    {"main-short-runs-past-509",
     [](BitWriter& w) {
       SingleCode(w, 5, 1);  // every step is a run of 3 + 4 bits
       w.Put(511, 9);
       // Each run is 3 + 15 = 18 zeros. After 28 of them 504 lengths are set, and the 29th would
       // reach 522, past both the table and the announced 511.
       for (int i = 0; i < 40; ++i) w.Put(15, 4);
     }},
    {"length-code-single-19",
     [](BitWriter& w) {
       SingleCode(w, 5, 19);
       w.Put(5, 9);
     }},
    {"length-code-single-31",
     [](BitWriter& w) {
       SingleCode(w, 5, 31);
       w.Put(5, 9);
     }},
    {"main-single-510",
     [](BitWriter& w) {
       AbcLengthCodes(w);
       SingleCode(w, 9, 510);
       SingleCode(w, 4, 0);
     }},
    {"main-single-511",
     [](BitWriter& w) {
       AbcLengthCodes(w);
       SingleCode(w, 9, 511);
       SingleCode(w, 4, 0);
     }},
    {"offset-single-14",
     [](BitWriter& w) {
       AbcLengthCodes(w);
       SingleCode(w, 9, 300);  // every symbol a match, so offsets are decoded
       SingleCode(w, 4, 14);
     }},
    {"offset-single-15",
     [](BitWriter& w) {
       AbcLengthCodes(w);
       SingleCode(w, 9, 509);
       SingleCode(w, 4, 15);
     }},
    {"length-code-all-zero",
     [](BitWriter& w) {
       // Three zero lengths and a run of three more: six symbols, none of which has a code.
       SmallSet(w, 5, {0, 0, 0}, true, 3);
     }},
    {"main-all-zero",
     [](BitWriter& w) {
       AbcLengthCodes(w);
       w.Put(30, 9);
       ZeroRun(w, 30);
       SingleCode(w, 4, 0);
     }},
    {"offset-all-zero",
     [](BitWriter& w) {
       AbcLengthCodes(w);
       SingleCode(w, 9, 400);
       // The only main symbol is a match, so the decoder has to look up an offset in a set without
       // codes.
       SmallSet(w, 4, {0, 0}, false);
     }},
    {"length-code-sum-98304",
     [](BitWriter& w) {
       // Three codes of length 1 claim 3 x 32768, half as much again as there is room for. The
       // case after it has one such code and leaves half the room unused.
       SmallSet(w, 5, {1, 1, 1}, true);
     }},
    {"length-code-sum-32768", [](BitWriter& w) { SmallSet(w, 5, {1}, true); }},
};

// --- The corpora --------------------------------------------------------------

void ArchiveCorpus(Corpus& c) {
  const std::string t = "archive";
  const Bytes abc = Text("abc");
  // The size is 21 bytes of archive header, 25 of entry header, 5 of name and 3 of data: 54. The
  // seeds below cut or change copies of this archive.
  Bytes fifty_four = Archive({Stored("A.TXT", abc)}, {.total = 3});
  c.Add(t, "fifty-four-bytes.kolt", fifty_four);
  c.Add(t, "empty", {});
  c.Add(t, "twenty-bytes", Bytes(fifty_four.begin(), fifty_four.begin() + 20));
  // These 21 bytes are the whole archive header and nothing more; the seed before it is one byte
  // short of that, and FuzzArchive then reads neither key nor switches.
  c.Add(t, "header-only", Bytes(fifty_four.begin(), fifty_four.begin() + 21));

  for (auto [at, value] :
       std::initializer_list<std::pair<int, std::uint8_t>>{{0, 'k'}, {3, 't'}, {4, 0x1B}}) {
    Bytes bad = fifty_four;
    bad[static_cast<std::size_t>(at)] = value;
    c.Add(t, "bad-magic-" + std::to_string(at), bad);
  }
  for (std::uint8_t type : {0, 2, 255}) {
    c.Add(t, "archive-type-" + std::to_string(type),
          Archive({Stored("A", abc)}, {.total = 3, .type = type}));
  }
  for (const char* id : {"lzh", "ZZZ"}) {
    c.Add(t, std::string("method-id-") + id, Archive({Stored("A", abc)}, {.total = 3, .id = id}));
  }
  Entry custom = Stored("custom", abc);
  custom.header.Method = kMethodCustom;
  // The harness recognizes a method id that begins with X, so XAP brings this entry to its own
  // expand handler. CUS below is turned down by it.
  c.Add(t, "custom-method-recognized",
        Archive({custom, Stored("after", abc)}, {.total = 100, .id = "XAP"}));
  Entry custom_empty = custom;
  custom_empty.data.clear();
  c.Add(t, "custom-method-table-id", Archive({custom_empty}, {.total = 100, .id = "CUS"}));

  // The second entry's header and name cut at every byte.
  Bytes two = Archive({Stored("A", Text("a")), Coded("BBBB", kMethodRle, Text("bbbbbbbb"))});
  // The second entry starts at 21 + 25 + 1 + 1 = 48. The cuts begin at 21 and so pass through the
  // first entry too; the last one, at 76, leaves three of the four bytes of the name BBBB.
  std::size_t second = 21 + 25 + 1 + 1;
  for (std::size_t cut = 21; cut < second + 25 + 4; ++cut) {
    c.Add(t, "cut-at-" + std::to_string(cut),
          Bytes(two.begin(), two.begin() + static_cast<long>(cut)));
  }

  for (std::uint16_t n : {256, 0xFFFF}) {
    Entry e = Stored("n", abc);
    // The sizes below are meant to contradict the entry, whose name has one byte and whose data
    // has three, so they are set by hand with fix_sizes off.
    e.fix_sizes = false;
    e.header.NameLength = n;
    e.header.CompressedSize = 3;
    c.Add(t, "name-length-" + std::to_string(n), Archive({Stored("first", abc), e}));
  }
  struct SizeCase {
    const char* name;
    std::uint8_t method;
    std::int32_t original;
    std::int32_t compressed;
  } sizes[] = {
      {"negative-original", kMethodStored, -1, 3},
      {"negative-compressed", kMethodRle, 3, -1},
      {"min-compressed", kMethodStored, 3, INT32_MIN},
      {"huge-original-stored", kMethodStored, 0x7FFFFFFF, 3},
      {"huge-original-rle", kMethodRle, 0x7FFFFFFF, 3},
      {"huge-compressed-stored", kMethodStored, 3, 0x7FFFFFFF},
      {"huge-compressed-rle", kMethodRle, 3, 0x7FFFFFFF},
      {"compressed-past-end-stored", kMethodStored, 3, 4},
      {"compressed-past-end-rle", kMethodRle, 3, 1000},
      {"compressed-past-end-lzh", kMethodLzh, 3, 1000},
  };
  // The entry always carries three real data bytes, whatever its header claims. A packed size of 4
  // therefore puts the next header one byte into the entry behind it. Huge original sizes appear
  // with stored and RLE only, because FuzzArchive returns early when LZH and LH5 entries expect
  // more than 1 MiB together.
  for (const SizeCase& s : sizes) {
    Entry e = Stored("sized", abc);
    e.fix_sizes = false;
    e.header.NameLength = 5;
    e.header.Method = s.method;
    e.header.OriginalSize = s.original;
    e.header.CompressedSize = s.compressed;
    c.Add(t, s.name, Archive({Stored("first", abc), e, Stored("last", abc)}));
  }

  std::vector<Entry> three = {Stored("one", Text("1")), Stored("two", Text("22")),
                              Stored("three", Text("333"))};
  // The entries hold 1 + 2 + 3 = 6 bytes, so totals of 1 and 3 are used up exactly at the end of
  // an entry, 6 fits, and 7 asks for one byte more than there is.
  for (std::int32_t total : {0, 1, 3, 6, 7, -1}) {
    c.Add(t, "total-" + std::to_string(total), Archive(three, {.total = total}));
  }
  // With a total of 6 nothing is left to expect when this entry is reached, yet its header is
  // still there.
  three.push_back(Stored("empty-last", {}));
  c.Add(t, "total-exact-empty-last", Archive(three, {.total = 6}));

  // Locks and keys; the harness reads with the key in Reserved.
  const Bytes secret = Text("secret text, secret text, secret text");
  for (std::uint8_t method : {kMethodRle, kMethodLzh, kMethodLh5}) {
    std::string m(kolt::kMethodIdentifiers[method]);
    Entry locked = Coded("locked", method, secret, kArchiveKey);
    std::vector<Entry> es = {Stored("before", abc), locked, Stored("after", abc)};
    c.Add(t, "locked-" + m + "-no-key", Archive(es));
    c.Add(t, "locked-" + m + "-right-key", Archive(es, {.reader_key = kArchiveKey}));
    // The wrong key differs from the right one in a single bit of its second byte, so only every
    // fourth coded byte comes out changed and the damage may show late.
    c.Add(t, "locked-" + m + "-wrong-key", Archive(es, {.reader_key = kArchiveKey ^ 0x100}));
  }
  for (std::int32_t mode : {1, 3, -1}) {
    // Coded without a key, so the data is not scrambled although the lock mode says otherwise and
    // the reader brings a key.
    Entry e = Coded("lock-mode", kMethodRle, secret);
    e.header.LockMode = mode;
    c.Add(t, "lock-mode-" + std::to_string(mode), Archive({e}, {.reader_key = 7}));
  }
  Entry locked_stored = Stored("stored-locked", abc);
  locked_stored.header.LockMode = 2;
  c.Add(t, "locked-stored", Archive({locked_stored}));
  for (std::uint8_t method : {std::uint8_t{5}, std::uint8_t{255}}) {
    Entry e = Stored("unknown-method", abc);
    e.header.Method = method;
    c.Add(t, "method-number-" + std::to_string(method), Archive({e, Stored("after", abc)}));
    // Zero is the sum of no bytes at all, so this checksum agrees with an expansion that writes
    // nothing.
    e.header.Checksum = 0;
    c.Add(t, "method-number-" + std::to_string(method) + "-sum-0", Archive({e}));
  }

  // Every method, as the writer makes them, with and without a key.
  for (std::int32_t key : {0, kArchiveKey}) {
    kolt::TMemoryStream out;
    kolt::ArchiveWriter writer(out, {.method = kolt::WriteMethod::kAuto, .key = key});
    struct Item {
      const char* name;
      Bytes data;
    } items[] = {{"text.txt", SampleText(700)},
                 {"dir\\binary.bin", SampleBinary(500)},
                 {"dir\\sub\\runs.dat", SampleRuns(900)},
                 {"empty", {}}};
    for (const Item& it : items) {
      kolt::TMemoryStream data(it.data);
      writer.AddStream(data, it.name, 0x20216000, 0x20);
    }
    // Finish has to come before the bytes are taken; the key is then patched into the copy.
    writer.Finish();
    Bytes a = out.Bytes();
    if (key != 0) kolt::PutLe32(a.data() + 13, static_cast<std::uint32_t>(key));
    c.Add(t, key ? "writer-auto-key" : "writer-auto", a);
  }
  for (std::uint8_t method : {kMethodRle, kMethodLzh, kMethodLh5}) {
    std::vector<Entry> es = {Coded("t.txt", method, SampleText(600)),
                             Coded("b.bin", method, SampleBinary(300)),
                             Coded("r.dat", method, SampleRuns(800))};
    std::string m(kolt::kMethodIdentifiers[method]);
    c.Add(t, "method-" + m, Archive(es));
    // The harness's switches: free-space check, a List, no folders.
    if (method == kMethodRle) {
      // The value 7 sets all three switches together. With the list on, the harness asks for every
      // second entry, here t.txt and r.dat, and for one name that no archive has.
      for (std::uint8_t o : {1, 2, 4, 7}) {
        c.Add(t, "options-" + std::to_string(o), Archive(es, {.reader_options = o}));
      }
    }
  }

  // Names the expansion or the harness must refuse or keep inside.
  const char* names[] = {"..\\evil",
                         "../evil",
                         "a\\..\\..\\evil",
                         "a/../b",
                         "\\absolute",
                         "/slash-first",
                         "C:\\drive",
                         "c:drive",
                         "a:b",
                         "ctl\x01\x1b[1m",
                         "",
                         ".",
                         "dir\\",
                         "dir\\sub\\f.txt",
                         "Same",
                         "SAME",
                         "trailing. ",
                         "...",
                         "\\\\server\\share"};
  // The files are numbered by position in the table, so a name inserted in the middle would rename
  // all seeds after it. The entries on both sides show whether the expansion goes on after the
  // name under test.
  for (std::size_t i = 0; i < std::size(names); ++i) {
    c.Add(t, "name-" + std::to_string(i),
          Archive({Stored("ok", abc), Stored(names[i], abc), Stored("after", abc)}));
  }
  // Colons end folder parts too, with folders made and without.
  c.Add(t, "name-colons",
        Archive({Stored("a:b", abc), Stored("C:\\drive", abc), Stored("x:", abc),
                 Stored("d:e:\\f:g\\h", abc)}));
  c.Add(t, "name-colons-no-folders",
        Archive({Stored("a:b", abc), Stored("C:\\drive", abc), Stored("x:", abc)},
                {.reader_options = 4}));
  c.Add(t, "names-differ-in-case", Archive({Stored("Same", Text("1")), Stored("SAME", Text("2"))}));
  // The first entry takes the name x for a file, and the second then needs a folder of that name.
  c.Add(t, "file-then-folder", Archive({Stored("x", abc), Stored("x\\y", abc)}));

  // LH5 entries with damaged tables, plain and locked.
  for (const DamagedTable& d : kDamagedTables) {
    Entry e = Stored("lh5", abc);
    e.header.Method = kMethodLh5;
    e.header.OriginalSize = 16;
    e.data = Lh5Damaged(d.tables);
    c.Add(t, std::string("lh5-") + d.name, Archive({Stored("first", abc), e}));
    // Locked but not scrambled: a bad table is reported as a bad key.
    e.header.LockMode = 1;
    c.Add(t, std::string("lh5-locked-") + d.name,
          Archive({Stored("first", abc), e}, {.reader_key = 1}));
  }
}

void RleCorpus(Corpus& c) {
  const std::string t = "rle_decode";
  // A run is written as byte, marker 0x94 and count, and the count includes the byte itself: 41 94
  // FF gives 255 bytes and 41 94 2D another 45, together the three hundred of the second vector. A
  // count of zero stands for the marker as plain data.
  struct Vector {
    const char* name;
    Bytes coded;
  } vectors[] = {
      {"worked-example",
       {0x41, 0x94, 0x04, 0x42, 0x94, 0x00, 0x94, 0x00, 0x43, 0x43, 0x00, 0x94, 0x03}},
      {"three-hundred", {0x41, 0x94, 0xFF, 0x41, 0x94, 0x2D}},
      {"lone-marker-at-end", {0x41, 0x94}},
      {"run-at-start", {0x94, 0x05}},
      {"run-after-pair", {0x41, 0x94, 0x03, 0x94, 0x03}},
      {"counts-1-and-2", {0x41, 0x94, 0x01, 0x42, 0x94, 0x02}},
      {"empty", {}},
  };
  for (const Vector& v : vectors) {
    // The coded bytes stay unscrambled even for the key modes, since the harness scrambles its own
    // copy. File names show the mode in decimal, so chunks of 7 with a key end in mode-39.
    for (std::uint8_t mode :
         {std::uint8_t{0}, kChunk1, kKey, kCancel, std::uint8_t(kChunk7 | kKey)}) {
      // An expected size of 0 is met by any run-length output, which leaves the checksum and the
      // comparison between the runs as the checks that count.
      c.Add(t, std::string(v.name) + "-mode-" + std::to_string(mode),
            DecoderInput(0, mode, v.coded));
    }
  }
  c.Add(t, "encoded-text", DecoderInput(0, kChunk7, Encode(kMethodRle, SampleText(2000))));
  c.Add(t, "encoded-runs", DecoderInput(0, kChunk1, Encode(kMethodRle, SampleRuns(3000))));
  // Every plain byte here is the marker itself, so each one needs its escape.
  c.Add(t, "encoded-markers", DecoderInput(0, kKey, Encode(kMethodRle, Bytes(300, 0x94))));
}

// The seeds shared by the LZH and LH5 decoders. Each vector pairs a name with its expected size
// and coded bytes, and is written once per mode; the rest is made from encoder output, so it
// changes when the encoders do.
void CodecCorpus(
    Corpus& c, std::uint8_t method, const std::string& t,
    const std::vector<std::pair<std::string, std::pair<std::int32_t, Bytes>>>& vectors) {
  for (const auto& [name, v] : vectors) {
    for (std::uint8_t mode : {std::uint8_t{0}, kChunk1, kKey, kCancel}) {
      c.Add(t, name + "-mode-" + std::to_string(mode), DecoderInput(v.first, mode, v.second));
    }
  }
  struct Sample {
    const char* name;
    Bytes plain;
  } samples[] = {
      {"text", SampleText(1500)}, {"binary", SampleBinary(1200)}, {"runs", SampleRuns(2500)}};
  for (const Sample& s : samples) {
    Bytes coded = Encode(method, s.plain);
    auto n = static_cast<std::int32_t>(s.plain.size());
    c.Add(t, std::string("encoded-") + s.name, DecoderInput(n, kChunk7 | kKey, coded));
    // The stream holds n bytes but n + 1000 are asked for, which drives the decoder past the end
    // of its input.
    c.Add(t, std::string("encoded-") + s.name + "-longer", DecoderInput(n + 1000, 0, coded));
    // For a size of zero or less the harness demands that nothing is written.
    c.Add(t, std::string("encoded-") + s.name + "-negative", DecoderInput(-1, 0, coded));
  }
  // A short stream cut at every byte.
  Bytes plain = SampleText(120);
  Bytes coded = Encode(method, plain);
  // The expected size stays at 120 for every cut. The uncut stream is left out.
  for (std::size_t cut = 0; cut < coded.size(); ++cut) {
    c.Add(t, "cut-" + std::to_string(cut),
          DecoderInput(static_cast<std::int32_t>(plain.size()), 0,
                       Bytes(coded.begin(), coded.begin() + static_cast<long>(cut))));
  }
}

void LzhCorpus(Corpus& c) {
  CodecCorpus(c, kMethodLzh, "lzh_decode",
              {{"one-byte", {1, {0xF6, 0x80}}},
               {"abc", {3, {0xF6, 0xFB, 0xBD, 0xE0}}},
               {"ten-spaces", {10, {0x93, 0x00, 0x00}}},
               {"zeros", {5000, Bytes(64, 0)}},
               {"ones", {5000, Bytes(64, 0xFF)}}});
}

void Lh5Corpus(Corpus& c) {
  const std::string t = "lh5_decode";
  // The first two bytes are the block's symbol count: abc-four-times has 4, three literals and a
  // match of 9, for 12 bytes. The 70000 of zeros is above the harness's cap and arrives as 70000 -
  // 65537 = 4463.
  CodecCorpus(
      c, kMethodLh5, t,
      {{"one-byte", {1, {0x00, 0x01, 0x00, 0x00, 0x06, 0x10, 0x00}}},
       {"abc", {3, {0x00, 0x03, 0x28, 0x08, 0x44, 0xC9, 0x13, 0x58, 0x02, 0x60}}},
       {"abc-four-times", {12, {0x00, 0x04, 0x28, 0x05, 0x30, 0x71, 0x37, 0x91, 0xD0, 0x21, 0xB0}}},
       {"zeros", {70000, Bytes(16, 0)}}});
  for (const DamagedTable& d : kDamagedTables) {
    c.Add(t, std::string("damaged-") + d.name, DecoderInput(16, 0, Lh5Damaged(d.tables)));
  }
  // A second block that finds the tables of the first.
  BitWriter w;
  w.Put(2, 16);
  AbcLengthCodes(w);
  AbMainSet(w);
  SingleCode(w, 4, 0);
  // The two symbols of the first block: code 0 is a and code 1 is b.
  w.Put(0b01, 2);
  w.Put(1, 16);
  // This length-code set gives no symbol a code, so the main lengths that follow have nothing of
  // their own block to be decoded with.
  SmallSet(w, 5, {0, 0, 0}, true, 3);
  w.Put(30, 9);
  // The first block yields only two bytes, so an expected size of 40 makes the decoder go on into
  // the second.
  c.Add(t, "second-block-stale-tables", DecoderInput(40, 0, w.Finish()));
  // 11-byte example cut at every byte.
  Bytes four = {0x00, 0x04, 0x28, 0x05, 0x30, 0x71, 0x37, 0x91, 0xD0, 0x21, 0xB0};
  for (std::size_t cut = 0; cut < four.size(); ++cut) {
    c.Add(t, "abc-four-times-cut-" + std::to_string(cut),
          DecoderInput(12, 0, Bytes(four.begin(), four.begin() + static_cast<long>(cut))));
  }
}

// The harness uses the payload 1 + repeat % 32 times, so a repeat of 0 means once. With 31 the
// 2048 zeros become 65536 bytes, exactly the harness's cap. In window-apart four copies lie 4100
// bytes apart, so a match with the copy before needs a distance just above 4096.
void RoundTripCorpus(Corpus& c, const std::string& t) {
  struct Sample {
    const char* name;
    std::uint8_t mode;
    std::uint8_t repeat;
    Bytes data;
  } samples[] = {
      {"empty", kBudget, 0, {}},
      {"one-byte", kKey | kBudget, 0, {0x41}},
      {"markers", kChunk1 | kBudget, 3, Bytes(40, 0x94)},
      {"run-300", kChunk7, 0, Bytes(300, 0x41)},
      {"zeros-repeated", kKey, 31, Bytes(2048, 0)},
      {"text", kChunk7 | kKey | kBudget, 0, SampleText(3000)},
      {"text-repeated", 0, 5, SampleText(3000)},
      {"binary", kChunk1, 1, SampleBinary(2000)},
      {"random", kBudget, 0, kolt::test::RandomBytes(1500, 4)},
      {"runs", 0, 4, SampleRuns(4000)},
      {"window-apart", kKey, 3, SampleBinary(4100)},
  };
  for (const Sample& s : samples) {
    c.Add(t, s.name, Concat({{s.mode, s.repeat}, s.data}));
  }
}

// Archives of each method, whole and damaged in their data or their chain.
void ScanCorpus(Corpus& c) {
  const std::string t = "scan";
  const Bytes text = SampleText(600);
  for (auto [method, m] :
       std::initializer_list<std::pair<std::uint8_t, std::string>>{{kMethodStored, "stored"},
                                                                   {kMethodRle, "rle"},
                                                                   {kMethodLzh, "lzh"},
                                                                   {kMethodLh5, "lh5"}}) {
    Bytes whole = Archive({Coded("A.TXT", method, text), Coded("B\\C.TXT", method, text)});
    c.Add(t, "whole-" + m, whole);
    // The 5 is the length of the name A.TXT, which puts the first data byte at 21 + 25 + 5 = 51.
    const std::size_t first_data = kolt::kArchiveHeaderSize + kolt::kEntryHeaderSize + 5;
    Bytes data = whole;
    data[first_data + 2] ^= 0x5A;
    c.Add(t, "damaged-data-" + m, data);
    Bytes size = whole;
    // Flipping the lowest bit moves the size by one, so the next header is looked for one byte
    // beside its place while the data itself is intact.
    size[kolt::kArchiveHeaderSize + 12] ^= 0x01;  // the first packed size
    c.Add(t, "damaged-size-" + m, size);
  }
  c.Add(t, "locked-lh5",
        Archive({Coded("K.TXT", kMethodLh5, text, kArchiveKey)}, {.reader_key = kArchiveKey}));
  c.Add(t, "locked-no-key", Archive({Coded("K.TXT", kMethodLzh, text, kArchiveKey)}));
  Bytes no_header = Archive({Coded("A.TXT", kMethodLh5, text)});
  no_header[0] ^= 0xFF;
  c.Add(t, "damaged-archive-header", no_header);
}

// The LH5 round trip at every level.
void Lh5LevelsCorpus(Corpus& c) {
  // Bit 0x80 makes the LH5 round trip run the fast and best encoders as well. These seeds share a
  // folder with those of RoundTripCorpus, and the levels- prefix keeps the names apart.
  constexpr std::uint8_t kLevels = 0x80;
  const std::string t = "lh5_roundtrip";
  c.Add(t, "levels-text", Concat({{kLevels | kChunk7 | kBudget, 1}, SampleText(3000)}));
  c.Add(t, "levels-runs", Concat({{kLevels, 3}, SampleRuns(2000)}));
  c.Add(t, "levels-random", Concat({{kLevels | kBudget, 0}, kolt::test::RandomBytes(1500, 9)}));
}

// An executable of `body` bytes followed by a table block.
Bytes WithTable(std::size_t body, std::uint8_t skipped, const std::vector<std::string>& entries,
                std::int64_t locate_at = -1, std::uint8_t mark = 'L') {
  // The layout is the body, one skipped byte, the entries with a length byte each, and a locator
  // of four bytes. An entry longer than 255 bytes would not fit its length byte.
  Bytes exe(body);
  for (std::size_t i = 0; i < body; ++i) exe[i] = static_cast<std::uint8_t>("MZ\x90\x00"[i % 4]);
  exe.push_back(skipped);
  for (const std::string& e : entries) {
    exe.push_back(static_cast<std::uint8_t>(e.size()));
    exe.insert(exe.end(), e.begin(), e.end());
  }
  // Unless told otherwise, the locator points at the skipped byte, directly behind the body. It
  // stores the position as tens in two bytes, low one first, and units in a third: 70 becomes 7,
  // 0, 0.
  std::int64_t p = locate_at < 0 ? static_cast<std::int64_t>(body) : locate_at;
  std::int64_t q = p / 10;
  exe.push_back(static_cast<std::uint8_t>(q & 0xFF));
  exe.push_back(static_cast<std::uint8_t>((q >> 8) & 0xFF));
  exe.push_back(static_cast<std::uint8_t>(p % 10));
  exe.push_back(mark);
  return exe;
}

void MessageTableCorpus(Corpus& c) {
  const std::string t = "message_table";
  // A full table has eight entries, and empty ones count. The letters above 7F are single bytes,
  // so each adds one to the length byte of its entry.
  const std::vector<std::string> texts = {
      "",
      "",
      "Diese Installation ben\xF6tigt Win32. Die Installation schl\xE4gt unter Umst\xE4nden fehl.",
      "Starte Setup.",
      "Fehler bei Dekompression. M\xF6gliche Ursache: C:\\temp voll oder Dateien "
      "schreibgesch\xFCtzt.",
      "",
      "",
      ""};
  c.Add(t, "example", WithTable(70, 0, texts));
  c.Add(t, "all-empty", WithTable(30, 0, std::vector<std::string>(8)));
  std::vector<std::string> long_one(8);
  long_one[0] = std::string(255, 'x');
  long_one[7] = "\r\nend";
  c.Add(t, "entry-255", WithTable(20, 0xFF, long_one));
  Bytes l2 = WithTable(21, 0, {"a", "b", "c", "d", "e", "f", "g", "h"});
  // The locator is the last four bytes. It is rewritten as 1 ten and 12 units, a form WithTable
  // cannot produce because it takes the units modulo 10.
  l2[l2.size() - 4] = 0x01;
  l2[l2.size() - 3] = 0x00;
  l2[l2.size() - 2] = 0x0C;  // P = 22
  c.Add(t, "l2-above-nine", l2);
  c.Add(t, "no-mark", WithTable(30, 0, texts, -1, 'l'));
  Bytes outside = WithTable(10, 0, texts);
  // The tens become 0x7FFF = 32767 and the units 9, so the position is 327679, far behind the end
  // of this small file.
  outside[outside.size() - 4] = 0xFF;
  outside[outside.size() - 3] = 0x7F;
  outside[outside.size() - 2] = 0x09;
  c.Add(t, "locator-outside", outside);
  Bytes high = outside;
  high[high.size() - 3] = 0xFF;
  c.Add(t, "l1-above-7f", high);
  // Built only for its size, 10 + 1 + 4 + 4 = 19. The locator has a fixed length, so the two seeds
  // below have the same size and can point at 19, the end, and at 14, the last byte of the entry,
  // behind which the locator starts.
  Bytes at_end = WithTable(10, 0, {"abc"});
  c.Add(t, "locator-at-size", WithTable(10, 0, {"abc"}, static_cast<std::int64_t>(at_end.size())));
  c.Add(t, "locator-into-locator",
        WithTable(10, 0, {"abc"}, static_cast<std::int64_t>(at_end.size()) - 5));
  // Only one of the eight entries is there, so reading the second takes the locator's first byte
  // as a length.
  c.Add(t, "entries-run-into-locator", WithTable(10, 0, {"abc"}));
  Bytes past = WithTable(10, 0, {});
  // The bytes go in behind the skipped byte at 10, so the position in the locator still holds.
  past.insert(past.begin() + 11, {200, 'a', 'b'});  // an entry of 200 with 2 + 4 bytes left
  c.Add(t, "entry-past-end", past);
  c.Add(t, "empty", {});
  c.Add(t, "just-mark", Text("L"));
  // The position 0 points at the locator itself, as there is no body in front of it.
  c.Add(t, "locator-only", {0, 0, 0, 'L'});
  c.Add(t, "three-bytes", Text("aaL"));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s CORPUS-FOLDER\n", argv[0]);
    return 2;
  }
  // The first seed that cannot be written ends the run with status 1. Files written before it
  // stay, so the corpus can then be a mix of old and new.
  try {
    Corpus c{fs::path(argv[1])};
    ArchiveCorpus(c);
    RleCorpus(c);
    LzhCorpus(c);
    Lh5Corpus(c);
    // The three codecs get identical round-trip seeds, each in a folder of its own.
    for (const char* t : {"rle_roundtrip", "lzh_roundtrip", "lh5_roundtrip"}) RoundTripCorpus(c, t);
    Lh5LevelsCorpus(c);
    ScanCorpus(c);
    MessageTableCorpus(c);
    std::printf("%d files written\n", c.count());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
    return 1;
  }
  return 0;
}
