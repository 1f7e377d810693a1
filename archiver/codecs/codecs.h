// SPDX-License-Identifier: MIT
// The codecs the frame can run, by method. Each reads only through the
// frame's GetByte and writes only through its PutByte; each owns its working
// blocks for the length of one call and releases them on every path, unless
// the caller lends it blocks kept between calls (DecoderWorkspace).
//
// Decoders never validate beyond what keeps them inside their arrays: damage
// shows in the checksum, or as ELZHBadDecodeTable for a bad LH5 table, or as
// EDataUnderrun when a decoder needs more input than the entry holds.
#pragma once

#include <cstdint>
#include <memory>

#include "../common/codec_frame.h"
#include "../common/lh5_level.h"

namespace kolt {

struct Lh5State;

// Working blocks of the decoders kept from one run to the next by their
// owner (one run at a time: not shared between threads), so that a caller
// that decodes many entries allocates them once. Empty until a run needs
// them; released with the object. No run reads what an earlier run left:
// each starts from a cleared block state and overwrites the contents it
// reads, so a damaged entry cannot change how the next one decodes.
class DecoderWorkspace {
 public:
  DecoderWorkspace() noexcept;
  DecoderWorkspace(const DecoderWorkspace&) = delete;
  DecoderWorkspace& operator=(const DecoderWorkspace&) = delete;
  ~DecoderWorkspace();

  // The LH5 state for the length of one run, created on first use
  // (EOutOfMemory). Null while an outer run holds it (a handler that decodes
  // through the same owner), which then runs in blocks of its own.
  class Lh5Lease {
   public:
    explicit Lh5Lease(DecoderWorkspace& workspace);
    Lh5Lease(const Lh5Lease&) = delete;
    Lh5Lease& operator=(const Lh5Lease&) = delete;
    ~Lh5Lease();
    Lh5State* get() const { return state_; }

   private:
    DecoderWorkspace& workspace_;  // whose state this is
    Lh5State* state_ = nullptr;    // the state held, or null when it was in use
  };

 private:
  std::unique_ptr<Lh5State> lh5_;  // LH5 tables and window, null until the first LH5 run
  bool lh5_leased_ = false;        // a run holds lh5_
};

// Run-length: decodes/encodes the whole input (expected size unused).
void RleDecode(CodecFrame& frame);
void RleEncode(CodecFrame& frame);
// LZH: decodes until expected_size bytes are out (a last match may add up to
// 59 more); the encoder reads until the input is exhausted.
void LzhDecode(CodecFrame& frame, std::int32_t expected_size);
void LzhEncode(CodecFrame& frame);
// LH5: as LZH (a last match may add up to 255 more); ELZHBadDecodeTable.
void Lh5Decode(CodecFrame& frame, std::int32_t expected_size);
// The same in a state kept by the caller: its decoder blocks are taken on the
// first run and reused after (any contents: each run overwrites before use).
void Lh5Decode(CodecFrame& frame, std::int32_t expected_size, Lh5State& state);
void Lh5Encode(CodecFrame& frame);
// The other levels (lh5_level.h): other matches, the same stream format.
void Lh5EncodeFast(CodecFrame& frame);
void Lh5EncodeBest(CodecFrame& frame);

// Runs the decoder of a method; false (and nothing done) for a method that
// has none. EDataUnderrun when the input runs out before expected_size
// bytes are out (run-length data included). A workspace, when given, lends
// the decoder its blocks.
bool RunDecoder(CodecFrame& frame, std::uint8_t method, std::int32_t expected_size,
                DecoderWorkspace* workspace = nullptr);
// Runs the encoder of a method; false for a method that has none. Defined
// in codec_encoders.cpp (library kolt_encoder_dispatch, which every program
// that links the component gets); a program that only expands may define
// a stand-in without encoders in an object of its own and carry none.
// lh5_level picks the LH5 encoder; the other methods have one each.
bool RunEncoder(CodecFrame& frame, std::uint8_t method, Lh5Level lh5_level = Lh5Level::kExact);

}  // namespace kolt
