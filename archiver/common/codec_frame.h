// SPDX-License-Identifier: MIT
// CodecFrame: the byte source and sink one codec runs between.
//
// A frame lives for one run (one entry, one direction). It owns two
// 8192-byte buffers, reads Source in chunks of at most 8192 bytes, writes
// Dest in blocks of exactly 8192 bytes (the last one shorter, written by
// Flush), sums the plain bytes, removes or applies the key scrambling, calls
// the progress handler once per chunk and enforces the output budget: when
// compressing, the input count less the margin; when expanding, the output
// limit, normally the entry's original size, so no codec can write more
// than the header promises; and it tells a decoder that needs more input
// than the entry holds (EDataUnderrun), so none can make up the rest
// from nothing. Codecs see only GetByte, PutByte and InputExhausted (plus
// the bulk forms below, which behave exactly like the byte loops they
// replace). Nothing here is global: two frames may run side by side.
//
// Input is untrusted: a negative input count reads nothing, and a chunk is
// never larger than the buffer.
//
// Over streams in memory the buffers are lent: a source that lends its
// bytes (TStream::Lend) is read in place instead of into the input buffer,
// and the output block is filled in the room a destination offers
// (TStream::Room), which the block's write then commits. The requests, the
// writes and their moments stay the same; only the copies go. A destination
// written in place may hold bytes past its end that were never committed
// (after an exception, the block that was being filled).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>

#include "../../platform/streams.h"

namespace kolt {

class CodecFrame {
 public:
  static constexpr std::int32_t kBufferSize = 8192;

  struct Options {
    bool expanding = true;           // decode (sum the output) or encode (sum the input)
    bool locked = false;             // expanding: the input is scrambled with the key
    std::int32_t key = 0;            // 0: nothing is scrambled
    std::int32_t output_margin = 0;  // compressing: budget is InputCount - margin
    // Expanding: the most bytes the run may write (a negative value counts
    // as 0). A codec that would write more ends with EDataOverrun; nothing
    // past the limit reaches Dest.
    std::int32_t output_limit = 0x7FFFFFFF;
    // Copy of the progress handler for this run; empty for none.
    std::function<void(std::int32_t&)> progress = {};
  };

  // Allocates both buffers (EOutOfMemory on failure; nothing stays held).
  CodecFrame(TStream& source, TStream& dest, std::int32_t input_count, Options options);
  CodecFrame(const CodecFrame&) = delete;
  CodecFrame& operator=(const CodecFrame&) = delete;

  // Next input byte, unscrambled; 0 with InputExhausted() once none is left.
  std::uint8_t GetByte() {
    if (read_pos_ == input_end_ && !Refill()) return 0;
    std::uint8_t b = in_data_[read_pos_++];
    input_sum_ += b;
    if (scramble_input_) b = ScrambleByte(b);
    return b;
  }

  // Appends one output byte. Raises, when the budget is used up,
  // EUnableToCompress (compressing) or EDataOverrun (expanding), and
  // EWriteError when Dest takes less than a full block.
  void PutByte(std::uint8_t b) {
    if (output_budget_ <= 0) ThrowBudget();
    --output_budget_;
    if (write_pos_ == kBufferSize) WriteFullBlock();
    if (scramble_output_) b = ScrambleByte(b);
    out_data_[write_pos_++] = b;
    output_sum_ += b;
  }

  // The last refill gave no bytes or was cancelled by the progress handler.
  bool InputExhausted() const { return input_exhausted_; }

  // --- End of the input ------------------------------------------------------
  // A decoder's reader may ask for a few bytes past the end of its data (its
  // read-ahead; GetByte gives 0 for them). With a limit of n, the (n + 1)th
  // GetByte after the input has run out raises EDataUnderrun: the decoder
  // needs bits the data does not hold. Calls after the progress handler
  // stopped the input are not counted. No limit unless one is set (encoders
  // read to the end and stop).
  void LimitReadsPastEnd(std::int32_t n) { reads_past_end_left_ = n; }
  // The input has run out (a refill found nothing left), and the progress
  // handler did not stop it first.
  bool InputEnded() const { return input_ended_ && !input_stopped_; }
  // Expanding: EDataUnderrun when the input has run out and fewer than
  // expected bytes were written. The check a decoder's run ends with.
  void CheckOutputComplete(std::int32_t expected) const;

  // --- Bulk forms, each equal to the byte loop it names --------------------
  // Same as calling PutByte for each of the n bytes.
  void PutBytes(const std::uint8_t* bytes, std::size_t n);
  // Input bytes already in the buffer, not yet taken. Only meaningful when
  // ScramblesInput() is false (they are the plain bytes then).
  const std::uint8_t* PendingInput() const { return in_data_ + read_pos_; }
  std::size_t PendingInputCount() const { return static_cast<std::size_t>(input_end_ - read_pos_); }
  // Takes n <= PendingInputCount() bytes as GetByte would (sums them).
  void SkipPendingInput(std::size_t n);
  bool ScramblesInput() const { return scramble_input_; }

  // Room to write output in place: up to `room` bytes at the result, to be
  // confirmed with CommitOutput. Call only when at least one byte will be
  // written, and only when ScramblesOutput() is false. Together they equal
  // PutByte of each committed byte (budget, block writes, sum).
  std::uint8_t* OutputSpace(std::size_t& room) {
    if (output_budget_ <= 0) ThrowBudget();
    if (write_pos_ == kBufferSize) WriteFullBlock();
    room = static_cast<std::size_t>(std::min(kBufferSize - write_pos_, output_budget_));
    return out_data_ + write_pos_;
  }
  void CommitOutput(std::size_t n);
  // The same when the caller has summed the n bytes already (sum is their
  // byte sum), which spares a pass over them.
  void CommitOutput(std::size_t n, std::uint32_t sum) {
    output_sum_ += sum;
    output_budget_ -= static_cast<std::int32_t>(n);
    write_pos_ += static_cast<std::int32_t>(n);
  }
  bool ScramblesOutput() const { return scramble_output_; }

  // Writes what is left in the output buffer (one write).
  void Flush();

  // Sums of the plain data: the output when expanding, the input when not.
  // InputSum() is exact only when compressing (bulk skips do not add to it
  // when expanding, where nothing reads it).
  std::uint32_t InputSum() const { return input_sum_; }
  std::uint32_t OutputSum() const { return output_sum_; }
  std::uint32_t Checksum() const { return expanding_ ? output_sum_ : input_sum_; }

  // Signed 16-bit share of Done in Total, as the progress event reports it.
  static std::int16_t Percentage(std::int32_t done, std::int32_t total);

 private:
  bool Refill();
  bool PastEnd();
  [[noreturn]] void ThrowBudget() const;
  void WriteFullBlock();
  void TakeRoom();
  std::uint8_t ScrambleByte(std::uint8_t b) {
    b ^= key_bytes_[key_index_];
    key_index_ = (key_index_ + 1) & 3;
    return b;
  }

  TStream& source_;                              // where the input comes from
  TStream& dest_;                                // where the output goes
  std::unique_ptr<std::uint8_t[]> in_;           // last chunk read from source_
  std::unique_ptr<std::uint8_t[]> out_;          // bytes not yet written to dest_
  const std::uint8_t* in_data_;                  // the last chunk: in_ or bytes source_ lent
  std::uint8_t* out_data_;                       // the block being filled: out_ or dest_'s room
  std::int32_t read_pos_ = 0;                    // next byte of in_ to hand out
  std::int32_t input_end_ = 0;                   // end of the valid bytes of in_
  std::int32_t write_pos_ = 0;                   // next free byte of out_, 0..8192
  std::int32_t input_remaining_;                 // bytes not yet read from source_, >= 0
  std::int32_t read_chunk_ = kBufferSize;        // size of the next request; only shrinks
  std::int32_t read_total_ = 0;                  // bytes read so far, for progress
  std::uint32_t input_sum_ = 0;                  // sum of bytes taken, before unscrambling
  std::uint32_t output_sum_ = 0;                 // sum of bytes stored, after scrambling
  std::int32_t output_budget_;                   // bytes PutByte may still store
  std::int32_t output_start_;                    // output_budget_ at the start
  bool expanding_;                               // direction of the run
  bool scramble_input_;                          // GetByte unscrambles
  bool scramble_output_;                         // PutByte scrambles
  std::uint8_t key_bytes_[4];                    // key, least significant byte first
  unsigned key_index_ = 0;                       // next key byte, 0..3
  bool input_exhausted_ = false;                 // last refill gave nothing or was cancelled
  bool input_ended_ = false;                     // a refill found no input left
  bool input_stopped_ = false;                   // the progress handler cancelled a refill
  std::int32_t reads_past_end_left_ = -1;        // GetByte calls still allowed once ended; -1: any
  std::function<void(std::int32_t&)> progress_;  // handler copied at the start
};

}  // namespace kolt
