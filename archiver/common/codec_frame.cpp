// SPDX-License-Identifier: MIT
// The codec frame's cold paths: refills, block writes, bulk forms.
#include "archiver/common/codec_frame.h"

#include <algorithm>
#include <new>

#include "archiver/common/codec_errors.h"

namespace kolt {
namespace {

// Not zero-filled: no byte of either buffer is read before it is written,
// and a run over few bytes would otherwise pay for 16 KiB of stores.
std::unique_ptr<std::uint8_t[]> AllocateBuffer() {
  try {
    return std::make_unique_for_overwrite<std::uint8_t[]>(CodecFrame::kBufferSize);
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory("Out of memory for the codec buffers");
  }
}

// Byte sum of a block, eight bytes at a time: the bulk paths sum whole
// stretches, and this keeps that cheaper than the copy beside it.
std::uint32_t SumBytes(const std::uint8_t* p, std::size_t n) {
  std::uint64_t total = 0;
  std::size_t i = 0;
  while (n - i >= 8) {
    // Each word adds at most 2 x 255 to a 16-bit lane: 128 words fit.
    std::size_t words = std::min<std::size_t>((n - i) / 8, 128);
    std::uint64_t lanes = 0;
    for (std::size_t w = 0; w < words; ++w, i += 8) {
      std::uint64_t x;
      std::memcpy(&x, p + i, 8);
      lanes += (x & 0x00FF00FF00FF00FFull) + ((x >> 8) & 0x00FF00FF00FF00FFull);
    }
    lanes = (lanes & 0x0000FFFF0000FFFFull) + ((lanes >> 16) & 0x0000FFFF0000FFFFull);
    total += (lanes & 0xFFFFFFFFull) + (lanes >> 32);
  }
  for (; i < n; ++i) total += p[i];
  return static_cast<std::uint32_t>(total);
}

}  // namespace

CodecFrame::CodecFrame(TStream& source, TStream& dest, std::int32_t input_count, Options options)
    : source_(source),
      dest_(dest),
      in_(AllocateBuffer()),
      out_(AllocateBuffer()),
      in_data_(in_.get()),
      out_data_(out_.get()),
      // Only a damaged header gives a negative count; it reads nothing.
      input_remaining_(std::max<std::int32_t>(input_count, 0)),
      output_budget_(options.expanding ? std::max<std::int32_t>(options.output_limit, 0)
                                       : static_cast<std::int32_t>(
                                             static_cast<std::uint32_t>(input_count) -
                                             static_cast<std::uint32_t>(options.output_margin))),
      output_start_(output_budget_),
      expanding_(options.expanding),
      scramble_input_(options.expanding && options.key != 0 && options.locked),
      scramble_output_(!options.expanding && options.key != 0),
      progress_(std::move(options.progress)) {
  auto key = static_cast<std::uint32_t>(options.key);
  for (int i = 0; i < 4; ++i) key_bytes_[i] = static_cast<std::uint8_t>(key >> (8 * i));
  TakeRoom();
}

bool CodecFrame::Refill() {
  input_exhausted_ = true;
  // A read of nothing is the end: the source is not asked again.
  if (input_ended_ || input_remaining_ == 0) return PastEnd();
  if (read_chunk_ > input_remaining_) read_chunk_ = input_remaining_;
  std::int64_t got = 0;
  if (const std::uint8_t* lent = source_.Lend(read_chunk_, got)) {
    in_data_ = lent;
  } else {
    got = source_.Read(in_.get(), read_chunk_);
    in_data_ = in_.get();
  }
  // A stream that claims more than it was asked for cannot overrun the buffer.
  auto n = static_cast<std::int32_t>(std::clamp<std::int64_t>(got, 0, read_chunk_));
  input_remaining_ -= n;
  if (n == 0) return PastEnd();
  input_end_ = n;
  read_pos_ = 0;
  if (progress_) {
    read_total_ += n;
    std::int32_t percentage = Percentage(read_total_, read_total_ + input_remaining_);
    progress_(percentage);
    if (percentage == -1) {
      input_stopped_ = true;
      return false;
    }
  }
  input_exhausted_ = false;
  return true;
}

// One GetByte that found no input left.
bool CodecFrame::PastEnd() {
  input_ended_ = true;
  if (reads_past_end_left_ >= 0 && !input_stopped_) {
    if (reads_past_end_left_ == 0) throw EDataUnderrun();
    --reads_past_end_left_;
  }
  return false;
}

void CodecFrame::CheckOutputComplete(std::int32_t expected) const {
  const std::int64_t written = std::int64_t{output_start_} - output_budget_;
  if (expanding_ && InputEnded() && written < expected) throw EDataUnderrun();
}

void CodecFrame::ThrowBudget() const {
  if (expanding_) throw EDataOverrun();
  throw EUnableToCompress();
}

void CodecFrame::WriteFullBlock() {
  dest_.WriteBuffer(out_data_, kBufferSize);
  write_pos_ = 0;
  TakeRoom();
}

void CodecFrame::TakeRoom() {
  std::uint8_t* room = dest_.Room(kBufferSize);
  out_data_ = room != nullptr ? room : out_.get();
}

void CodecFrame::PutBytes(const std::uint8_t* bytes, std::size_t n) {
  while (n > 0) {
    if (output_budget_ <= 0) ThrowBudget();
    if (write_pos_ == kBufferSize) WriteFullBlock();
    std::size_t room = static_cast<std::size_t>(kBufferSize - write_pos_);
    std::size_t take = std::min({n, room, static_cast<std::size_t>(output_budget_)});
    std::uint8_t* dst = out_data_ + write_pos_;
    std::uint32_t sum = 0;
    if (scramble_output_) {
      for (std::size_t i = 0; i < take; ++i) {
        std::uint8_t b = ScrambleByte(bytes[i]);
        dst[i] = b;
        sum += b;
      }
    } else {
      std::memcpy(dst, bytes, take);
      sum = SumBytes(dst, take);
    }
    output_sum_ += sum;
    output_budget_ -= static_cast<std::int32_t>(take);
    write_pos_ += static_cast<std::int32_t>(take);
    bytes += take;
    n -= take;
  }
}

void CodecFrame::CommitOutput(std::size_t n) {
  output_sum_ += SumBytes(out_data_ + write_pos_, n);
  output_budget_ -= static_cast<std::int32_t>(n);
  write_pos_ += static_cast<std::int32_t>(n);
}

void CodecFrame::SkipPendingInput(std::size_t n) {
  // Only a compressing run reports the input sum; expanding ones skip it.
  if (!expanding_) input_sum_ += SumBytes(in_data_ + read_pos_, n);
  if (scramble_input_) key_index_ = static_cast<unsigned>((key_index_ + n) & 3);
  read_pos_ += static_cast<std::int32_t>(n);
}

void CodecFrame::Flush() {
  if (write_pos_ > 0) {
    dest_.WriteBuffer(out_data_, write_pos_);
    write_pos_ = 0;
    TakeRoom();
  }
}

std::int16_t CodecFrame::Percentage(std::int32_t done, std::int32_t total) {
  std::int32_t result;
  if (total > 100000) {
    result = done / (total / 100);
  } else if (total == 0) {
    result = 0;  // no event comes for an empty input; keep the division defined
  } else {
    result = static_cast<std::int32_t>(static_cast<std::uint32_t>(done) * 100u) / total;
  }
  return static_cast<std::int16_t>(result);
}

}  // namespace kolt
