// SPDX-License-Identifier: MIT
// Working state of one LH5 run, shared by the decoder and the encoder.
//
// The method codes LZ77 over an 8192-byte window (matches of 3 to 256
// bytes) with static Huffman codes sent at the head of every block: a main
// code for literals and match lengths, an offset code for the bit length of
// each match offset, and a small code that carries the main code lengths.
//
// A run uses one Lh5State. Its blocks are heap blocks taken by Lh5Allocate
// and given back by Lh5Release, which the destructor calls too, so every way
// out (exceptions included) releases them. A state is either the run's own
// or kept by a DecoderWorkspace (codecs.h) for the decoder's later runs,
// which then find the blocks as the last run left them. Blocks are
// value-initialised (zero) when taken: nothing depends on that, and no
// decoder run reads a table entry or a window byte it has not written.
//
// The decoder keeps its own layout of two blocks (documented at the fields):
// Window is a linear history buffer rather than a ring, and the lookup
// entries carry the code length beside the symbol. Both are faster forms of
// the ring and the plain symbol tables with the same observable behaviour.
#pragma once

#include <cstdint>
#include <memory>

namespace kolt {

// --- Stream format --------------------------------------------------------
inline constexpr int kLh5WindowSize = 8192;         // positions of the sliding window
inline constexpr int kLh5MaxMatch = 256;            // longest match, bytes
inline constexpr int kLh5MinMatch = 3;              // shortest match, bytes
inline constexpr int kLh5MainSymbols = 510;         // 0..255 literals, 256..509 lengths 3..256
inline constexpr int kLh5OffsetSymbols = 14;        // bit length 0..13 of an offset value
inline constexpr int kLh5LengthCodeSymbols = 19;    // codes the main code lengths
inline constexpr int kLh5MaxCodeLength = 16;        // in every alphabet
inline constexpr int kLh5MainLookupBits = 12;       // width of FastMain's index
inline constexpr int kLh5SmallLookupBits = 8;       // width of SmallLookup's index
inline constexpr std::uint8_t kLh5FillByte = 0x20;  // initial window content
inline constexpr int kLh5BranchEntries = 1020;      // ZeroBranch / OneBranch entries

// --- Decoder layout -------------------------------------------------------
// Output is written linearly after 8192 bytes of history; when it reaches
// kLh5DecodeSlideAt the last 8192 bytes move to the front. The slack after
// it holds a whole match started just before, plus a 32-byte over-copy.
inline constexpr int kLh5DecodeSpan = 32768;
inline constexpr int kLh5DecodeSlideAt = kLh5WindowSize + kLh5DecodeSpan;
inline constexpr int kLh5DecodeWindowBytes = kLh5DecodeSlideAt + kLh5MaxMatch + 32;

// Lookup entries of the small sets as the decoder stores them (SmallLookup).
// Bit 15 clear: a symbol (bits 0..9) whose code takes the number of bits
// in bits 10..14 (0 for the one symbol of a single-code set). Bit 15 set:
// the code is longer than the table is wide and goes on at tree node
// bits 0..14 (ZeroBranch / OneBranch hold plain symbol or node numbers).
inline constexpr std::uint16_t kLh5LookupNode = 0x8000;
inline constexpr int kLh5LookupLengthShift = 10;
inline constexpr std::uint16_t kLh5LookupSymbolMask = 0x3FF;
constexpr std::uint16_t Lh5LookupSymbol(unsigned symbol, unsigned length) {
  return static_cast<std::uint16_t>(symbol | (length << kLh5LookupLengthShift));
}

// The fast path's tables, with entries that say how many bits to consume
// and carry the decoded value, so a symbol costs one lookup and one shift:
// FastMain, built from the main code lengths of every block (the exact
// path decodes from it too), and FastOffset, converted from SmallLookup
// after every block header.
// FastMain (32-bit): the low byte is the bits to consume; bit 8 set for a
// literal (value in bits 16..23: the byte), bit 9 set for a code longer
// than the table (bits 16..31: its tree node; low byte 0), neither for a
// match (bits 16..31: its length, 3..256).
// FastOffset (64-bit): bits 0..5 the code and its extra bits together,
// bits 8..13 the code alone, bits 16..21 63 minus the extra bits, bit 31 a
// code longer than the table (bits 32..47: its tree node), else bits 32..47
// the offset's base (0, 1 or 2^extra).
inline constexpr std::uint32_t kLh5FastLiteral = 0x100;
inline constexpr std::uint32_t kLh5FastTree = 0x200;
inline constexpr std::uint64_t kLh5FastOffsetTree = 0x80000000u;
// The FastMain entry of a main symbol whose code takes length bits.
constexpr std::uint32_t Lh5FastMainEntry(std::uint32_t symbol, std::uint32_t length) {
  return symbol < 256 ? (symbol << 16) | kLh5FastLiteral | length
                      : ((symbol - (256 - kLh5MinMatch)) << 16) | length;
}

// --- Encoder layout -------------------------------------------------------
// Indices 0..16639 hold the window; the 8 bytes after are slack for the
// match tree's 8-byte compares.
inline constexpr int kLh5EncodeWindowBytes = 16641 + 8;
inline constexpr int kLh5NodeEntries = 8449;        // internal nodes 1..8191, roots 8192..8447
inline constexpr int kLh5LinkEntries = 16384;       // nodes and leaves 0..16383
inline constexpr int kLh5ChainHeadEntries = 32768;  // heads of the match tree's child chains

// encoder: what one step of the match tree reads and writes of a node or a
// leaf, in one 8-byte record, so that a step touches one cache line. Roots
// 8192..8447 use last_pos, leaves of the same numbers the links.
struct Lh5TreeLink {
  std::uint16_t parent;    // parent of a node or leaf, 0 = not in the tree
  std::uint16_t next;      // forward chain link, or the free list
  std::uint16_t prev;      // backward chain link: a node, or 16384 + a chain head
  std::uint16_t last_pos;  // nodes and roots: a position below, bit 15 = refresh mark
};
inline constexpr int kLh5SymbolBufferBytes = 16385;

struct Lh5State {
  Lh5State() = default;
  Lh5State(const Lh5State&) = delete;
  Lh5State& operator=(const Lh5State&) = delete;
  ~Lh5State();

  // decoder: history + linear output (kLh5DecodeWindowBytes); encoder: 16641 bytes
  std::unique_ptr<std::uint8_t[]> Window;
  std::unique_ptr<std::uint8_t[]> NodeDepth;     // encoder: length of a node's string, roots 1
  std::unique_ptr<std::uint8_t[]> NodeFanout;    // encoder: children of a node, mod 256
  std::unique_ptr<Lh5TreeLink[]> TreeLinks;      // encoder: links and positions of the match tree
  std::unique_ptr<std::uint16_t[]> ChainHeads;   // encoder: first member of each child chain
  std::unique_ptr<std::uint8_t[]> SymbolBuffer;  // encoder: symbols of the block being built
  std::uint16_t BlockRemaining = 0;  // decoder: main symbols left in the block, 0 = header next
  std::unique_ptr<std::uint16_t[]> ZeroBranch;  // tree: child on a 0 bit (code builder: left child)
  std::unique_ptr<std::uint16_t[]> OneBranch;  // tree: child on a 1 bit (code builder: right child)
  std::unique_ptr<std::uint8_t[]> MainLength;  // code length 0..16 of each main symbol; [510] spare
  std::uint8_t SmallLength[129] = {};  // lengths of the small set loaded last (19 or 14 used)
  std::unique_ptr<std::uint16_t[]> MainFreq;     // encoder: main symbol counts, then node counts
  std::unique_ptr<std::uint32_t[]> FastMain;     // decoder: 12-bit lookup of the main code
  std::unique_ptr<std::uint64_t[]> FastOffset;   // decoder: SmallLookup (offsets), fast path
  std::unique_ptr<std::uint16_t[]> MainCode;     // encoder: left-aligned main codes
  std::uint16_t OffsetFreq[28] = {};             // encoder: offset symbol counts, then node counts
  std::unique_ptr<std::uint16_t[]> SmallLookup;  // decoder: 8-bit lookup of the small set
  std::unique_ptr<std::uint16_t[]> SmallCode;    // encoder: left-aligned small codes
  std::uint16_t LengthCodeFreq[38] = {};         // encoder: length-code counts, then node counts
  std::int32_t CurrentPos = 0;                   // encoder: window index of the next byte to code
  std::int32_t MatchPos = 0;   // encoder: window index of the last match found, 0..16383
  std::uint16_t FreeNode = 0;  // encoder: head of the free internal nodes, 0 = none
  std::int32_t BufferPos = 0;  // encoder: next free index of SymbolBuffer
  std::uint8_t FlagMask = 0;   // encoder: flag bit of the next symbol, 0 before the first
  std::int32_t FlagIndex = 0;  // encoder: index of the current group's flag byte
  std::int32_t Remaining = 0;  // encoder: input bytes loaded at and after CurrentPos
  std::int32_t MatchLen = 0;   // encoder: length of the last match found, 0..256
  std::uint8_t TreeDepth = 0;  // encoder: depth counter of the code builder, 0 between uses
};

// Takes the blocks of one run (the decoder's set, or the encoder's when
// for_encoder) and clears the block state. The bit state of a run lives in
// its bit reader (lh5_bit_reader.h) or bit writer (lh5_block_coder.h). Raises EOutOfMemory when a
// block cannot be had; the blocks taken before stay owned by the state and are released by
// Lh5Release or the destructor.
void Lh5Allocate(Lh5State& state, bool for_encoder);

// Gives back every block the state holds; safe to call any number of times.
void Lh5Release(Lh5State& state) noexcept;

}  // namespace kolt
